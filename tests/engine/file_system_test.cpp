// The file-system rules on their own (the listing rule, the minimum size), and the job meeting
// faults that a test run as root cannot make for real, made by a back end in front of the
// system's.

#include "fault_backend.h"
#include "scripted_window.h"
#include "tests/support/wine.h"

#include "engine/copy_job.h"
#include "engine/fs/file_system.h"
#include "engine/fs/fs_backend.h"
#include "engine/threads/helper_thread.h"
#include "engine/threads/process_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;
using fs::EntryKind;
using fs::EntryRole;

// ---- The listing rule -------------------------------------------------------------------------

struct ListingCase {
    const char *name;
    const char *entryName;
    bool hiddenAttribute;
    EntryKind listed;   // what the listing says
    EntryKind own;      // what a look without following links says
    EntryKind followed; // what a look through a link says
    EntryRole role;
    int looks; // how many looks the rule needed
};

void PrintTo(const ListingCase &c, std::ostream *os) {
    *os << c.name;
}

class ListingRuleTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingRuleTest, KeepsFilesAndRealFoldersAndAsksOnlyWhenItMust) {
    const ListingCase &c = GetParam();
    int looks = 0;
    const auto kindOf = [&](bool followLinks) {
        ++looks;
        return followLinks ? c.followed : c.own;
    };
    EXPECT_EQ(fs::roleOf(fs::RawEntry{c.entryName, c.listed, c.hiddenAttribute}, kindOf), c.role);
    EXPECT_EQ(looks, c.looks);
}

constexpr auto M = EntryKind::Missing;
constexpr auto U = EntryKind::Unknown;
INSTANTIATE_TEST_SUITE_P(
    Entries, ListingRuleTest,
    ::testing::Values(
        ListingCase{"File", "a.jpg", false, EntryKind::Regular, M, M, EntryRole::File, 0},
        ListingCase{"Folder", "sub", false, EntryKind::Folder, M, M, EntryRole::Folder, 0},
        ListingCase{"DotName", ".a.jpg", false, EntryKind::Regular, M, M, EntryRole::Skipped, 0},
        ListingCase{"DotFolder", ".git", false, EntryKind::Folder, M, M, EntryRole::Skipped, 0},
        ListingCase{"DotAndDotDot", "..", false, U, EntryKind::Folder, M, EntryRole::Skipped, 0},
        ListingCase{"HiddenAttribute", "a.jpg", true, EntryKind::Regular, M, M, EntryRole::Skipped,
                    0},
        ListingCase{"LinkToFile", "l.jpg", false, EntryKind::Link, M, EntryKind::Regular,
                    EntryRole::File, 1},
        ListingCase{"DanglingLink", "l.jpg", false, EntryKind::Link, M, M, EntryRole::File, 1},
        ListingCase{"LinkToFolder", "l", false, EntryKind::Link, M, EntryKind::Folder,
                    EntryRole::Skipped, 1},
        ListingCase{"LinkToPipe", "l", false, EntryKind::Link, M, EntryKind::Other,
                    EntryRole::Skipped, 1},
        ListingCase{"Pipe", "p.jpg", false, EntryKind::Other, M, M, EntryRole::Skipped, 0},
        ListingCase{"UnknownFile", "a.jpg", false, U, EntryKind::Regular, M, EntryRole::File, 1},
        ListingCase{"UnknownFolder", "sub", false, U, EntryKind::Folder, M, EntryRole::Folder, 1},
        ListingCase{"UnknownLink", "l.jpg", false, U, EntryKind::Link, EntryKind::Regular,
                    EntryRole::File, 2},
        ListingCase{"UnknownGone", "a.jpg", false, U, M, M, EntryRole::Skipped, 1},
        // An entry that cannot be looked at is kept as a file: reading it fails and is reported.
        ListingCase{"UnknownUninspectable", "a.jpg", false, U, U, M, EntryRole::File, 1},
        ListingCase{"LinkUninspectable", "l.jpg", false, EntryKind::Link, M, U, EntryRole::File,
                    1}),
    [](const auto &row) { return std::string(row.param.name); });

// A folder is listed whole each time, also through a handle that has been listed before, moved,
// or opened again.
// What Windows' attributes and reparse tags make an entry. A reparse point is a link only when it
// stands for another name (bit 0x20000000 of its tag, "name surrogate"): a cloud provider's
// folder (OneDrive) was skipped as a link, and so never walked.
TEST(WindowsEntryKindTest, OnlyNameSurrogatesAreLinks) {
    constexpr std::uint32_t kArchive = 0x20;
    constexpr std::uint32_t kFolder = 0x10;
    constexpr std::uint32_t kReparse = 0x400;
    constexpr std::uint32_t kDevice = 0x40;
    struct Case {
        const char *what;
        std::uint32_t attributes;
        std::uint32_t tag;
        EntryKind kind;
    };
    const Case cases[] = {
        {"file", kArchive, 0, EntryKind::Regular},
        {"folder", kFolder, 0, EntryKind::Folder},
        {"device", kDevice, 0, EntryKind::Other},
        {"symbolic link to a file", kArchive | kReparse, 0xA000000C, EntryKind::Link},
        {"symbolic link to a folder", kFolder | kReparse, 0xA000000C, EntryKind::Link},
        {"junction", kFolder | kReparse, 0xA0000003, EntryKind::Link},
        {"WSL's symbolic link", kArchive | kReparse, 0xA000001D, EntryKind::Link},
        {"another name surrogate", kFolder | kReparse, 0x20000123, EntryKind::Link},
        {"cloud files' folder", kFolder | kReparse, 0x9000601A, EntryKind::Folder},
        {"cloud files' file", kArchive | kReparse, 0x9000001A, EntryKind::Regular},
        {"deduplicated file", kArchive | kReparse, 0x80000013, EntryKind::Regular},
        {"a third party's folder", kFolder | kReparse, 0x00000123, EntryKind::Folder},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fs::windowsEntryKind(c.attributes, c.tag), c.kind) << c.what;
}

