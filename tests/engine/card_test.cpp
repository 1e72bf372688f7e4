// Camera cards: FAT32 and exFAT, as the destination and as the source. These machines' kernel
// has no driver for either, so Debian's FUSE drivers stand in for the kernel's: exfat-fuse
// (mount.exfat-fuse, over a loop device) and fusefat (over the image file), each over an image
// made by mkfs.exfat (exfatprogs) or mkfs.vfat (dosfstools). Through them a card has no hard
// links, no rename that refuses to replace, no unnamed files and no permission bits (FAT has no
// call to set them at all), which is what a job there has to do without; a kernel driver offers
// more, never less.

#include "scripted_window.h"

#include "engine/copy_job.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

// Runs a shell command with its output going to `log`; returns its exit status, or -1.
int shell(const std::string &command, const fsys::path &log) {
    const int status = std::system((command + " >>" + log.string() + " 2>&1").c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool hasTool(const std::string &name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct CardKind {
    const char *name;
    const char *mkfs;     // makes the file system in the image
    const char *driver;   // the FUSE driver's program
    const char *packages; // where the two come from
    bool loopDevice;      // the driver wants a block device (exfat-fuse does, run as root)
};

const CardKind kExfat{"exFAT", "mkfs.exfat", "mount.exfat-fuse", "exfatprogs, exfat-fuse", true};
const CardKind kFat32{"FAT32", "mkfs.vfat -F 32", "fusefat -o rw+", "dosfstools, fusefat", false};

// A card image of 64 MiB with a file system on it, mounted through its FUSE driver for as long
// as the object lives; unmounted (and its loop device let go) however the test ends.
class Card {
public:
    Card(const CardKind &kind, const fsys::path &work)
        : image_(work / "card.img"), mountPoint_(work / "card"), log_(work / "card.log") {
        reason_ = mount(kind);
    }
    ~Card() {
        if (mounted_)
            shell("umount " + mountPoint_.string() + " || umount -l " + mountPoint_.string(), log_);
        if (!loop_.empty())
            shell("losetup -d " + loop_, log_);
    }
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    // Why the card could not be mounted here; empty when it is.
    const std::string &reason() const { return reason_; }
    const fsys::path &root() const { return mountPoint_; }

private:
    std::string mount(const CardKind &kind) {
        if (::geteuid() != 0)
            return "mounting a card image through FUSE needs root";
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return "FUSE is not available here (no /dev/fuse)";
        const std::string mkfs = std::string(kind.mkfs).substr(0, std::string(kind.mkfs).find(' '));
        const std::string driver =
            std::string(kind.driver).substr(0, std::string(kind.driver).find(' '));
        for (const std::string &tool : {mkfs, driver})
            if (!hasTool(tool))
                return tool + " is not installed (" + kind.packages + ")";
        fsys::create_directories(mountPoint_);
        if (shell("truncate -s 64M " + image_.string(), log_) != 0 ||
            shell(std::string(kind.mkfs) + " " + image_.string(), log_) != 0)
            return std::string("cannot make an ") + kind.name + " image: " + readText(log_);
        std::string device = image_.string();
        if (kind.loopDevice) {
            const fsys::path name = log_.parent_path() / "loop-device";
            if (shell("(losetup -f --show " + image_.string() + " >" + name.string() + ")", log_) !=
                0)
                return "no loop device for the image: " + readText(log_);
            loop_ = readText(name);
            while (!loop_.empty() && loop_.back() == '\n')
                loop_.pop_back();
            device = loop_;
        }
        if (shell(std::string(kind.driver) + " " + device + " " + mountPoint_.string(), log_) != 0)
            return std::string("cannot mount the ") + kind.name + " image: " + readText(log_);
        mounted_ = true;
        return {};
    }

    fsys::path image_;
    fsys::path mountPoint_;
    fsys::path log_;
    std::string loop_;
    bool mounted_ = false;
    std::string reason_;
};

// Each name below `root` with its content.
std::map<std::string, std::string> contents(const fsys::path &root) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fsys::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fsys::relative(entry.path(), root).generic_string()] = readText(entry.path());
    return files;
}

class CardTest : public ::testing::TestWithParam<CardKind> {
protected:
    CardTest() : card(GetParam(), temp.path()) {}

    void SetUp() override {
        if (!card.reason().empty())
            GTEST_SKIP() << card.reason();
    }

    TempDir temp;
    Card card;
    ScriptedWindow window;
    CopyJob job{window};
};

// The modification time of `path`, in seconds.
std::int64_t modifiedSeconds(const fsys::path &path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<std::int64_t>(st.st_mtime);
}

// Every file failed "cannot name the copy: Operation not permitted" on exFAT (no hard links,
// no rename that refuses to replace) and "cannot set times and permissions: Function not
// implemented" on FAT. Copies are made; the permission bits the card cannot keep are said once,
// in the end-of-job note; a taken name is passed over, never replaced, and nothing but whole
// copies holds a name.
TEST_P(CardTest, CardAsDestinationTakesEveryCopy) {
    const fsys::path src = temp / "src";
    writeFile(src / "a.jpg", 30000, 1);
    writeFile(src / "b.jpg", 40000, 2);
    writeFile(src / "sub" / "c.avi", 25000, 3);
    fsys::permissions(src / "b.jpg", fsys::perms::owner_read | fsys::perms::group_read);
    const auto aTime = fsys::last_write_time(src / "a.jpg") - std::chrono::hours(24 * 400);
    fsys::last_write_time(src / "a.jpg", aTime);
    const fsys::path dst = card.root() / "import";
    fsys::create_directories(dst);
    // Another program's file under the first number: passed over.
    writeFile(dst / "Nume000001.JPG", 100, 9);
    window.source = src.string();
    window.destination = dst.string();

    JobReport report = job.run();
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.failures.size(), 0u) << report.failures.front().error.message();
    EXPECT_EQ(report.filesCopied, 3);
    EXPECT_TRUE(report.permissionsNotKept);
#ifndef QUOLBEX_PORTABLE_FS
    // Both drivers keep the times the system back end gives; the portable back end gives them
    // through std::filesystem, which not every driver keeps: the job then says so.
    EXPECT_FALSE(report.timesNotKept);
#endif
    const std::map<std::string, std::string> expected = {
        {"Nume000001.JPG", readText(dst / "Nume000001.JPG")},
        {"Nume000002.JPG", readText(src / "a.jpg")},
        {"Nume000003.JPG", readText(src / "b.jpg")},
        {"Nume000004.AVI", readText(src / "sub" / "c.avi")},
    };
    EXPECT_EQ(contents(dst), expected) << "no temporary, no partial copy";
    EXPECT_EQ(readText(dst / "Nume000001.JPG").size(), 100u);
    // The card keeps times to two seconds, or the job says it did not.
    if (!report.timesNotKept) {
        EXPECT_NEAR(static_cast<double>(modifiedSeconds(dst / "Nume000002.JPG")),
                    static_cast<double>(modifiedSeconds(src / "a.jpg")), 2.0);
    }
    // Said once for the job, not per file: the one box, with the note alone.
    EXPECT_EQ(
        window.messages,
        std::vector<std::string>{"The file system of " + dst.string() + " did not keep " +
                                 (report.timesNotKept ? "the modification times and permission bits"
                                                      : "the permission bits") +
                                 " of the copies."});
    EXPECT_EQ(window.eventsOf("status").back(), "Finish!");

    // Again: everything is in place, nothing is copied twice and nothing replaced.
    window.messages.clear();
    report = job.run();
    EXPECT_EQ(report.failures.size(), 0u);
    EXPECT_EQ(contents(dst), expected);
    EXPECT_TRUE(window.messages.empty()) << "nothing was copied, nothing was lost";

    // Keep-name mode replaces a file of the copy's name, where the driver renames over a name:
    // fusefat 0.3 (Debian 13) refuses that with "File exists", where the kernel's vfat and
    // fusefat 0.1 (Debian 12) replace. There the job names the file and leaves the one in
    // place whole.
    const fsys::path probe = card.root() / "probe";
    fsys::create_directories(probe);
    writeFile(probe / "old", 10, 1);
    writeFile(probe / "new", 10, 2);
    std::error_code renamed;
    fsys::rename(probe / "new", probe / "old", renamed);
    fsys::remove_all(probe);
    writeFile(dst / "a.jpg", 500, 7);
    const std::string before = readText(dst / "a.jpg");
    window.keep = true;
    report = job.run();
    if (!renamed) {
        EXPECT_EQ(report.failures.size(), 0u) << report.failures.front().error.message();
        EXPECT_EQ(readText(dst / "a.jpg"), readText(src / "a.jpg"));
    } else {
        ASSERT_EQ(report.failures.size(), 1u) << "the driver renamed over no name: " << renamed;
        EXPECT_EQ(report.failures.front().error.operation, fs::Operation::ReplaceExisting)
            << report.failures.front().error.message();
        EXPECT_EQ(fsys::path(report.failures.front().path).filename(), "a.jpg");
        EXPECT_EQ(readText(dst / "a.jpg"), before) << "the file in place was changed";
    }
    EXPECT_EQ(readText(dst / "b.jpg"), readText(src / "b.jpg"));
}

