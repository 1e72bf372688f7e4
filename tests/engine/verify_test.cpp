// Verified copies: a copy whose bytes read back from the disk differ from those read from the
// source is never named, is removed and reported, and the job goes on; the hashes the job tells
// are those of the sources' bytes, for copies and for files found in place.

#include "fault_backend.h"
#include "job_fixture.h"

#include "engine/fs/file_system.h"
#include "engine/verify/checksum_list.h"
#include "engine/verify/content_hash.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

namespace stdfs = std::filesystem;

struct Sink final : ChecksumSink {
    std::map<std::string, fs::ContentHash> hashes;
    int told = 0;
    void add(const std::string &target, const fs::ContentHash &hash) override {
        hashes[target] = hash;
        ++told;
    }
};

fs::ContentHash hashOfFile(const stdfs::path &path) {
    const FileText bytes = readText(path);
    return fs::ContentHasher::of(bytes.data(), bytes.size());
}

// The contents of every file directly in `folder`.
std::multiset<std::string> contentsIn(const stdfs::path &folder) {
    std::multiset<std::string> result;
    for (const auto &entry : stdfs::directory_iterator(folder))
        result.insert(readText(entry.path()));
    return result;
}

struct Row {
    const char *name;
    bool coversFiles;      // one folder flush puts every file's data on the disk (Linux)
    bool unnamedFiles;     // copies are written without a name (O_TMPFILE)
    unsigned aheadWorkers; // copy-ahead threads: copies made and hashed on them
    std::size_t size;
};

class VerifyTest : public ::testing::TestWithParam<Row>, public JobFixture {
protected:
    static constexpr int kFiles = 6;
    void makeSources() {
        for (int i = 0; i < kFiles; ++i)
            writeFile(src() / ("f" + std::to_string(i) + ".jpg"), GetParam().size,
                      static_cast<unsigned>(i + 1));
    }
    JobOptions options() const {
        JobOptions o;
        o.copyAheadWorkers = GetParam().aheadWorkers;
        o.batches.files = 2; // several batches, each read back while the next is copied
        return o;
    }
    void configure(FaultBackend &faults) const {
        faults.coversFiles = GetParam().coversFiles;
        faults.unnamedFiles = GetParam().unnamedFiles;
    }
};

// One copy's bytes change between its write and its read-back: that copy alone is not named and
// is reported with its source's path; its temporary is gone; every other copy holds its source.
TEST_P(VerifyTest, ACopyThatReadsBackDifferentIsNeverNamed) {
    makeSources();
    FaultBackend faults({Fault{FaultOp::CorruptReadBack, {}, 1, ""}});
    configure(faults);
    JobOptions o = options();
    o.verify = true;
    const JobReport report = job.run(o);
    ASSERT_EQ(report.failures.size(), 1u) << "copies: " << report.filesCopied;
    EXPECT_EQ(report.failureCount, 1);
    EXPECT_EQ(report.failures[0].error.operation, fs::Operation::ReadBackDiffers);
    EXPECT_EQ(report.failures[0].error.message(), "the copy read back differs from its source");
    const stdfs::path failed = report.failures[0].path;
    EXPECT_EQ(failed.parent_path(), src());
    EXPECT_EQ(report.filesCopied, kFiles - 1);
    std::multiset<std::string> expected = contentsIn(src());
    expected.erase(expected.find(readText(failed)));
    EXPECT_EQ(contentsIn(dst()), expected) << "no temporary, no copy of the failed file";
    EXPECT_EQ(listTree(dst()).size(), static_cast<std::size_t>(kFiles - 1));
    EXPECT_EQ(faults.namedBeforeFlush(), 0);
}

// Every read-back gives other bytes: nothing is named, every file is reported, the job ends.
TEST_P(VerifyTest, EveryCopyReadingBackDifferentLeavesNothing) {
    makeSources();
    FaultBackend faults({Fault{FaultOp::CorruptReadBack, {}, 0, ""}});
    configure(faults);
    JobOptions o = options();
    o.verify = true;
    const JobReport report = job.run(o);
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.failureCount, kFiles);
    EXPECT_EQ(report.filesCopied, 0);
    EXPECT_TRUE(listTree(dst()).empty());
}

// Without --verify no copy is read back; with a checksum list alone the hashes are the sources'
// bytes as read, and still nothing is read back.
TEST_P(VerifyTest, WithoutVerifyNothingIsReadBack) {
    makeSources();
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "checksums" : "plain");
        stdfs::remove_all(dst());
        stdfs::create_directories(dst());
        FaultBackend faults({Fault{FaultOp::CorruptReadBack, {}, 0, ""}});
        configure(faults);
        Sink sink;
        JobOptions o = options();
        o.checksums = listed ? &sink : nullptr;
        const JobReport report = job.run(o);
        EXPECT_EQ(report.failureCount, 0);
        EXPECT_EQ(report.filesCopied, kFiles);
        EXPECT_EQ(faults.injected(), 0) << "a copy was read back";
        EXPECT_EQ(contentsIn(dst()), contentsIn(src()));
        if (listed) {
            ASSERT_EQ(sink.hashes.size(), static_cast<std::size_t>(kFiles));
            for (const auto &[target, hash] : sink.hashes)
                EXPECT_EQ(hash, hashOfFile(dst() / target)) << target;
        }
    }
}