// Windows' 128-bit file ids: ReFS (Dev Drive) gives two files ids that may differ in the upper
// 64 bits alone, where the 64-bit index of each is the same. Taking the index alone made them one
// file: a keep-name copy found "in place" and never made, a source "replaced" that was not.
TEST(WindowsFileIdTest, EveryBitOfTheIdTells) {
    const std::uint8_t refsA[16] = {0x34, 0x12, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t refsB[16] = {0x34, 0x12, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t topBit[16] = {0x34, 0x12, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_NE(fs::windowsFileId(7, refsA), fs::windowsFileId(7, refsB));
    EXPECT_NE(fs::windowsFileId(7, refsA), fs::windowsFileId(7, topBit));
    EXPECT_EQ(fs::windowsFileId(7, refsA), fs::windowsFileId(7, refsA));
    EXPECT_NE(fs::windowsFileId(7, refsA), fs::windowsFileId(8, refsA)) << "another volume";
    // NTFS: the index 0x0001000000001234 in the first 8 bytes, as the 64-bit call gives it.
    const std::uint8_t ntfs[16] = {0x34, 0x12, 0, 0, 0, 0, 1, 0};
    const fs::FileId id = fs::windowsFileId(7, ntfs);
    EXPECT_EQ(id.inode, 0x0001000000001234u);
    EXPECT_EQ(id.inodeHigh, 0u);
}

TEST(FolderListingTest, EveryListingHoldsEveryEntry) {
    TempDir temp;
    const std::vector<std::string> files = {"a1.jpg", "a2.jpg", "a10.jpg"};
    for (const std::string &name : files)
        writeText(temp.path() / name, name);
    fsys::create_directories(temp.path() / "sub");
    const auto namesOf = [](const fs::Folder &folder) {
        fs::FolderListing listing;
        EXPECT_TRUE(folder.list(listing).done());
        std::vector<std::string> names;
        for (std::size_t i = 0; i < listing.fileCount(); ++i)
            names.emplace_back(listing.file(i));
        for (std::size_t i = 0; i < listing.folderCount(); ++i)
            names.emplace_back(std::string(listing.folder(i)) + "/");
        return names;
    };
    const std::vector<std::string> expected = {"a1.jpg", "a2.jpg", "a10.jpg", "sub/"};
    fs::Folder folder;
    ASSERT_TRUE(folder.open(temp.path().string()).done());
    EXPECT_EQ(namesOf(folder), expected);
    EXPECT_EQ(namesOf(folder), expected) << "listed a second time";
    fs::Folder moved = std::move(folder);
    EXPECT_EQ(namesOf(moved), expected) << "moved after a listing";
    ASSERT_TRUE(moved.open(temp.path().string()).done());
    EXPECT_EQ(namesOf(moved), expected) << "opened again";
}

// ---- The minimum size -------------------------------------------------------------------------

// A comparison asked for the copy's hash reads it to its end also past a difference, and gives
// the hash a read of the whole file gives; a copy of another size, or cut short, gives none.
// Broke when the hash stopped at the first difference (a copy then looked like another file).
TEST(ContentHashTest, AComparisonGivesTheHashOfTheWholeCopy) {
    TempDir temp;
    const std::string content(300000, 'c'); // more than one comparison block
    std::string other = content;
    other[5000] = 'x';
    writeText(temp.path() / "src" / "file", content);
    writeText(temp.path() / "dst" / "same", content);
    writeText(temp.path() / "dst" / "other", other);
    writeText(temp.path() / "dst" / "longer", content + "!");
    fs::Folder source;
    fs::Folder destination;
    ASSERT_TRUE(source.open((temp.path() / "src").string()).done());
    ASSERT_TRUE(destination.open((temp.path() / "dst").string()).done());
    const auto size = static_cast<std::int64_t>(content.size());
    const auto whole = [&](const char *name, std::int64_t bytes) {
        return destination.contentHash(name, false, bytes, [](std::int64_t) { return true; });
    };
    fs::ContentHasher pieces; // the pieces' sizes do not change the hash
    pieces.update(other.data(), 7);
    pieces.update(other.data() + 7, other.size() - 7);
    ASSERT_TRUE(whole("other", size));
    EXPECT_EQ(*whole("other", size), pieces.digest());
    EXPECT_NE(*whole("other", size), *whole("same", size));

    struct Row {
        const char *name;
        fs::Folder::Comparison comparison;
        bool hashed;
    };
    for (const Row &row : {Row{"same", fs::Folder::Comparison::Same, true},
                           Row{"other", fs::Folder::Comparison::Different, true},
                           Row{"longer", fs::Folder::Comparison::Different, false}}) {
        SCOPED_TRACE(row.name);
        std::optional<fs::ContentHash> hash = fs::ContentHash{1, 2};
        EXPECT_EQ(destination.compareContent(row.name, source, "file", size, {}, &hash),
                  row.comparison);
        EXPECT_EQ(hash.has_value(), row.hashed);
        if (row.hashed) {
            EXPECT_EQ(hash, whole(row.name, size));
        }
    }
    // Stopped midway: no hash of a part.
    EXPECT_FALSE(destination.contentHash("same", false, size, [](std::int64_t) { return false; }));
}

TEST(MinimumSizeTest, AdmitsSizesOfAtLeastTheMinimumOnWholeBytes) {
    struct Case {
        double minimum;
        std::int64_t size;
        bool admitted;
    };
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {20000, 20000, true},
        {20000, 19999, false},
        {19999.5, 19999, false},
        {19999.5, 20000, true},
        {0, 0, true},
        {-1, 0, true},
        {0.5, 0, false},
        {0.5, 1, true},
        // Past 2^53 a double no longer holds every whole number: the sizes still compare exactly.
        {9007199254740992.0, 9007199254740993, true},
        {9007199254740994.0, 9007199254740993, false},
        {9223372036854775808.0, kLargest, false}, // 2^63: more than any size
        {1e300, kLargest, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fs::MinimumSize(c.minimum).admits(c.size), c.admitted)
            << "minimum " << c.minimum << ", size " << c.size;
}

// ---- Faults -----------------------------------------------------------------------------------

constexpr std::size_t kBig = 3 << 20; // too large to be copied ahead: the job copies it itself
constexpr std::int64_t kMiB = 1 << 20;

std::error_code code(int value) {
    return {value, std::generic_category()};
}

struct FaultCase {
    const char *name;
    std::vector<Fault> faults;
    std::vector<std::string> failedFiles; // source names, or "" for the destination itself
    std::string reason;                   // what each failure says
    bool failsWhenNamed = false;          // the copy was made and numbered: its number stays taken
    std::optional<bool> coversFiles =
        std::nullopt; // what the back end's folder flush covers (unset: its own)
    std::optional<bool> errorsShared =
        std::nullopt; // whether a file's flush may tell another's failed write (unset: its own)
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    FaultTest() {
        writeFile(src() / "a.jpg", 30000, 1);
        writeFile(src() / "big.jpg", kBig, 2);
        writeFile(src() / "c.jpg", 25000, 3);
        fsys::create_directories(dst());
        window.source = src().string();
        window.destination = dst().string();
        // The three copies wait in one batch: one flush for it, then the job's final flush.
        options.batches.age = std::chrono::hours(1);
        // Small files are copied ahead on any machine, so that faults meet the workers too.
        options.copyAheadWorkers = 2;
    }
    fsys::path src() const { return temp / "src"; }
    fsys::path dst() const { return temp / "dst"; }
    std::map<std::string, std::string> contents(const fsys::path &folder) const {
        std::map<std::string, std::string> result;
        for (const std::string &name : listTree(folder))
            result[name] = readText(folder / name);
        return result;
    }

    TempDir temp;
    ScriptedWindow window;
    CopyJob job{window};
    JobOptions options;
};

TEST_P(FaultTest, OnlyCompleteCopiesAndEachFailureReportedOnce) {
    const FaultCase &c = GetParam();
    const auto sources = contents(src());
    JobReport report;
    int injected = 0;
    {
        FaultBackend faults(c.faults);
        faults.coversFiles = c.coversFiles;
        faults.errorsShared = c.errorsShared;
        report = job.run(options);
        injected = faults.injected();
        EXPECT_EQ(faults.namedBeforeFlush(), 0);
    }
    EXPECT_GT(injected, 0) << "the fault was never met";
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(contents(src()), sources) << "a source was changed";

    std::vector<std::string> failedPaths;
    for (const std::string &name : c.failedFiles)
        failedPaths.push_back(name.empty() ? dst().string() : (src() / name).string());
    EXPECT_EQ(window.failedPaths, failedPaths);
    ASSERT_EQ(report.failures.size(), failedPaths.size());
    for (const JobFailure &failure : report.failures)
        EXPECT_EQ(failure.error.message(), c.reason) << failure.path;

    // Every file that did not fail is copied whole under its number; nothing else is there.
    std::map<std::string, std::string> expected;
    int number = 1;
    for (const char *name : {"a.jpg", "big.jpg", "c.jpg"}) {
        if (std::find(c.failedFiles.begin(), c.failedFiles.end(), name) != c.failedFiles.end()) {
            number += c.failsWhenNamed ? 1 : 0;
            continue;
        }
        expected["Nume00000" + std::to_string(number++) + ".JPG"] = sources.at(name);
    }
    EXPECT_EQ(contents(dst()), expected);
    // Only the copies in place are counted, as copied or (the last flush failed) as not known
    // to be kept.
    EXPECT_EQ(report.filesCopied + report.notKnownKept, static_cast<std::int64_t>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"ReadErrorInTheMiddleOfAFile",
                                {{FaultOp::Read, code(EIO), 1, "big.jpg", kMiB}},
                                {"big.jpg"},
                                "cannot read: Input/output error"},
                      FaultCase{"DiskFullAtByteN",
                                {{FaultOp::Write, code(ENOSPC), 1, "", kMiB + 12345}},
                                {"big.jpg"},
                                "cannot write: No space left on device"},
                      FaultCase{"SourceCannotBeOpened",
                                {{FaultOp::OpenForReading, code(EACCES), 0, "c.jpg"}},
                                {"c.jpg"},
                                "cannot open for reading: Permission denied"},
                      FaultCase{"NoTemporaryCanBeMade",
                                {{FaultOp::Create, code(EROFS), 0, ""}},
                                {"a.jpg", "big.jpg", "c.jpg"},
                                "cannot create a file in the destination: Read-only file system"},
                      FaultCase{"PlacementFails",
                                {{FaultOp::Name, code(EIO), 1, "Nume000002.JPG"}},
                                {"big.jpg"},
                                "cannot name the copy: Input/output error",
                                true},
                      FaultCase{"TimesAndModeCannotBeSet",
                                {{FaultOp::SetMetadata, code(EIO), 0, ""}},
                                {"a.jpg", "big.jpg", "c.jpg"},
                                "cannot set times and permissions: Input/output error"},
                      // A file system that has no such calls (FAT through FUSE), or refuses
                      // permission bits it cannot hold (FAT): the copies are made without them.
                      FaultCase{"TimesAndModeTheFileSystemCannotHold",
                                {{FaultOp::SetMetadata, code(ENOSYS), 1, ""},
                                 {FaultOp::SetMetadata, code(EPERM), 0, ""}},
                                {},
                                ""},
                      // No copy of a batch whose flush fails gets a name.
                      FaultCase{"BatchFlushFails",
                                {{FaultOp::Flush, code(EIO), 1, ""}},
                                {"a.jpg", "big.jpg", "c.jpg"},
                                "cannot flush to disk: Input/output error",
                                true,
                                true},
                      // Where each file is flushed on its own and told its own errors, only
                      // that file fails.
                      FaultCase{"FileFlushFails",
                                {{FaultOp::Flush, code(EIO), 2, ""}},
                                {"big.jpg"},
                                "cannot flush to disk: Input/output error",
                                true,
                                false,
                                false},
                      // Where a flush may be told another file's failed write (FUSE, and
                      // wherever the back end cannot rule that out), every copy begun before
                      // the failed flush fails too, though its own flush succeeds.
                      FaultCase{"FileFlushFailsWhereFlushErrorsAreShared",
                                {{FaultOp::Flush, code(EIO), 2, ""}},
                                {"big.jpg", "c.jpg"},
                                "cannot flush to disk: Input/output error",
                                true,
                                false,
                                true},
                      // The folder flush succeeds, but one copy's own write failed (told to
                      // an earlier flush): that copy alone gets no name and is not counted.
                      FaultCase{"OneCopysWriteErrorAfterTheFolderFlush",
                                {{FaultOp::CheckWritten, code(EIO), 2, ""}},
                                {"big.jpg"},
                                "cannot flush to disk: Input/output error",
                                true,
                                true},
                      // The flush after the last names: every copy is in place.
                      FaultCase{"FinalFlushFails",
                                {{FaultOp::Flush, code(EIO), 2, ""}},
                                {""},
                                "cannot flush to disk: Input/output error",
                                false,
                                true},
                      // Faults the copy gets over: every file is copied whole, nothing is reported.
                      FaultCase{"WritesStopShort",
                                {{FaultOp::Write, {}, 0, "", -1, true},
                                 {FaultOp::SystemCopy, code(EXDEV), 0, ""}},
                                {},
                                ""},
                      FaultCase{"ReadsStopShort", {{FaultOp::Read, {}, 0, "", -1, true}}, {}, ""},
                      FaultCase{"InterruptedReadAndWrite",
                                {{FaultOp::Read, code(EINTR), 2, "big.jpg"},
                                 {FaultOp::Write, code(EINTR), 3, ""}},
                                {},
                                ""},
                      FaultCase{"SystemCopyRefusedAcrossDevices",
                                {{FaultOp::SystemCopy, code(EXDEV), 0, ""}},
                                {},
                                ""}),
    [](const auto &row) { return std::string(row.param.name); });

// The look calls a name free and the placement calls it taken, every time (a device's name on
// Windows is one): the name is passed over, never tried in a loop, and nothing is lost.
TEST_F(FaultTest, NameFreeToTheLookTakenToThePlacementIsPassedOver) {
    const auto sources = contents(src());
    JobReport report;
    {
        FaultBackend faults({{FaultOp::Name, code(EEXIST), 0, "Nume000002.JPG"}});
        report = job.run();
        EXPECT_GT(faults.injected(), 0) << "the fault was never met";
    }
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.failureCount, 0);
    const auto copies = contents(dst());
    EXPECT_EQ(copies.count("Nume000002.JPG"), 0u);
    std::multiset<std::string> copied;
    for (const auto &[name, content] : copies)
        copied.insert(content);
    std::multiset<std::string> expected;
    for (const auto &[name, content] : sources)
        expected.insert(content);
    EXPECT_EQ(copied, expected);
}

// Where the system cannot copy between the source's and the destination's file systems, it is
// not asked again for every file: each thread meets the refusal at most once. Every file is
// still copied whole, through memory.
TEST_F(FaultTest, SystemCopyRefusedAcrossFileSystemsIsNotAskedForEveryFile) {
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end knows no file systems (a file's identity is a hash of "
                    "its path) and has no system copy to ask";
#endif
    for (unsigned i = 0; i < 30; ++i)
        writeFile(src() / ("more" + std::to_string(i) + ".jpg"), 21000 + i, 10 + i);
    const auto sources = contents(src());
    JobReport report;
    int asked = 0;
    {
        FaultBackend faults({{FaultOp::SystemCopy, code(EXDEV), 0, ""}});
        report = job.run(options);
        asked = faults.calls(FaultOp::SystemCopy);
    }
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 1 + static_cast<int>(*options.copyAheadWorkers));
    std::multiset<std::string> copied;
    for (const auto &[name, content] : contents(dst()))
        copied.insert(content);
    std::multiset<std::string> expected;
    for (const auto &[name, content] : sources)
        expected.insert(content);
    EXPECT_EQ(copied, expected);
}

// A file is opened only to be copied: a file the extensions admit but the minimum size does not
// is looked at, never opened, also by the threads that copy ahead (through FUSE each opening is
// three calls to the file system's own process).
TEST_F(FaultTest, NoFileTooSmallToBeCopiedIsOpened) {
    for (unsigned i = 0; i < 100; ++i) {
        writeFile(src() / ("big" + std::to_string(i) + ".jpg"), 21000 + i, i);
        writeFile(src() / ("small" + std::to_string(i) + ".jpg"), 1000 + i, i);
    }
    window.minimumSize = "20000";
    JobReport report;
    int opened = -1;
    {
        FaultBackend watched({});
        report = job.run(options);
        opened = watched.calls(FaultOp::OpenForReading, "small");
    }
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.filesCopied, 103);
    EXPECT_EQ(opened, 0);
}