// Two jobs copy into one card folder at once. Without a rename that refuses to replace, each
// looks at a name, then renames onto it: between the two steps the other job's copy could take
// that name, and be replaced. The folder's lock keeps the two steps of each job together.
TEST_P(CardTest, TwoJobsIntoOneCardFolderReplaceNothing) {
    constexpr int kFiles = 60;
    const fsys::path dst = card.root() / "import";
    fsys::create_directories(dst);
    std::multiset<std::string> sources;
    for (const char *tree : {"one", "two"}) {
        for (int i = 0; i < kFiles; ++i) {
            const fsys::path file = temp / tree / ("f" + std::to_string(100 + i) + ".jpg");
            writeFile(file, 20000, static_cast<unsigned>(tree[1] * 1000 + i));
            sources.insert(readText(file));
        }
    }
    std::vector<pid_t> jobs;
    for (const char *tree : {"one", "two"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ScriptedWindow own;
            own.source = (temp / tree).string();
            own.destination = dst.string();
            CopyJob ownJob{own};
            const JobReport report = ownJob.run();
            ::_exit(report.end == JobEnd::Finished && report.failureCount == 0 &&
                            report.filesCopied == kFiles
                        ? 0
                        : 1);
        }
        jobs.push_back(pid);
    }
    for (const pid_t pid : jobs) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a job failed a file";
    }
    std::multiset<std::string> copies;
    for (const auto &[name, content] : contents(dst)) {
        EXPECT_FALSE(name.starts_with(".")) << name;
        copies.insert(content);
    }
    EXPECT_EQ(copies.size(), sources.size()) << "a copy was replaced by the other job's";
    EXPECT_TRUE(copies == sources);
}