// A re-import tells the hashes of the files it finds in place as well as of its new copies, and
// with --verify reads those back too.
TEST_P(VerifyTest, AReimportTellsTheFilesFoundInPlace) {
    makeSources();
    {
        FaultBackend faults({});
        configure(faults);
        JobOptions o = options();
        o.verify = true;
        ASSERT_EQ(job.run(o).filesCopied, kFiles);
    }
    writeFile(src() / "new.jpg", GetParam().size, 99);
    FaultBackend faults({});
    configure(faults);
    Sink sink;
    JobOptions o = options();
    o.verify = true;
    o.checksums = &sink;
    const JobReport report = job.run(o);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.filesCopied, kFiles + 1);
    EXPECT_EQ(sink.told, kFiles + 1);
    ASSERT_EQ(sink.hashes.size(), static_cast<std::size_t>(kFiles + 1));
    for (const auto &[target, hash] : sink.hashes)
        EXPECT_EQ(hash, hashOfFile(dst() / target)) << target;
}

// A large batch is read back on two threads: one copy among them that reads back different is
// still the one left out, whichever thread read it.
TEST_P(VerifyTest, ALargeBatchReadBackOnTwoThreadsLeavesOutOnlyTheChangedCopy) {
    constexpr int kMany = 150;
    for (int i = 0; i < kMany; ++i)
        writeFile(src() / ("m" + std::to_string(1000 + i) + ".jpg"), 20000,
                  static_cast<unsigned>(i + 1));
    FaultBackend faults({Fault{FaultOp::CorruptReadBack, {}, 77, ""}});
    configure(faults);
    JobOptions o = options();
    o.verify = true;
    o.batches.files = kMany;
    o.batches.age = std::chrono::hours(1);
    const JobReport report = job.run(o);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].error.operation, fs::Operation::ReadBackDiffers);
    EXPECT_EQ(report.filesCopied, kMany - 1);
    std::multiset<std::string> expected = contentsIn(src());
    expected.erase(expected.find(readText(report.failures[0].path)));
    EXPECT_EQ(contentsIn(dst()), expected);
}

INSTANTIATE_TEST_SUITE_P(Flushes, VerifyTest,
                         ::testing::Values(Row{"FolderFlushUnnamed", true, true, 0, 300000},
                                           Row{"FolderFlushUnnamedAhead", true, true, 2, 30000},
                                           Row{"FolderFlushNamed", true, false, 0, 300000},
                                           Row{"FileFlushUnnamedAhead", false, true, 2, 30000},
                                           Row{"FileFlushNamed", false, false, 0, 3 << 20}),
                         [](const ::testing::TestParamInfo<Row> &row) {
                             return std::string(row.param.name);
                         });

// The checksum list names the files the job counts as copied, no more: copies whose names a
// failed folder flush may have lost ("not known to be kept") are left out of it.
TEST(VerifyListTest, CopiesNotKnownToBeKeptAreNotListed) {
    for (const bool namesFlushFails : {true, false}) {
        SCOPED_TRACE(namesFlushFails ? "the flush after the names fails" : "every flush succeeds");
        JobFixture fixture;
        fixture.window.minimumSize = "0";
        writeFile(fixture.src() / "a.jpg", 30000, 1);
        writeFile(fixture.src() / "b.jpg", 30000, 2);
        Sink sink;
        JobReport report;
        {
            // One batch: its flush, then the one for its names.
            std::vector<Fault> faults;
            if (namesFlushFails)
                faults.push_back(
                    Fault{FaultOp::Flush, std::make_error_code(std::errc::io_error), 2, ""});
            FaultBackend system(faults);
            system.coversFiles = true;
            JobOptions options;
            options.verify = true;
            options.checksums = &sink;
            report = fixture.job.run(options);
        }
        EXPECT_EQ(report.notKnownKept, namesFlushFails ? 2 : 0);
        EXPECT_EQ(report.filesCopied, namesFlushFails ? 0 : 2);
        EXPECT_EQ(sink.told, report.filesCopied);
        for (const auto &[target, hash] : sink.hashes)
            EXPECT_EQ(hash, hashOfFile(fixture.dst() / target)) << target;
    }
}