// A source whose every read keeps the copy waiting 2 ms (a slow card) gets more readers than the
// two a job starts with, up to a bound; told how many threads copy ahead, the job keeps to
// that count whatever the source does. Into a disk slow per request (each call to start a copy's
// writing waits 2 ms) nothing is copied ahead, as the job's own first copies show it slow: the
// job alone reads. Copies written on other threads at once would lie apart on it.
TEST_F(FaultTest, ASourceThatKeepsReadsWaitingGetsMoreReaders) {
    fs::Folder destination;
    if (!destination.open(dst().string()).done() || !destination.canHoldUnnamedCopies())
        GTEST_SKIP() << "copies are made ahead only into folders that hold unnamed files";
    if (usableProcessors() < 2)
        GTEST_SKIP() << "on one processor no copies are made ahead";
    if (runningUnderWine())
        GTEST_SKIP() << "under Wine each file's calls take tens of milliseconds (the test runs "
                        "30 times as long there), far more than the 2 ms it makes the device "
                        "wait: the device is not what keeps the job waiting there";
    for (unsigned i = 0; i < 300; ++i)
        writeFile(src() / ("card" + std::to_string(i) + ".jpg"), 21000 + i, i);
    struct Case {
        std::optional<unsigned> told;
        bool slowDisk;
        std::size_t fewestReaders, mostReaders; // threads that read, the job's among them
    };
    for (const Case &c :
         {Case{std::nullopt, false, 4, 9}, Case{2u, false, 1, 3}, Case{std::nullopt, true, 1, 1}}) {
        fsys::remove_all(dst());
        fsys::create_directories(dst());
        std::mutex mutex;
        std::set<std::thread::id> readers;
        options.copyAheadWorkers = c.told;
        JobReport report;
        {
            std::vector<Fault> faults = {{FaultOp::Read, {}, 0, ".jpg", -1, false, [&] {
                                              std::this_thread::sleep_for(
                                                  std::chrono::milliseconds(2));
                                              std::lock_guard lock(mutex);
                                              readers.insert(std::this_thread::get_id());
                                          }}};
            if (c.slowDisk)
                faults.push_back({FaultOp::StartWriting, {}, 0, "", -1, false, [] {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                  }});
            FaultBackend slow(faults);
            // Otherwise the machine's own disk, when busy, may count as slow per request.
            slow.quickHints = !c.slowDisk;
            report = job.run(options);
        }
        SCOPED_TRACE(c.told ? "told " + std::to_string(*c.told)
                            : std::string(c.slowDisk ? "a slow disk" : "not told"));
        EXPECT_EQ(report.end, JobEnd::Finished);
        EXPECT_EQ(report.filesCopied, 303);
        EXPECT_GE(readers.size(), c.fewestReaders);
        EXPECT_LE(readers.size(), c.mostReaders);
    }
}