// Whether the card's driver gives a name that refuses to replace (a hard link, or a rename that
// refuses a taken name): then a copy is named without the folder's lock, and no job waits for
// another's (exfat-fuse of Debian 13 has such a rename; that of Debian 12 has neither).
bool namesWithoutALock(const fsys::path &folder) {
    const fsys::path a = folder / "probe-a";
    const fsys::path b = folder / "probe-b";
    std::ofstream(a) << "a";
    const bool linked = ::link(a.c_str(), b.c_str()) == 0;
    ::unlink(b.c_str());
    bool renamed = false;
#ifdef RENAME_NOREPLACE
    renamed = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0;
#endif
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    return linked || renamed;
}

// A second job into a card folder while the first one holds the folder's lock (held up itself:
// suspended, or its card stalls) waited in the lock unseen, and one Ctrl-C did not end the
// wait. Now it says that it waits, and a stop ends the wait at once, leaving nothing behind.
TEST_P(CardTest, AJobBehindAnotherJobsLockSaysSoAndStops) {
    const fsys::path src = temp / "src";
    for (unsigned i = 0; i < 4; ++i)
        writeFile(src / ("p" + std::to_string(i) + ".jpg"), 30000 + i, i);
    const fsys::path dst = card.root() / "import";
    fsys::create_directories(dst);
    if (namesWithoutALock(dst))
        GTEST_SKIP() << "this driver names copies without the folder's lock: no job waits";
    const int other = ::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    window.source = src.string();
    window.destination = dst.string();
    const auto started = std::chrono::steady_clock::now();
    bool sawWaiting = false;
    window.onYield = [&] {
        const std::vector<std::string> statuses = window.eventsOf("status");
        sawWaiting |= !statuses.empty() && statuses.back() == "Waiting for another job ...";
        // A job that waits unseen is stopped too, after a while: the checks tell.
        if (sawWaiting || std::chrono::steady_clock::now() - started > std::chrono::seconds(10))
            job.stop();
    };
    const JobReport report = job.run();
    window.onYield = nullptr;
    ::close(other);
    EXPECT_TRUE(sawWaiting);
    EXPECT_TRUE(report.waitedForOtherJob);
    EXPECT_EQ(report.end, JobEnd::Stopped);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(contents(dst), (std::map<std::string, std::string>{}))
        << "nothing named, no temporary";
}

// Camera cards are read as well: their folders walked, their files copied whole.
TEST_P(CardTest, CardAsSourceIsCopiedWhole) {
    const fsys::path dcim = card.root() / "DCIM";
    writeFile(dcim / "100CANON" / "IMG_0001.JPG", 30000, 1);
    writeFile(dcim / "100CANON" / "MVI_0002.AVI", 3 << 20, 2);
    writeFile(dcim / "101CANON" / "IMG_0003.JPG", 20000, 3);
    writeFile(dcim / "101CANON" / "small.jpg", 100, 4);
    const fsys::path dst = temp / "dst";
    fsys::create_directories(dst);
    window.source = card.root().string();
    window.destination = dst.string();

    const JobReport report = job.run();
    EXPECT_EQ(report.failures.size(), 0u) << report.failures.front().error.message();
    EXPECT_EQ(report.filesCopied, 3);
    EXPECT_EQ(contents(dst), (std::map<std::string, std::string>{
                                 {"Nume000001.JPG", readText(dcim / "100CANON" / "IMG_0001.JPG")},
                                 {"Nume000002.AVI", readText(dcim / "100CANON" / "MVI_0002.AVI")},
                                 {"Nume000003.JPG", readText(dcim / "101CANON" / "IMG_0003.JPG")},
                             }));
    EXPECT_EQ(modifiedSeconds(dst / "Nume000001.JPG"),
              modifiedSeconds(dcim / "100CANON" / "IMG_0001.JPG"));
}

INSTANTIATE_TEST_SUITE_P(Cards, CardTest, ::testing::Values(kExfat, kFat32),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace quolbex::test

#else
TEST(CardTest, CardsThroughFuse) {
    GTEST_SKIP() << "card images are mounted through Linux's FUSE drivers";
}
#endif
