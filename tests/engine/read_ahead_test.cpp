// What a copy through memory asks of the source's device ahead of its reads: within a bounded
// stretch, in pieces the system reads whole, reaching into the next file before the current one
// ends; and never in place of reading what the file holds when it is copied.

#include "fault_backend.h"
#include "scripted_window.h"

#include "engine/copy_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

constexpr std::int64_t kMiB = 1 << 20;
// The most a copy keeps asked of the device and not yet read, the next file's share counted.
constexpr std::int64_t kBound = 8 * kMiB;
// The most one ask may be for: Linux reads no more of one call than a device's default
// read-ahead.
constexpr std::int64_t kPiece = 128 << 10;

std::error_code refusedAcrossFileSystems() {
    return {EXDEV, std::generic_category()};
}

class ReadAheadTest : public ::testing::Test {
protected:
    ReadAheadTest() {
        fsys::create_directories(src());
        fsys::create_directories(dst());
        window.source = src().string();
        window.destination = dst().string();
        window.keep = true;
        // Every file qualifies by its size (std::to_string: GCC 12 takes the assignment of a
        // one-letter literal here for an overlapping copy).
        window.minimumSize = std::to_string(0);
        // The job copies every file itself, as it does files too large to be copied ahead.
        options.copyAheadWorkers = 0;
    }
    fsys::path src() const { return temp / "src"; }
    fsys::path dst() const { return temp / "dst"; }
    void write(const std::string &name, std::int64_t size, unsigned seed) {
        writeFile(src() / name, static_cast<std::size_t>(size), seed);
        sizes[name] = size;
    }
    // The source's files only: the transfers of `faults` about them, each with the file's name
    // in place of its path (the back end's form of a path is the system's: on Windows it is
    // not the one fsys::path gives here).
    std::vector<Transfer> sourceTransfers(const FaultBackend &faults) const {
        std::vector<Transfer> found;
        for (Transfer t : faults.transfers()) {
            const bool inDestination =
                fsys::path(t.path).parent_path().filename() == dst().filename();
            t.path = fsys::path(t.path).filename().string();
            if (!inDestination && sizes.count(t.path) != 0)
                found.push_back(t);
        }
        return found;
    }

    TempDir temp;
    ScriptedWindow window;
    CopyJob job{window};
    JobOptions options;
    std::map<std::string, std::int64_t> sizes; // of the files written, by name
};

// Between the card and the destination the system cannot copy, so each byte goes through
// memory; the device is kept busy by asking for the next stretch before it is read. What is
// asked and not read stays within the bound, also when the next file is started; no read waits
// for a byte never asked; no ask is larger than the system takes in one call; the next file of
// the folder that the job copies is asked for before the current one's last read, one the
// extensions leave out never is, and a file one read takes whole is asked for only as the next.
TEST_F(ReadAheadTest, ReadAheadStaysWithinItsBoundAndReachesTheNextFileBeforeTheCurrentEnds) {
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end has no system copy to be refused and no read-ahead";
#endif
    write("a.jpg", 20 * kMiB + 12345, 1);
    write("b.txt", 3 * kMiB, 2); // not among the extensions
    write("c.jpg", 6 * kMiB, 3);
    write("d.jpg", 3 * kMiB + 7, 4);
    write("e.jpg", 200000, 5); // read in one go: asked for only as the next file
    std::vector<Transfer> transfers;
    JobReport report;
    {
        FaultBackend faults({{FaultOp::SystemCopy, refusedAcrossFileSystems(), 0, ""}});
        report = job.run(options);
        transfers = sourceTransfers(faults);
    }
    ASSERT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.failureCount, 0);
    for (const char *name : {"a.jpg", "c.jpg", "d.jpg", "e.jpg"})
        EXPECT_EQ(readText(dst() / name), readText(src() / name)) << name;

    std::map<std::string, std::int64_t> askedTo; // by name: asked of the device up to here
    std::map<std::string, std::int64_t> readTo;  // read up to here
    std::map<std::string, std::size_t> firstAsk;
    std::map<std::string, std::size_t> lastAsk;
    std::map<std::string, std::size_t> firstRead;
    std::map<std::string, std::size_t> lastRead;
    std::int64_t mostWaiting = 0;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const Transfer &t = transfers[i];
        const std::int64_t end = std::min(t.offset + t.size, sizes.at(t.path));
        if (t.op == FaultOp::Prefetch) {
            EXPECT_LE(t.size, kPiece) << t.path << " at " << t.offset;
            EXPECT_GE(t.offset, readTo[t.path]) << "asked again for what was read: " << t.path;
            askedTo[t.path] = std::max(askedTo[t.path], end);
            firstAsk.try_emplace(t.path, i);
            std::int64_t waiting = 0;
            for (const auto &[path, to] : askedTo)
                waiting += std::max<std::int64_t>(0, to - readTo[path]);
            mostWaiting = std::max(mostWaiting, waiting);
            lastAsk[t.path] = i;
        } else {
            // A one-byte read looks past the end for growth; a file one read takes whole is
            // left to the system's own read-ahead.
            if (t.size > 1 && sizes.at(t.path) > static_cast<std::int64_t>(256 << 10)) {
                EXPECT_LE(end, askedTo[t.path])
                    << "read before it was asked: " << t.path << " at " << t.offset;
            }
            readTo[t.path] = std::max(readTo[t.path], end);
            firstRead.try_emplace(t.path, i);
            lastRead[t.path] = i;
        }
    }
    EXPECT_LE(mostWaiting, kBound);
    EXPECT_GT(mostWaiting, kBound / 2) << "the read-ahead kept less under way than it may";
    const auto path = [](const char *name) { return std::string(name); };
    EXPECT_EQ(firstAsk.count(path("b.txt")), 0U);
    ASSERT_EQ(firstAsk.count(path("e.jpg")), 1U);
    EXPECT_LT(lastAsk[path("e.jpg")], firstRead[path("e.jpg")]);
    ASSERT_EQ(firstAsk.count(path("c.jpg")), 1U);
    ASSERT_EQ(firstAsk.count(path("d.jpg")), 1U);
    EXPECT_LT(firstAsk[path("c.jpg")], lastRead[path("a.jpg")]);
    EXPECT_LT(firstAsk[path("d.jpg")], lastRead[path("c.jpg")]);
}