#ifdef __linux__
// Runs `run` with the calling thread (and the threads it starts) on the first `count` of the
// processors it may use, or on all of them for 0; false when the system refused.
template <class Run> bool onProcessors(int count, Run run) {
    cpu_set_t before;
    if (count == 0) {
        run();
        return true;
    }
    if (sched_getaffinity(0, sizeof before, &before) != 0)
        return false;
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    int taken = 0;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &wanted);
            ++taken;
        }
    }
    if (sched_setaffinity(0, sizeof wanted, &wanted) != 0)
        return false;
    run();
    (void)sched_setaffinity(0, sizeof before, &before);
    return true;
}

// Each copy made ahead asks the disk to start writing it at once, where that pays: while a
// processor is left idle for it, and while the disk takes those requests as they come. The job
// asks for its own first copies regardless, to learn how the disk takes them, and nothing is
// copied ahead before that. A disk whose queue keeps those calls waiting (slow per request: a
// card, a stick) sets the job's pace: then nothing is copied ahead at all, and the job's own
// copies go to the disk with the batch's flush, many in one request. What is copied is the
// same in every case.
// Long: one scene of a test, read top to bottom (setup, run, checks), split nowhere useful.
// NOLINTNEXTLINE(readability-function-size)
TEST_F(FaultTest, CopiesGoToTheDiskAheadOfTheFlushOnlyWhereThatPays) {
    fs::Folder destination;
    if (!destination.open(dst().string()).done() || !destination.canHoldUnnamedCopies())
        GTEST_SKIP() << "copies are made ahead only into folders that hold unnamed files";
    if (usableProcessors() < 2)
        GTEST_SKIP() << "on one processor no copies are made ahead";
    if (runningUnderWine())
        GTEST_SKIP() << "Wine has no call to start a file's writing";
    char name[32];
    for (unsigned i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "card%03u.jpg", i);
        writeFile(src() / name, 21000 + i, i);
    }
    // The engine's own choice of workers: a count fixed by the caller copies ahead at once.
    options.copyAheadWorkers = std::nullopt;
    constexpr int kFirstStarts = 16;                  // the job's first look
    constexpr int kLearningStarts = 4 * kFirstStarts; // and its fourth, after which it knows
    // Found slow by the workers' first looks once the job knew it quick (the machine's own disk
    // got busy): at most their starts, the queue (16 a worker) and the copies under way.
    constexpr int kMostStartsOfADiskFoundSlowLate = kLearningStarts + 2 * kFirstStarts;
    constexpr int kMostAheadOfADiskFoundSlowLate = 2 * kFirstStarts + 2 * 16 + 2;
    struct Case {
        const char *name;
        int processors; // 0: every processor the test may use
        bool slowDisk;  // each call to start the writing waits 2 ms
        int fewestStarts, mostStarts;
    };
    std::vector<Case> cases = {
        {"a disk slow per request", 0, true, 1, kFirstStarts},
        {"two processors", 2, false, 1, kLearningStarts},
    };
    if (usableProcessors() >= 4)
        cases.push_back({"idle processors, a quick disk", 0, false, kLearningStarts + 1, 300});
    std::multiset<std::string> sources;
    for (const auto &[file, bytes] : contents(src()))
        sources.insert(bytes);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fsys::remove_all(dst());
        fsys::create_directories(dst());
        std::mutex mutex;
        int openedAhead = 0; // files opened on another thread than the job's
        const std::thread::id jobThread = std::this_thread::get_id();
        std::vector<Fault> faults = {
            {FaultOp::OpenForReading,
             {},
             0,
             "card",
             -1,
             false,
             {},
             [&](const std::string &) {
                 std::lock_guard lock(mutex);
                 openedAhead += std::this_thread::get_id() != jobThread ? 1 : 0;
             }},
            // The job's own copies take a while, so that the workers have time for many.
            {FaultOp::Create, {}, 0, "", -1, false, [jobThread] {
                 if (std::this_thread::get_id() == jobThread)
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }}};
        if (c.slowDisk)
            faults.push_back({FaultOp::StartWriting, {}, 0, "", -1, false, [] {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                              }});
        JobReport report;
        int starts = -1;
        const bool pinned = onProcessors(c.processors, [&] {
            FaultBackend watched(faults);
            report = job.run(options);
            starts = watched.calls(FaultOp::StartWriting);
        });
        if (!pinned) {
            ADD_FAILURE() << "the test could not be kept to two processors";
            continue;
        }
        EXPECT_EQ(report.end, JobEnd::Finished);
        EXPECT_EQ(report.filesCopied, 303);
        std::multiset<std::string> copies;
        for (const auto &[file, bytes] : contents(dst()))
            copies.insert(bytes);
        EXPECT_TRUE(copies == sources);
        EXPECT_LE(starts, c.mostStarts);
        if (c.slowDisk) {
            EXPECT_EQ(openedAhead, 0) << "copied ahead before the disk was known";
        } else if ((openedAhead == 0 && starts <= kLearningStarts) ||
                   (starts <= kMostStartsOfADiskFoundSlowLate &&
                    openedAhead <= kMostAheadOfADiskFoundSlowLate)) {
            // The real disk under the test kept the calls waiting (a machine busy with other
            // writing): the job took it for a slow one, and stopped copying ahead as it should.
            std::printf("%s: the test's disk counted as slow (%d starts, %d copies ahead)\n",
                        c.name, starts, openedAhead);
        } else {
            EXPECT_GE(starts, c.fewestStarts);
            EXPECT_GT(openedAhead, kMostAheadOfADiskFoundSlowLate);
        }
    }
}

