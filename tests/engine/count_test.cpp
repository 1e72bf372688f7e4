// The counts a job ends with add up: every file the copy pass selected is copied, not known to be
// kept or not copied, and nothing else is counted as a file. The copies the window is told of
// (the command line's -v record) are exactly those counted as copied, and the bytes counted are
// those the copies hold. Faults come from the fault back end, at chosen flushes, folder opens and
// reads.

#include "fault_backend.h"
#include "job_fixture.h"
#include "scripted_window.h"

#include "engine/copy_job.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kNoByteLimit = std::int64_t{1} << 40;

std::error_code code(int value) {
    return {value, std::generic_category()};
}

// The nth matching call of `op` about a path holding `path` fails, and with `andLater` every
// later one too.
Fault failing(FaultOp op, int error, int nth, const std::string &path = "", bool andLater = false) {
    Fault fault{op, code(error), nth, path};
    fault.andLater = andLater;
    return fault;
}

struct CountCase {
    const char *name;
    std::vector<Fault> faults;
    std::optional<bool> coversFiles; // whether one folder flush flushes the files' data
    std::int64_t selected;           // files the copy pass can select
    std::int64_t copied;
    std::int64_t notKnownKept;
    std::int64_t notCopied;
    std::int64_t foldersNotRead;
    bool destinationFails;
    const char *status; // the window's end text
};

void PrintTo(const CountCase &c, std::ostream *os) {
    *os << c.name;
}

class CountTest : public ::testing::TestWithParam<CountCase>, public JobFixture {};