// The next file is asked for while the one before it is copied; when it changes after that, its
// copy holds what it holds when it is copied, not what was asked for before.
TEST_F(ReadAheadTest, NextFileChangedAfterItWasAskedForIsCopiedAsItIsThen) {
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end has no read-ahead";
#endif
    write("a.jpg", 12 * kMiB, 1);
    write("b.jpg", 5 * kMiB, 2);
    bool changed = false;
    JobReport report;
    {
        Fault change{FaultOp::Prefetch, {}, 1, "b.jpg"};
        change.action = [&] {
            // In place: the same file, other bytes.
            writeFile(src() / "b.jpg", 5 * kMiB, 9);
            changed = true;
        };
        FaultBackend faults({{FaultOp::SystemCopy, refusedAcrossFileSystems(), 0, ""}, change});
        report = job.run(options);
    }
    ASSERT_TRUE(changed) << "b.jpg was not asked for ahead of its copy";
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(readText(dst() / "a.jpg"), readText(src() / "a.jpg"));
    EXPECT_EQ(readText(dst() / "b.jpg"), readText(src() / "b.jpg"));
}

// A next file that the minimum size leaves out is not read ahead, nor even opened: a file is
// opened only to be copied (through FUSE each opening is three calls to the driver's process).
TEST_F(ReadAheadTest, NextFileBelowTheMinimumIsNeitherOpenedNorAskedFor) {
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end has no read-ahead";
#endif
    write("a.jpg", 12 * kMiB, 1);
    write("b.jpg", 3 * kMiB, 2);
    write("c.jpg", 6 * kMiB, 3);
    window.minimumSize = std::to_string(4 * kMiB);
    JobReport report;
    int opened = -1;
    int asked = -1;
    int askedOfC = -1;
    {
        FaultBackend faults({{FaultOp::SystemCopy, refusedAcrossFileSystems(), 0, ""}});
        report = job.run(options);
        opened = faults.calls(FaultOp::OpenForReading, "b.jpg");
        asked = faults.calls(FaultOp::Prefetch, "b.jpg");
        askedOfC = faults.calls(FaultOp::Prefetch, "c.jpg");
    }
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(asked, 0);
    EXPECT_GT(askedOfC, 0); // c.jpg is copied, and asked for as it is
    EXPECT_FALSE(fsys::exists(dst() / "b.jpg"));
    EXPECT_EQ(readText(dst() / "c.jpg"), readText(src() / "c.jpg"));
}

} // namespace
} // namespace quolbex::test