// A small copy left to its batch's flush has its space set aside before it is written, so that
// copies lie side by side on the disk; a sparse source is not given that space: its holes stay
// holes in the copy.
TEST_F(FaultTest, ASparseSourceStaysSparseWhereCopiesAreGivenTheirSpaceFirst) {
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end writes holes out as data";
#endif
    constexpr off_t kSize = 1 << 20;
    const std::string path = (src() / "sparse.jpg").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(4096, 'x');
    const bool written = ::pwrite(fd, data.data(), data.size(), 0) == 4096 &&
                         ::pwrite(fd, data.data(), data.size(), kSize - 4096) == 4096;
    ::close(fd);
    ASSERT_TRUE(written);
    struct stat source {};
    ASSERT_EQ(::stat(path.c_str(), &source), 0);
    if (source.st_blocks * 512 >= kSize)
        GTEST_SKIP() << "the test's file system keeps no holes";
    options.copyAheadWorkers = 0; // the job's own copies: every one is placed together
    window.keep = true;
    const JobReport report = job.run(options);
    EXPECT_EQ(report.end, JobEnd::Finished);
    struct stat copy {};
    ASSERT_EQ(::stat((dst() / "sparse.jpg").string().c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, kSize);
    EXPECT_LT(copy.st_blocks * 512, kSize / 2);
    EXPECT_EQ(readText(dst() / "sparse.jpg"), readText(src() / "sparse.jpg"));
}
#endif

// Where listing a folder waits for the device, the walk has the folders ahead of it listed on
// other threads as well, and goes on doing so where its own listings then find the folders in
// the system's cache; where every listing waits all the same (a file system that keeps no
// listings, FUSE), it stops after a trial. What it walks, and so what the job copies, is the
// same either way.
// Long: one scene of a test, read top to bottom (setup, run, checks), split nowhere useful.
// NOLINTNEXTLINE(readability-function-size)
TEST_F(FaultTest, AWalkWhoseListingsWaitListsTheFoldersAheadWhereThatHelps) {
    if (runningUnderWine())
        GTEST_SKIP() << "under Wine each file's calls take tens of milliseconds (the test runs "
                        "30 times as long there), as long as the 10 ms it makes the device wait "
                        "or longer: the device is not what keeps the job waiting there";
    constexpr int kFolders = 1 + 10 + 10 * 20; // in each pass, listed by the walk itself
    for (unsigned i = 0; i < 10; ++i)
        for (unsigned j = 0; j < 20; ++j)
            writeFile(src() / ("roll" + std::to_string(i)) / ("day" + std::to_string(j)) / "p.jpg",
                      21000 + 20 * i + j, 20 * i + j);
    struct Case {
        const char *name;
        bool cached;              // a folder listed once lists at once after
        int fewestMore, mostMore; // listings beyond the walk's own, in both passes
    };
    // A loaded machine's pauses can still make the trial misjudge the device now and then: a
    // case is run up to three times, and a rule that is broken fails all three.
    constexpr int kAttempts = 3;
    for (const Case &c :
         {Case{"cached", true, 120, 2 * kFolders}, Case{"never cached", false, 1, 100}}) {
        SCOPED_TRACE(c.name);
        int more = 0;
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            fsys::remove_all(dst());
            fsys::create_directories(dst());
            std::mutex mutex;
            std::set<std::string> listed;
            int calls = 0;
            JobReport report;
            int listings = 0;
            {
                FaultBackend slow(
                    {{FaultOp::List, {}, 0, "", -1, false, {}, [&](const std::string &path) {
                          bool first = false;
                          {
                              // The measuring pass lists each folder once (on threads of its own);
                              // the device keeps none of that for the copy pass's walk.
                              std::lock_guard lock(mutex);
                              const bool copyPass = ++calls > kFolders;
                              first =
                                  listed.insert((copyPass ? "copy " : "measure ") + path).second;
                          }
                          // Long beside a loaded machine's hiccups, which the trial's
                          // comparison of two groups of listings must not take for a change.
                          if (first || !c.cached)
                              std::this_thread::sleep_for(std::chrono::milliseconds(10));
                      }}});
                report = job.run(options);
                listings = slow.calls(FaultOp::List);
            }
            EXPECT_EQ(report.end, JobEnd::Finished);
            EXPECT_EQ(report.failureCount, 0);
            EXPECT_EQ(report.filesCopied, 203);
            more = listings - 2 * kFolders;
            if (more >= c.fewestMore && more <= c.mostMore)
                break;
        }
        EXPECT_GE(more, c.fewestMore);
        EXPECT_LE(more, c.mostMore);
    }
}

