// A destination disk that fails under the job: ext4 without a journal on rtdisk (rt_disk.h), a
// real disk whose writes the test makes fail for a while, or that the test pulls. The moments
// are chosen by the fault back end, which runs the disk's command as the job's flusher begins
// a chosen flush of the file system; the errors themselves come from the kernel.

#include "fault_backend.h"
#include "rt_disk.h"
#include "scripted_window.h"

#include "engine/copy_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kNoByteLimit = std::int64_t{1} << 40;
constexpr int kFiles = 120;
constexpr std::size_t kBatch = 10;

class DiskFaultTest : public ::testing::Test {
public:
    // Starts the disk (3 ms a write, so that the job runs ahead of it) and writes the sources:
    // files of 150 to 400 KB, whose data the disk is sent in writes of 128 KiB and more.
    // Empty when done, otherwise why the test skips.
    std::string prepare() {
#ifdef QUOLBEX_PORTABLE_FS
        return "the portable back end has no way to put data on the disk";
#else
        if (std::string reason = disk.start({.mebibytes = 128, .writeDelayMicroseconds = 3000});
            !reason.empty())
            return reason;
        std::mt19937 random(23);
        std::uniform_int_distribution<std::size_t> size(150000, 400000);
        for (int i = 0; i < kFiles; ++i)
            writeFile(src() / ("f" + std::to_string(1000 + i) + ".jpg"), size(random),
                      static_cast<unsigned>(i + 1));
        window.source = src().string();
        window.destination = disk.mountPoint().string();
        return {};
#endif
    }
    fsys::path src() const {
        return temp / "src";
    }

    // Runs the job with batches of kBatch copies (two of them may wait at once, so that the job
    // writes the next batch while one is flushed); `atFlush` runs as the flusher begins each
    // flush, with its number from 1: of the file system, or where each file is flushed on its
    // own, of a file or of the folder; with `folderFlushesOnly` only the destination folder's
    // flushes are counted.
    JobReport runJob(bool unnamedTemporaries, const std::function<void(int)> &atFlush,
                     bool folderFlushesOnly = false) {
        int flushes = 0;
        const std::string folder = disk.mountPoint().string();
        const auto count = [&](const std::string &path) {
            if (!folderFlushesOnly || path == folder)
                atFlush(++flushes);
        };
        FaultBackend system({{FaultOp::Flush, {}, 0, "", -1, false, {}, count}});
        system.unnamedFiles = unnamedTemporaries;
        JobOptions options;
        options.batches = {kNoByteLimit, 1h, kBatch};
        options.copyAheadWorkers = 2;
        return job.run(options);
    }

    TempDir temp;
    RtDisk disk{temp.path()}; // after temp: undone before the folder goes
    ScriptedWindow window;
    CopyJob job{window};
};

// A write error is told once for the whole file system, to whichever flush asks first: the
// batch being flushed took the error of a later batch's data (it was written with the batch),
// and the later batch's own flush then succeeded, so its copies were named and counted though
// their data had not reached the disk (8 to 22 copies of other bytes after a remount).
class WriteErrorTest : public DiskFaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WriteErrorTest, EveryCopyAWriteErrorHitFailsAndNoOtherIsNamedWrong) {
    if (const std::string reason = prepare(); !reason.empty())
        GTEST_SKIP() << reason;
    // The data writes fail from the third flush to the fourth, the sixth to the seventh and
    // the ninth to the tenth: those of the batch flushed then and of the copies of the next
    // batch written so far, which that flush writes too.
    const JobReport report = runJob(GetParam(), [&](int flush) {
        if (flush % 3 == 0 && flush < 10)
            disk.command("errbig 131072");
        else if (flush % 3 == 1)
            disk.command("ok");
    });
    ASSERT_EQ(report.end, JobEnd::Finished);
    const std::map<std::string, fsys::path> copies = window.copiedSources();
    EXPECT_GT(report.failureCount, 0) << "the writes that failed hit no copy";
    // Every file in one count, and the record holds exactly the copies counted as copied.
    EXPECT_EQ(report.filesCopied + report.notKnownKept + report.filesNotCopied, kFiles);
    EXPECT_EQ(report.failureCount, static_cast<std::int64_t>(window.failedPaths.size()));
    EXPECT_EQ(report.filesNotCopied + (report.destinationError ? 1 : 0), report.failureCount);
    EXPECT_EQ(static_cast<std::int64_t>(window.copied.size()), report.filesCopied);
    for (const JobFailure &failure : report.failures)
        EXPECT_EQ(failure.error.message(), "cannot flush to disk: Input/output error")
            << failure.path;

