// Destinations through FUSE: exFAT through exfat-fuse and NTFS through ntfs-3g, each on a loop
// device over rtdisk (rt_disk.h), so that the test can take the disk as a power cut would leave
// it, or make its writes fail. syncfs sends nothing to a FUSE file system's process: a job that
// flushed only that way said "80 files copied" while the disk held none of their names, also
// after `sync`; only an unmount wrote them.

#include "fault_backend.h"
#include "rt_disk.h"
#include "scripted_window.h"

#include "engine/copy_job.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quolbex::test {

void PrintTo(const DiskFileSystem &fileSystem, std::ostream *os) {
    *os << fileSystem.name;
}

namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kNoByteLimit = std::int64_t{1} << 40;
constexpr int kFiles = 80;
constexpr std::size_t kBatch = 10;

// A modification time in seconds, and the one given to source `i`: one a day back from a
// year and a bit ago, with odd seconds, which FAT's two-second steps cannot hold exactly.
std::int64_t modifiedSeconds(const fsys::path &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}
#ifndef QUOLBEX_PORTABLE_FS // the portable build skips before it writes the sources
std::int64_t sourceSeconds(int i) {
    return 1700000001 + static_cast<std::int64_t>(i) * 86400;
}
#endif

class FuseDiskTest : public ::testing::TestWithParam<DiskFileSystem> {
protected:
    // Starts the disk with the file system of the case and writes the sources: files of 20 to
    // 400 KB, each with its own modification time. Empty when done, otherwise why the test
    // skips.
    std::string prepare(int writeDelayMicroseconds) {
#ifdef QUOLBEX_PORTABLE_FS
        (void)writeDelayMicroseconds;
        return "the portable back end has no way to put data on the disk";
#else
        if (std::string reason = disk.start({.mebibytes = 128,
                                             .writeDelayMicroseconds = writeDelayMicroseconds,
                                             .fileSystem = GetParam()});
            !reason.empty())
            return reason;
        std::mt19937 random(31);
        std::uniform_int_distribution<std::size_t> size(20000, 400000);
        for (int i = 0; i < kFiles; ++i) {
            const fsys::path file = src() / ("f" + std::to_string(1000 + i) + ".jpg");
            writeFile(file, size(random), static_cast<unsigned>(i + 1));
            const struct utimbuf times {
                static_cast<time_t>(sourceSeconds(i)), static_cast<time_t>(sourceSeconds(i))
            };
            ::utime(file.c_str(), &times);
        }
        window.source = src().string();
        window.destination = disk.mountPoint().string();
        window.keep = true;
        return {};
#endif
    }
    fsys::path src() const {
        return temp / "src";
    }

    // Batches of kBatch copies, so that the job names several while it goes on.
    static JobOptions options() {
        JobOptions options;
        options.batches = {kNoByteLimit, 1h, kBatch};
        return options;
    }

    TempDir temp;
    RtDisk disk{temp.path()}; // after temp: undone before the folder goes
    ScriptedWindow window;
    CopyJob job{window};
};

// The disk as a power cut right after the summary would leave it held none of the 80 names on
// exFAT (every copy counted as copied): nothing had reached the file system's process but the
// data, which it kept in its own memory and the page cache. Now each copy is flushed before
// its name is given (FUSE_FSYNC), and the folder after the names (FUSE_FSYNCDIR).
TEST_P(FuseDiskTest, EveryCountedCopyIsOnTheDiskWhenTheJobEnds) {
    if (const std::string reason = prepare(0); !reason.empty())
        GTEST_SKIP() << reason;
    JobReport report;
    int namedBeforeFlush = -1;
    int fileFlushes = -1;
    {
        FaultBackend watched({});
        report = job.run(options());
        namedBeforeFlush = watched.namedBeforeFlush();
        // The flushes of anything but the destination folder itself: the copies'.
        const auto calls = watched.log();
        fileFlushes = static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](auto &call) {
            return call.first == FaultOp::Flush && call.second != disk.mountPoint().string();
        }));
    }
    const fsys::path cut = temp / "cut";
    disk.command("snap " + cut.string());
    ASSERT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.filesCopied, kFiles);
    EXPECT_EQ(report.notKnownKept, 0);
    // A folder flush of FUSE need not put any file's data on the disk (these two drivers happen
    // to flush their whole device for it): each copy's own flush came first.
    EXPECT_EQ(namedBeforeFlush, 0);
    EXPECT_GE(fileFlushes, kFiles);

    const fsys::path files = temp / "cut-files";
    ASSERT_TRUE(disk.readImage(fsys::path(cut.string() + ".dur"), files)) << disk.log();
    int whole = 0;
    std::vector<std::string> names;
    for (const auto &[name, source] : window.copiedSources()) {
        names.push_back(name);
        if (!fsys::exists(files / name)) {
            ADD_FAILURE() << name << " is counted as copied, but not on the disk";
            continue;
        }
        ++whole;
        EXPECT_EQ(readText(files / name), readText(source)) << name;
        // Times as far as the file system keeps them: to two seconds on exFAT.
        EXPECT_NEAR(static_cast<double>(modifiedSeconds(files / name)),
                    static_cast<double>(modifiedSeconds(source)), 2.0)
            << name << " on the disk";
        EXPECT_NEAR(static_cast<double>(modifiedSeconds(disk.mountPoint() / name)),
                    static_cast<double>(modifiedSeconds(source)), 2.0)
            << name << " in the destination";
    }
    RecordProperty("whole copies on the disk at the cut", whole);
    EXPECT_EQ(whole, kFiles);
    // No temporary, on the disk or in the destination.
    std::vector<std::string> onDisk;
    for (const std::string &name : listTree(files))
        if (!name.starts_with("System Volume Information") && !name.starts_with("$"))
            onDisk.push_back(name);
    EXPECT_EQ(onDisk, names);
}