// A copy that fails for lack of space is tried once more after dropping the copies made ahead,
// which may hold the space it lacked; one that fails for any other reason is not.
TEST_F(FaultTest, OnlyAFullDiskIsTriedAgain) {
    fs::Folder destination;
    if (!destination.open(dst().string()).done() || !destination.canHoldUnnamedCopies())
        GTEST_SKIP() << "copies are made ahead only into folders that hold unnamed files";
    for (const int reason : {ENOSPC, EIO}) {
        fsys::remove_all(dst());
        fsys::create_directories(dst());
        FaultBackend faults({{FaultOp::Write, code(reason), 0, "", kMiB}});
        const JobReport report = job.run(options);
        ASSERT_EQ(report.failures.size(), 1u);
        // Each attempt ends in one failing write.
        EXPECT_EQ(faults.failed(), reason == ENOSPC ? 2 : 1) << std::strerror(reason);
    }
}

// A job over a tree the test writes under `src`, every size admitted.
class TreeJobTest : public ::testing::Test {
protected:
    TreeJobTest() {
        fsys::create_directories(dst);
        window.source = src.string();
        window.destination = dst.string();
        window.minimumSize = "0";
    }

    TempDir temp;
    const fsys::path src = temp / "src";
    const fsys::path dst = temp / "dst";
    ScriptedWindow window;
    CopyJob job{window};
};
using MeasuringPassTest = TreeJobTest;
using CopyPassTest = TreeJobTest;