    ASSERT_TRUE(disk.remount()) << disk.log();
    int other = 0;
    for (const auto &[name, source] : copies) {
        if (readText(disk.mountPoint() / name) != readText(source)) {
            ++other;
            ADD_FAILURE() << name << " is named, but does not hold the bytes of " << source;
        }
    }
    RecordProperty("copies reported", static_cast<int>(copies.size()));
    RecordProperty("copies of other bytes", other);
    // No other names than those of the copies counted, as copied or as not known to be kept,
    // each holding its file's bytes (the numbers follow the files: only flushes fail), and no
    // temporaries.
    std::vector<std::string> names = listTree(disk.mountPoint());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "lost+found/");
    names.pop_back();
    EXPECT_EQ(static_cast<std::int64_t>(names.size()), report.filesCopied + report.notKnownKept);
    for (const std::string &name : names) {
        const int number = std::atoi(name.substr(4, 6).c_str());
        EXPECT_EQ(readText(disk.mountPoint() / name),
                  readText(src() / ("f" + std::to_string(999 + number) + ".jpg")))
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, WriteErrorTest, ::testing::Values(true, false),
                         [](const auto &row) { return row.param ? "Unnamed" : "Named"; });

// The destination pulled as the flusher begins its flush `pullAt` (of the destination folder
// alone with `folderFlushesOnly`): every later flush fails, the last one too. Checks the
// counts, the record and the disk as it was at the pull.
void checkPulledDestination(DiskFaultTest &test, int pullAt, bool folderFlushesOnly = false) {
    RtDisk &disk = test.disk;
    ScriptedWindow &window = test.window;
    const auto pull = [&](int flush) {
        if (flush == pullAt)
            disk.command("error");
    };
    const JobReport report = test.runJob(true, pull, folderFlushesOnly);
    const fsys::path pulled = test.temp / "pulled";
    disk.command("snap " + pulled.string());
    ASSERT_EQ(report.end, JobEnd::Finished);
    ASSERT_GT(report.notKnownKept, 0) << "no name was given before the pull";
    ASSERT_FALSE(report.failures.empty());
    EXPECT_EQ(window.failedPaths.back(), disk.mountPoint().string()); // the last flush
    ASSERT_TRUE(report.destinationError);
    EXPECT_EQ(report.destinationError->operation, fs::Operation::Flush);

    // Every file in one count, the destination's flush in none; the record holds exactly the
    // copies counted as copied.
    EXPECT_EQ(report.filesCopied + report.notKnownKept + report.filesNotCopied, kFiles);
    EXPECT_EQ(report.filesNotCopied + 1, report.failureCount);
    EXPECT_EQ(static_cast<std::int64_t>(window.copied.size()), report.filesCopied);
    const std::string notCopied =
        report.filesNotCopied > 0 ? std::to_string(report.filesNotCopied) + " not copied, " : "";
    EXPECT_EQ(window.eventsOf("status").back(),
              "Finish! (" + notCopied + std::to_string(report.notKnownKept) +
                  " not known to be kept, destination not flushed)");
    ASSERT_FALSE(window.messages.empty());
    // One copy where each file is flushed on its own (the pull fails the next one's flush).
    const std::string count = report.notKnownKept == 1
                                  ? std::string("1 copy is")
                                  : std::to_string(report.notKnownKept) + " copies are";
    EXPECT_TRUE(window.messages.back().ends_with(
        "\n" + count +
        " not known to be kept: a flush of the destination failed after they were named"))
        << window.messages.back();

    // The disk as it was at the pull holds every copy told, whole.
    const fsys::path files = test.temp / "pulled-files";
    ASSERT_TRUE(disk.readImage(fsys::path(pulled.string() + ".dur"), files)) << disk.log();
    for (const auto &[name, source] : test.window.copiedSources()) {
        EXPECT_TRUE(fsys::exists(files / name) && readText(files / name) == readText(source))
            << name << " was told as copied, but is not on the disk as it was at the pull";
    }
}

// The destination pulled right after the first names appeared: every later flush failed, the
// last one too, yet the copies named before the pull were counted as copied, though none of
// their names was on the disk as it was at the pull.
TEST_F(DiskFaultTest, PulledDestinationCountsOnlyNamesOnTheDisk) {
    if (const std::string reason = prepare(); !reason.empty())
        GTEST_SKIP() << reason;
    // Pulled as the second flush begins: the first batch has its names by then (where each
    // file is flushed on its own, the first copy).
    checkPulledDestination(*this, 2);
}

// Pulled later, once several batches' names are on the disk: the -v record (the copies told)
// held copies named after the last good flush, which the disk at the pull did not have. The
// folder's flushes are counted, so that where each file is flushed on its own too the pull
// still comes after batches were told.
TEST_F(DiskFaultTest, PulledDestinationLeavesEveryCopyToldOnTheDisk) {
    if (const std::string reason = prepare(); !reason.empty())
        GTEST_SKIP() << reason;
    checkPulledDestination(*this, 6, true);
    EXPECT_GT(window.copied.size(), 0u) << "no copy was kept before the pull";
}

} // namespace
} // namespace quolbex::test