#ifdef __linux__
int shell(const std::string &command, const stdfs::path &log) {
    const int status = std::system((command + " >>" + log.string() + " 2>&1").c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Where the first byte of a file's data lies on its device; -1 when the system does not say.
std::int64_t physicalStart(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    alignas(struct fiemap) char buffer[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto *map = reinterpret_cast<struct fiemap *>(buffer);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const bool found = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1;
    ::close(fd);
    return found ? static_cast<std::int64_t>(map->fm_extents[0].fe_physical) : -1;
}

// The bytes the block device `device` ("/dev/loop3") has read so far.
std::int64_t deviceReadBytes(const std::string &device) {
    std::ifstream stat("/sys/block/" + stdfs::path(device).filename().string() + "/stat");
    std::int64_t requests = 0;
    std::int64_t merged = 0;
    std::int64_t sectors = 0;
    stat >> requests >> merged >> sectors;
    return sectors * 512;
}

// A real disk that gives back other bytes than it took: an ext4 image on a loop device, one byte
// of whose data is changed in the image itself after the job's flush put a copy there. The
// read-back then finds the device's bytes, not those in memory: the copy is not named.
TEST(VerifyOnADevice, ACopyChangedOnTheDeviceIsNeverNamed) {
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end cannot drop a file's cached data: its read-back is "
                    "the system's cache";
#endif
    if (::geteuid() != 0)
        GTEST_SKIP() << "a loop device needs root";
    if (std::system("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null") != 0)
        GTEST_SKIP() << "mkfs.ext4 and losetup are needed";
    TempDir temp;
    const stdfs::path image = temp / "disk.img";
    const stdfs::path mount = temp / "mnt";
    const stdfs::path log = temp / "log";
    stdfs::create_directories(mount);
    std::string loop;
    struct Cleanup {
        const stdfs::path &mount;
        std::string &loop;
        const stdfs::path &log;
        bool mounted = false;
        ~Cleanup() {
            if (mounted)
                shell("umount " + mount.string() + " || umount -l " + mount.string(), log);
            if (!loop.empty())
                shell("losetup -d " + loop, log);
        }
    } cleanup{mount, loop, log};
    ASSERT_EQ(
        shell("truncate -s 64M " + image.string() + " && mkfs.ext4 -q -F " + image.string(), log),
        0);
    const stdfs::path name = temp / "loop";
    if (shell("(losetup -f --show " + image.string() + " >" + name.string() + ")", log) != 0)
        GTEST_SKIP() << "no loop device: " << readText(log);
    loop = readText(name);
    while (!loop.empty() && loop.back() == '\n')
        loop.pop_back();
    ASSERT_EQ(shell("mount " + loop + " " + mount.string(), log), 0) << readText(log);
    cleanup.mounted = true;
    stdfs::create_directories(mount / "dst");
    stdfs::create_directories(temp / "src");
    for (int i = 0; i < 4; ++i)
        writeFile(temp / "src" / ("f" + std::to_string(i) + ".jpg"), 200000,
                  static_cast<unsigned>(i + 1));

    ScriptedWindow window;
    window.source = (temp / "src").string();
    window.destination = (mount / "dst").string();
    CopyJob job(window);
    std::string changed;
    // Where one flush puts every file on the disk, each copy is asked for its own write error
    // after it; otherwise each copy is flushed on its own, and the system's own look at where its
    // data lies (FIEMAP_FLAG_SYNC) writes it first.
    fs::Folder destination;
    ASSERT_TRUE(destination.open((mount / "dst").string()).done());
    const bool coversFiles = destination.flushCoversFiles();
    Fault flip{coversFiles ? FaultOp::CheckWritten : FaultOp::Flush, {}, 2, ".quolbex-"};
    flip.actionOnPath = [&](const std::string &path) {
        // The second copy's data is on the disk now: one of its bytes changes there.
        const std::int64_t at = physicalStart(path);
        ASSERT_GE(at, 0) << path;
        const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, at + 1000), 1);
        byte = static_cast<char>(byte ^ 0x01);
        ASSERT_EQ(::pwrite(fd, &byte, 1, at + 1000), 1);
        ::close(fd);
        // What the read-back may have asked for already is gone again: only the device is read.
        const int copy = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(copy, 0);
        (void)::posix_fadvise(copy, 0, 0, POSIX_FADV_DONTNEED);
        ::close(copy);
        changed = path;
    };
    FaultBackend faults({flip});
    faults.unnamedFiles = false; // named temporaries: the action is told the copy's path
    JobOptions options;
    options.verify = true;
    options.copyAheadWorkers = 0;
    const std::int64_t readBefore = deviceReadBytes(loop);
    const JobReport report = job.run(options);
    // The source is on another device: what this one read is the read-back, the other copies'
    // too, whose cached pages the job itself dropped.
    EXPECT_GE(deviceReadBytes(loop) - readBefore, 4 * 200000);
    ASSERT_FALSE(changed.empty()) << "no copy was flushed";
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].error.operation, fs::Operation::ReadBackDiffers);
    EXPECT_EQ(report.filesCopied, 3);
    std::multiset<std::string> expected = contentsIn(temp / "src");
    expected.erase(expected.find(readText(report.failures[0].path)));
    EXPECT_EQ(contentsIn(mount / "dst"), expected);
}
#endif

} // namespace
} // namespace quolbex::test