// The measuring pass looks sizes up on helper threads while it walks on. Every failure is still
// reported once and in the walk's order, and the total holds every size, also in a folder of
// more files than one helper takes at once. A folder the walk cannot open is told by the copy
// pass, which meets it again: after the measuring pass's failures.
TEST_F(MeasuringPassTest, FailuresComeInTheWalksOrderAndEverySizeCounts) {
    // Files whose names hold "bad." cannot be looked at.
    std::vector<std::string> expected;
    std::int64_t total = 0;
    for (int f = 0; f < 12; ++f) {
        const fsys::path folder = src / ("f" + std::to_string(f) + (f == 6 ? "-refused" : ""));
        fsys::create_directories(folder);
        if (f == 6)
            continue; // refused below
        const int files = f == 3 ? 600 : 3;
        for (int i = 0; i < files; ++i) {
            const bool bad = f == 3 && i % 250 == 50;
            const fsys::path file = folder / (std::to_string(i) + (bad ? "bad.jpg" : ".jpg"));
            writeFile(file, 100 + static_cast<std::size_t>(i));
            if (bad)
                expected.push_back(file.string());
            else
                total += 100 + i;
        }
        writeFile(folder / "zzbad.jpg", 10);
        expected.push_back((folder / "zzbad.jpg").string());
    }
    // The first folder's sizes come late: the walk has met the refused folder by then.
    Fault late{FaultOp::Status, {}, 1, "/f0/2.jpg"}; // the seam joins with "/" everywhere
    late.action = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
    FaultBackend faults({{FaultOp::Status, code(EIO), 0, "bad."},
                         {FaultOp::OpenFolder, code(EACCES), 0, "f6-refused"},
                         late});
    const JobReport report = job.run(JobOptions{.dryRun = true});
    expected.push_back((src / "f6-refused").string());
    EXPECT_EQ(report.measuredBytes, total);
    EXPECT_EQ(window.failedPaths, expected);
    EXPECT_EQ(report.foldersNotRead, 1);
    EXPECT_EQ(report.filesNotCopied, static_cast<std::int64_t>(expected.size()) - 1);
}

// Folders of one small file each: more folders are handed over than may wait at once before a
// batch's worth of files has come, and every size still counts.
TEST_F(MeasuringPassTest, ManySmallFoldersAreMeasuredWhole) {
    std::int64_t total = 0;
    for (int f = 0; f < 150; ++f) {
        writeFile(src / ("f" + std::to_string(f)) / "a.jpg", static_cast<std::size_t>(f) + 1);
        total += f + 1;
    }
    EXPECT_EQ(job.run(JobOptions{.dryRun = true}).measuredBytes, total);
}