// Writes that fail for a while: the file system's process is told of a failed write only by
// the flush of its device, once, whichever copy asked. Every copy counted as copied holds its
// source's bytes once the disk is read again; each other file is reported once.
TEST_P(FuseDiskTest, CopiesATransientWriteErrorHitAreReportedAndNoOtherIsNamedWrong) {
    if (const std::string reason = prepare(3000); !reason.empty())
        GTEST_SKIP() << reason;
    // Data writes fail from the 15th flush to the 30th (a batch's file flushes and its folder's
    // come one after another): the copies being flushed then and the next ones written.
    int flushes = 0;
    JobReport report;
    {
        FaultBackend system({{FaultOp::Flush, {}, 0, "", -1, false, [&] {
                                  ++flushes;
                                  if (flushes == 15)
                                      disk.command("errbig 131072");
                                  else if (flushes == 30)
                                      disk.command("ok");
                              }}});
        report = job.run(options());
    }
    ASSERT_EQ(report.end, JobEnd::Finished);
    EXPECT_GT(report.failureCount, 0) << "the writes that failed hit no copy";
    // Each file is named or reported once; the destination's own flush may be reported too.
    std::size_t failedFiles = 0;
    for (const std::string &path : window.failedPaths)
        if (path != disk.mountPoint().string())
            ++failedFiles;
    EXPECT_EQ(static_cast<std::int64_t>(window.copied.size() + failedFiles) + report.notKnownKept,
              kFiles);
    for (const JobFailure &failure : report.failures)
        EXPECT_EQ(failure.error.message(), "cannot flush to disk: Input/output error")
            << failure.path;
    // The copies told are those counted as copied: those not known to be kept are not told.
    EXPECT_EQ(report.filesCopied, static_cast<std::int64_t>(window.copied.size()));

    ASSERT_TRUE(disk.remount()) << disk.log();
    const std::map<std::string, fsys::path> copies = window.copiedSources();
    int other = 0;
    for (const auto &[name, source] : copies) {
        if (readText(disk.mountPoint() / name) != readText(source)) {
            ++other;
            ADD_FAILURE() << name << " is named, but does not hold the bytes of " << source;
        }
    }
    RecordProperty("copies reported", static_cast<int>(copies.size()));
    RecordProperty("copies of other bytes", other);
    std::vector<std::string> names;
    for (const std::string &name : listTree(disk.mountPoint()))
        if (!name.starts_with("System Volume Information") && !name.starts_with("$"))
            names.push_back(name);
    // Every copy told is there; the only other names are those of copies not known to be kept
    // (named before a flush that failed), each whole too; no temporaries.
    for (const auto &[name, source] : copies)
        EXPECT_TRUE(std::find(names.begin(), names.end(), name) != names.end()) << name;
    EXPECT_EQ(static_cast<std::int64_t>(names.size()), report.filesCopied + report.notKnownKept);
    for (const std::string &name : names)
        EXPECT_EQ(readText(disk.mountPoint() / name), readText(src() / name)) << name;
}

// The destination pulled in the middle of the job: every request fails from the 25th flush on
// (a file's or the folder's), the last one too. The disk as it was at the pull holds every copy
// counted as copied; each named copy is counted either as copied or as not known to be kept.
TEST_P(FuseDiskTest, PulledDestinationCountsOnlyCopiesOnTheDisk) {
    if (const std::string reason = prepare(1000); !reason.empty())
        GTEST_SKIP() << reason;
    int flushes = 0;
    JobReport report;
    {
        FaultBackend system({{FaultOp::Flush, {}, 0, "", -1, false, [&] {
                                  if (++flushes == 25)
                                      disk.command("error");
                              }}});
        report = job.run(options());
    }
    const fsys::path pulled = temp / "pulled";
    disk.command("snap " + pulled.string());
    disk.command("ok");
    ASSERT_EQ(report.end, JobEnd::Finished);
    ASSERT_GE(flushes, 25) << "the job ended before the pull";
    EXPECT_GT(report.failureCount, 0);
    // The copies told are those counted as copied: those not known to be kept are not told.
    EXPECT_EQ(report.filesCopied, static_cast<std::int64_t>(window.copied.size()));

    const fsys::path files = temp / "pulled-files";
    ASSERT_TRUE(disk.readImage(fsys::path(pulled.string() + ".dur"), files)) << disk.log();
    std::int64_t kept = 0;
    for (const auto &[name, source] : window.copiedSources())
        if (fsys::exists(files / name) && readText(files / name) == readText(source))
            ++kept;
    RecordProperty("copies counted as copied", static_cast<int>(report.filesCopied));
    RecordProperty("copies whole on the disk at the pull", static_cast<int>(kept));
    EXPECT_GT(report.filesCopied, 0) << "no copy was on the disk before the pull";
    EXPECT_LE(report.filesCopied, kept)
        << report.filesCopied << " counted as copied, " << kept << " on the disk at the pull";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FuseDiskTest,
                         ::testing::Values(exfatThroughFuse(), ntfsThroughFuse()),
                         [](const auto &row) { return row.param.name; });

} // namespace
} // namespace quolbex::test
#else
TEST(FuseDiskTest, EveryCountedCopyIsOnTheDiskWhenTheJobEnds) {
    GTEST_SKIP() << "FUSE destinations on a loop device over rtdisk: Linux only";
}
#endif