// Eight files, a to f and then sub/g and sub/h in the walk's order, copied in batches of two:
// a batch's flush of the file system (1 to 4) puts the names of the batch before on the disk,
// and the last flush (5) those of the last batch. A failure counted twice (the destination's
// flush as a file not copied), a folder read in the end counted as failed, or a copy told
// before its name was kept shows as counts that do not add up, or as more lines than copies.
TEST_P(CountTest, CopiedNotKeptAndNotCopiedAddUpToTheFilesSelected) {
    const CountCase &c = GetParam();
    unsigned seed = 1;
    for (const char *name : {"a", "b", "c", "d", "e", "f", "sub/g", "sub/h"})
        writeFile(src() / (std::string(name) + ".jpg"), 20000, seed++);
    JobReport report;
    {
        FaultBackend system(c.faults);
        if (c.coversFiles)
            system.coversFiles = *c.coversFiles;
        report = job.run(JobOptions{.batches = {kNoByteLimit, 1h, 2}});
    }
    ASSERT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.filesCopied + report.notKnownKept + report.filesNotCopied, c.selected);
    EXPECT_EQ(report.filesCopied, c.copied);
    EXPECT_EQ(report.notKnownKept, c.notKnownKept);
    EXPECT_EQ(report.filesNotCopied, c.notCopied);
    EXPECT_EQ(report.foldersNotRead, c.foldersNotRead);
    EXPECT_EQ(report.destinationError.has_value(), c.destinationFails);
    EXPECT_EQ(report.bytesCopied, 20000 * report.filesCopied);
    // Each failure told once, and counted once.
    EXPECT_EQ(report.failureCount,
              report.filesNotCopied + report.foldersNotRead + (report.destinationError ? 1 : 0));
    EXPECT_EQ(static_cast<std::int64_t>(window.failedPaths.size()), report.failureCount);
    EXPECT_EQ(window.eventsOf("status").back(), c.status);

    // The record: one line for each copy counted as copied, each named on the disk with its
    // file's bytes.
    EXPECT_EQ(static_cast<std::int64_t>(window.copied.size()), report.filesCopied);
    std::set<std::string> told;
    for (const std::string &line : window.copied) {
        const std::size_t arrow = line.find(" -> ");
        ASSERT_NE(arrow, std::string::npos) << line;
        const fsys::path target = line.substr(arrow + 4);
        EXPECT_TRUE(told.insert(target.string()).second) << "told twice: " << line;
        EXPECT_EQ(readText(target), readText(line.substr(0, arrow))) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CountTest,
    ::testing::Values(
        CountCase{"NothingFails", {}, std::nullopt, 8, 8, 0, 0, 0, false, "Finish!"},
        CountCase{"LastFlushFails",
                  {failing(FaultOp::Flush, EIO, 5)},
                  true,
                  8,
                  6,
                  2,
                  0,
                  0,
                  true,
                  "Finish! (2 not known to be kept, destination not flushed)"},
        // The disk pulled as the second batch's flush begins: only the first batch was named.
        CountCase{"PulledAfterTwoNames",
                  {failing(FaultOp::Flush, EIO, 2, "", true)},
                  true,
                  8,
                  0,
                  2,
                  6,
                  0,
                  true,
                  "Finish! (6 not copied, 2 not known to be kept, destination not flushed)"},
        CountCase{"PulledAfterSixNames",
                  {failing(FaultOp::Flush, EIO, 4, "", true)},
                  true,
                  8,
                  4,
                  2,
                  2,
                  0,
                  true,
                  "Finish! (2 not copied, 2 not known to be kept, destination not flushed)"},
        // Each copy flushed on its own, the folder after each batch's names: flushes 1-2 and
        // 4-5 are the first two batches' copies, 3 and 6 their names. From the third batch's
        // names flush (9) on every flush fails: its two copies are not known to be kept, the
        // fourth batch's two are not copied.
        CountCase{"EachFileFlushedNamesFlushFails",
                  {failing(FaultOp::Flush, EIO, 9, "", true)},
                  false,
                  8,
                  4,
                  2,
                  2,
                  0,
                  true,
                  "Finish! (2 not copied, 2 not known to be kept, destination not flushed)"},
        // The measuring pass cannot open sub/, the copy pass can: all eight are copied, and
        // nothing failed.
        CountCase{"FolderFailsOnlyWhileMeasured",
                  {failing(FaultOp::OpenFolder, EACCES, 1, "sub")},
                  std::nullopt,
                  8,
                  8,
                  0,
                  0,
                  0,
                  false,
                  "Finish!"},
        // The copy pass cannot open sub/: its files are selected by no pass, and the folder is
        // no file.
        CountCase{"FolderFailsInTheCopyPass",
                  {failing(FaultOp::OpenFolder, EACCES, 2, "sub")},
                  std::nullopt,
                  6,
                  6,
                  0,
                  0,
                  1,
                  false,
                  "Finish! (1 folder not read)"},
        CountCase{"FolderFailsInBothPasses",
                  {failing(FaultOp::OpenFolder, EACCES, 0, "sub")},
                  std::nullopt,
                  6,
                  6,
                  0,
                  0,
                  1,
                  false,
                  "Finish! (1 folder not read)"},
        // A file whose size the measuring pass cannot read is not copied by the copy pass.
        CountCase{"FileFailsWhileMeasured",
                  {failing(FaultOp::Status, EIO, 1, "b.jpg")},
                  std::nullopt,
                  8,
                  7,
                  0,
                  1,
                  0,
                  false,
                  "Finish! (1 not copied)"},
        CountCase{"FileFailsInTheCopyPass",
                  {failing(FaultOp::Read, EIO, 0, "e.jpg")},
                  std::nullopt,
                  8,
                  7,
                  0,
                  1,
                  0,
                  false,
                  "Finish! (1 not copied)"}),
    [](const auto &row) { return std::string(row.param.name); });

// Where each copy is flushed on its own, no batch's flush puts names on the disk: the job asks
// for folder flushes for them now and then, so that the copies told keep up with those made and
// what waits to be told stays within a few batches (without, all 30 waited for the job's end).
TEST(CountRecordTest, CopiesFlushedOneByOneAreToldWhileTheJobRuns) {
    JobFixture fixture;
    for (int i = 0; i < 30; ++i)
        writeFile(fixture.src() / ("f" + std::to_string(100 + i) + ".jpg"), 20000,
                  static_cast<unsigned>(i + 1));
    std::int64_t mostUntold = 0;
    fixture.window.onYield = [&] {
        const std::int64_t made = fixture.job.fileNo - 1;
        mostUntold =
            std::max(mostUntold, made - static_cast<std::int64_t>(fixture.window.copied.size()));
    };
    JobReport report;
    {
        FaultBackend system({});
        system.coversFiles = false;
        report = fixture.job.run(JobOptions{.batches = {kNoByteLimit, 1h, 2}});
    }
    EXPECT_EQ(report.filesCopied, 30);
    EXPECT_EQ(fixture.window.copied.size(), 30u);
    // Four batches' names wait for a folder flush, two batches for their data's.
    EXPECT_LE(mostUntold, 16);
}