// The measuring pass walks on the job's thread and on helpers: with every helper, some or none
// (the system refused them), it adds the same total and tells the same failures, in the walk's
// order: files that cannot be looked at, files gone between the listing and the look-up, and,
// from the copy pass, a folder that cannot be opened, whose files are in no count.
// Long: one table of cases over one tree, its expectations built beside it.
// NOLINTNEXTLINE(readability-function-size)
TEST_F(MeasuringPassTest, HelpersOrNoneGiveTheSameTotalAndFailures) {
    window.minimumSize = "150";
    struct Case {
        const char *name;
        std::function<bool(int)> refuse; // by the helper's number, from 1
    };
    const Case cases[] = {
        {"no helper refused", [](int) { return false; }},
        {"every helper refused: the job's thread alone", [](int) { return true; }},
        {"the first refused", [](int n) { return n == 1; }},
        {"every other refused", [](int n) { return n % 2 == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fsys::remove_all(src);
        window.failedPaths.clear();
        std::vector<std::string> expected;
        std::int64_t total = 0;
        for (int d = 0; d < 40; ++d) {
            char name[8];
            std::snprintf(name, sizeof name, "d%02d", d);
            for (const fsys::path &folder : {src / name, src / name / "e"}) {
                for (int i = 0; i < 12; ++i) {
                    const bool bad = d % 5 == 1 && i == 3;
                    const bool other = i % 4 == 2; // not of the chosen extensions
                    const fsys::path file = folder / (std::to_string(i) + (bad ? "bad" : "") +
                                                      (other ? ".txt" : ".jpg"));
                    const int size = 100 + 7 * d + i; // some below the minimum
                    writeFile(file, static_cast<std::size_t>(size));
                    if (other)
                        continue;
                    if (bad)
                        expected.push_back(file.string());
                    else if (size >= 150)
                        total += size;
                }
            }
        }
        writeFile(src / "d07" / "x-refused" / "a.jpg", 5000);
        for (int i = 0; i < 10; ++i)
            writeFile(src / "v" / (std::to_string(i) + ".jpg"), 1000);
        total += std::int64_t{8} * 1000;
        expected.push_back((src / "v" / "5.jpg").string());
        expected.push_back((src / "v" / "7.jpg").string());
        expected.push_back((src / "d07" / "x-refused").string()); // the copy pass's, last
        // Two files of v vanish once the first one's size is looked up: after the listing.
        Fault vanish{FaultOp::Status, {}, 1, "/v/0.jpg"};
        vanish.action = [this] {
            fsys::remove(src / "v" / "5.jpg");
            fsys::remove(src / "v" / "7.jpg");
        };
        std::mutex mutex;
        std::set<std::thread::id> threads; // that looked up sizes
        Fault seen{FaultOp::Status, {}, 0, ".jpg"};
        seen.action = [&] {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        };
        int refusals = 0;
        refuseHelperThreads([&, asked = 0]() mutable {
            const bool no = c.refuse(++asked);
            refusals += no ? 1 : 0;
            return no;
        });
        JobReport report;
        {
            FaultBackend faults({vanish,
                                 {FaultOp::Status, code(EIO), 0, "bad."},
                                 {FaultOp::OpenFolder, code(EACCES), 0, "x-refused"},
                                 seen});
            report = job.run(JobOptions{.dryRun = true});
        }
        refuseHelperThreads({});
        EXPECT_EQ(report.measuredBytes, total);
        EXPECT_EQ(window.failedPaths, expected);
        EXPECT_EQ(report.foldersNotRead, 1);
        if (usableProcessors() > 1 && refusals == 0) {
            EXPECT_GT(threads.size(), 1u) << "the helpers measured nothing";
        }
        if (refusals > 0 && c.refuse(1) && c.refuse(2) && c.refuse(3)) {
            EXPECT_EQ(threads.size(), 1u) << "a refused helper measured";
        }
    }
}

// A destination inside the source is passed over by the measuring pass as by the copy pass:
// the copies of an earlier job there are in no count.
TEST_F(MeasuringPassTest, ADestinationInsideTheSourceIsNotMeasured) {
    const fsys::path inside = src / "b" / "copies";
    window.destination = inside.string();
    std::int64_t total = 0;
    for (int f = 0; f < 6; ++f) {
        writeFile(src / ("a" + std::to_string(f)) / "p.jpg", 1000 + static_cast<std::size_t>(f));
        total += 1000 + f;
    }
    writeFile(src / "b" / "q.jpg", 500);
    total += 500;
    for (int i = 0; i < 4; ++i)
        writeFile(inside / ("Nume00000" + std::to_string(i + 1) + ".JPG"), 7000);
    writeFile(inside / "deeper" / "r.jpg", 9000);
    const JobReport report = job.run(JobOptions{.dryRun = true});
    EXPECT_EQ(report.measuredBytes, total);
    EXPECT_EQ(report.failureCount, 0);
}

// A stop while the helpers walk ends the pass within a keep-alive interval or so: they take no
// further folder, and the job copies nothing.
TEST_F(MeasuringPassTest, AStopEndsTheHelpersWalkToo) {
    if (usableProcessors() <= 1)
        GTEST_SKIP() << "one processor: the pass has no helper";
    for (int d = 0; d < 600; ++d)
        for (int i = 0; i < 4; ++i)
            writeFile(src / ("d" + std::to_string(d)) / (std::to_string(i) + ".jpg"), 10);
    std::atomic<int> lookups{0};
    // Every look-up takes a millisecond: 2400 files would keep eight threads busy for 300 ms,
    // six times a keep-alive interval, if nobody stopped.
    Fault slow{FaultOp::Status, {}, 0, ".jpg"};
    slow.action = [&] {
        if (++lookups == 40)
            job.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    JobReport report;
    {
        FaultBackend faults({slow});
        report = job.run();
    }
    EXPECT_EQ(report.end, JobEnd::Stopped);
    EXPECT_EQ(report.filesCopied, 0);
    EXPECT_TRUE(fsys::is_empty(dst));
    EXPECT_LT(lookups.load(), 1200) << "the walk went on after the stop";
}

// The copy pass's walk runs ahead of the job, so that copies are made ahead across folders; what
// it meets there is still reported, and every copy numbered, in the walk's order.
TEST_F(CopyPassTest, FailuresAndNumbersFollowTheWalkWhileItRunsAhead) {
    std::vector<std::string> expectedFailures;
    std::vector<fsys::path> expectedCopies;
    for (int f = 0; f < 12; ++f) {
        const fsys::path folder = src / ("f" + std::to_string(f) + (f == 6 ? "-refused" : ""));
        fsys::create_directories(folder);
        for (int i = 0; i < 3; ++i) {
            const bool bad = i == 1 && (f == 2 || f == 9);
            const fsys::path file = folder / (std::to_string(i) + (bad ? "bad.jpg" : ".jpg"));
            writeFile(file, 3000, static_cast<unsigned>(10 * f + i));
            if (f == 6)
                continue;
            if (bad)
                expectedFailures.push_back(file.string());
            else
                expectedCopies.push_back(file);
        }
        if (f == 6)
            expectedFailures.push_back(folder.string());
    }
    // The measuring pass opens the refused folder; the copy pass, whose walk meets it while the
    // job is still in the first folders, may not.
    FaultBackend faults({{FaultOp::OpenForReading, code(EACCES), 0, "bad."},
                         {FaultOp::OpenFolder, code(EACCES), 2, "f6-refused"}});
    const JobReport report = job.run(JobOptions{.copyAheadWorkers = 2});
    EXPECT_EQ(window.failedPaths, expectedFailures);
    ASSERT_EQ(report.filesCopied, static_cast<std::int64_t>(expectedCopies.size()));
    for (std::size_t i = 0; i < expectedCopies.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Nume%06zu.JPG", i + 1);
        EXPECT_EQ(readText(dst / name), readText(expectedCopies[i])) << name;
    }
}

} // namespace
} // namespace quolbex::test