#ifndef _WIN32
// The end-of-job message lists the first failures only; the destination's, which comes last,
// is said on its own line all the same, and not among the files left unlisted.
TEST(CountMessageTest, TheDestinationsFailureIsSaidWhenTheListIsCutShort) {
    JobFixture fixture;
    fixture.window.minimumSize = "0";
    for (int i = 0; i < 25; ++i)
        fsys::create_symlink(fixture.src() / "none",
                             fixture.src() / ("broken" + std::to_string(10 + i) + ".jpg"));
    writeFile(fixture.src() / "y.jpg", 10, 1);
    writeFile(fixture.src() / "z.jpg", 10, 2);
    JobReport report;
    {
        // One batch: its flush, then the one for its names, which fails.
        FaultBackend system({failing(FaultOp::Flush, EIO, 2)});
        system.coversFiles = true;
        report = fixture.job.run();
    }
    EXPECT_EQ(report.filesNotCopied, 25);
    EXPECT_EQ(report.notKnownKept, 2);
    EXPECT_EQ(report.failureCount, 26);
    EXPECT_EQ(fixture.window.eventsOf("status").back(),
              "Finish! (25 not copied, 2 not known to be kept, destination not flushed)");
    ASSERT_EQ(fixture.window.messages.size(), 1u);
    const std::string &message = fixture.window.messages[0];
    EXPECT_TRUE(message.ends_with("\n... and 5 more\n" + fixture.dst().string() +
                                  ": cannot flush to disk: Input/output error\n\n2 copies are "
                                  "not known to be kept: a flush of the destination failed "
                                  "after they were named"))
        << message;
}
#endif

struct ChangeCase {
    const char *name;
    std::uintmax_t measured; // the size the source has when the job begins
    std::uintmax_t copied;   // the size it has from its first read on
};

void PrintTo(const ChangeCase &c, std::ostream *os) {
    *os << c.name;
}

class ChangedSourceTest : public ::testing::TestWithParam<ChangeCase>, public JobFixture {};

// A source that shrinks or grows once its copy has begun is copied again as it is then. The
// bytes counted as copied are those the copy holds, not the size the file was measured at
// (4,000,000 bytes counted for a copy of 1,000,000).
TEST_P(ChangedSourceTest, BytesCopiedAreTheBytesTheCopyHolds) {
    const ChangeCase &c = GetParam();
    const fsys::path file = src() / "clip.avi";
    writeFile(file, c.measured, 7);
    bool changed = false;
    Fault change{FaultOp::Read, {}, 1, "clip.avi"};
    change.action = [&] {
        if (changed)
            return;
        changed = true;
        writeFile(file, c.copied, 8);
    };
    JobReport report;
    {
        FaultBackend system({change});
        report = job.run(JobOptions{.copyAheadWorkers = 0});
    }
    ASSERT_TRUE(changed) << "the source was never read";
    ASSERT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.filesCopied, 1);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(readText(dst() / "Nume000001.AVI"), readText(file));
    EXPECT_EQ(report.bytesCopied, static_cast<std::int64_t>(c.copied));
    EXPECT_EQ(report.measuredBytes, static_cast<std::int64_t>(c.measured));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChangedSourceTest,
                         ::testing::Values(ChangeCase{"Shrinks", 4000000, 1000000},
                                           ChangeCase{"Grows", 1000000, 3000000}),
                         [](const auto &row) { return std::string(row.param.name); });

// The report's types have their own header: the window's interface, and every other part of
// the engine, needs nothing of the job itself, and the engine reports values whose words are
// the front ends' (it said "the modification times and permission bits" itself).
TEST(ReportLayeringTest, NoEngineFileButTheJobsIncludesTheJobOrSpeaksOfMetadata) {
    const fsys::path engine = QUOLBEX_ENGINE_SOURCE_DIR;
    int files = 0;
    for (const fsys::directory_entry &entry : fsys::recursive_directory_iterator(engine)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".h") && !name.ends_with(".cpp"))
            continue;
        ++files;
        const std::string text = readText(entry.path());
        if (name != "copy_job.cpp") {
            EXPECT_EQ(text.find("copy_job.h\""), std::string::npos) << name;
        }
        EXPECT_EQ(text.find("\"the modification times"), std::string::npos) << name;
        EXPECT_EQ(text.find("\"the permission bits"), std::string::npos) << name;
    }
    EXPECT_GT(files, 10) << "no engine sources in " << engine;
}

} // namespace
} // namespace quolbex::test
