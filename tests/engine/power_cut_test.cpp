// A power cut in the middle of a job, played on a loop-mounted ext4 image. While the job runs, the
// image's backing file is copied: each copy is the disk as the power cut would leave it, holding
// what the file system had written to it by then and nothing it still held in memory. Each copy
// is then repaired by e2fsck and read back with debugfs: every name present must hold its
// source's whole content, and no temporary may be visible.

#include "scripted_window.h"

#include "engine/copy_job.h"
#include "engine/fs/file_system.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// Runs a shell command with its output going to `log`; returns its exit status, or -1.
int shell(const std::string &command, const fsys::path &log) {
    const int status = std::system((command + " >>" + log.string() + " 2>&1").c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool hasTool(const char *name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// The backing file's bytes as they are now, read in one go so that the copy stands for one
// moment as nearly as a file can.
// Two parameters of one type, not swapped: from, then to, as cp takes them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void snapshot(const fsys::path &image, const fsys::path &copy) {
    std::ifstream in(image, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream(copy, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What a snapshot holds once repaired: its names (outside lost+found) and their content.
struct Disk {
    int repair = -1; // e2fsck's exit status: 0 clean, 1 or 2 repaired, 4 and up not repaired
    std::map<std::string, std::string> files;
};

// Two parameters of one type, not swapped: three paths of one disk image, each call names them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Disk readBack(const fsys::path &copy, const fsys::path &work, const fsys::path &log) {
    Disk disk;
    disk.repair = shell("e2fsck -fy " + copy.string(), log);
    const fsys::path out = work / (copy.filename().string() + ".files");
    fsys::create_directories(out);
    if (shell("debugfs -R 'rdump / " + out.string() + "' " + copy.string(), log) != 0)
        return disk;
    for (const auto &entry : fsys::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        if (name != "lost+found")
            disk.files[name] = readText(entry.path());
    }
    return disk;
}

class PowerCutTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (mounted_)
            shell("umount -l " + mountPoint().string(), temp / "log");
    }
    fsys::path image() const { return temp / "disk.img"; }
    fsys::path mountPoint() const { return temp / "disk"; }

    // Makes and mounts the "disk"; a reason when this machine cannot.
    std::string mountDisk() {
        if (::geteuid() != 0)
            return "mounting a loop device needs root";
        for (const char *tool : {"mkfs.ext4", "e2fsck", "debugfs", "mount"})
            if (!hasTool(tool))
                return std::string(tool) + " is not installed (e2fsprogs, mount)";
        fsys::create_directories(mountPoint());
        const fsys::path log = temp / "log";
        if (shell("truncate -s 64M " + image().string(), log) != 0 ||
            shell("mkfs.ext4 -q -F -E nodiscard " + image().string(), log) != 0)
            return "cannot make an ext4 image: " + readText(log);
        // Journal commits every second, so that names reach the disk while the job runs.
        if (shell("mount -o loop,commit=1 " + image().string() + " " + mountPoint().string(),
                  log) != 0)
            return "cannot loop-mount an image here (no loop devices?): " + readText(log);
        mounted_ = true;
        return {};
    }

    TempDir temp;

private:
    bool mounted_ = false;
};

TEST_F(PowerCutTest, EveryNamePresentAfterAPowerCutHoldsItsWholeData) {
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end has no way to put data on the disk";
#endif
    if (const std::string reason = mountDisk(); !reason.empty())
        GTEST_SKIP() << reason;
    const fsys::path source = temp / "src";
    constexpr int kFiles = 400;
    for (int i = 0; i < kFiles; ++i)
        writeFile(source / ("f" + std::to_string(i) + ".jpg"),
                  20000 + static_cast<std::size_t>(i % 7) * 7001, static_cast<unsigned>(i + 1));

    ScriptedWindow window;
    window.source = source.string();
    window.destination = mountPoint().string();
    window.keep = true;
    CopyJob job(window);
    JobOptions options;
    options.batches.files = 16;
    // The cuts fall at these yields (one after each copy); the job is slowed down meanwhile.
    const std::vector<int> cuts = {50, 150, 250, 350};
    std::vector<fsys::path> snapshots;
    window.onYield = [&] {
        std::this_thread::sleep_for(6ms);
        if (std::find(cuts.begin(), cuts.end(), window.yields) != cuts.end()) {
            snapshots.push_back(temp / ("cut" + std::to_string(window.yields) + ".img"));
            snapshot(image(), snapshots.back());
        }
    };
    // Named temporaries (where the system has no unnamed files) may be on an image, for the
    // next job to remove; unnamed ones never are.
    bool namedTemporaries = false;
    {
        fs::Folder disk;
        ASSERT_TRUE(disk.open(mountPoint().string()).done());
        namedTemporaries = !disk.canHoldUnnamedCopies();
    }
    const JobReport report = job.run(options);
    ASSERT_EQ(report.end, JobEnd::Finished);
    ASSERT_EQ(report.filesCopied, kFiles);
    ASSERT_EQ(snapshots.size(), cuts.size());
    // After the job, without unmounting: the disk holds everything.
    snapshots.push_back(temp / "after.img");
    snapshot(image(), snapshots.back());

    std::vector<std::size_t> present;
    for (const fsys::path &copy : snapshots) {
        SCOPED_TRACE(copy.filename().string());
        const Disk disk = readBack(copy, temp.path(), temp / "log");
        EXPECT_LT(disk.repair, 4) << readText(temp / "log");
        std::size_t names = 0;
        for (const auto &[name, content] : disk.files) {
            if (namedTemporaries && copy != snapshots.back() && name.starts_with(".quolbex-") &&
                name.ends_with(".tmp"))
                continue;
            ++names;
            EXPECT_FALSE(name.starts_with(".quolbex")) << "a temporary is visible: " << name;
            const fsys::path original = source / name;
            ASSERT_TRUE(fsys::exists(original)) << "not a name the job gives: " << name;
            EXPECT_TRUE(content == readText(original))
                << name << " holds " << content.size() << " bytes, not its "
                << fsys::file_size(original) << " bytes of data";
        }
        present.push_back(names);
    }
    std::string counts;
    for (const std::size_t count : present)
        counts += (counts.empty() ? "" : " ") + std::to_string(count);
    RecordProperty("names present at each cut", counts);
    // The cuts fell in the middle of the job: the first before most names were given, the last
    // one seconds after many were.
    EXPECT_LT(present.front(), static_cast<std::size_t>(kFiles));
    EXPECT_GT(present[cuts.size() - 1], 0u);
    EXPECT_EQ(present.back(), static_cast<std::size_t>(kFiles));
}

} // namespace
} // namespace quolbex::test
#else
TEST(PowerCutTest, EveryNamePresentAfterAPowerCutHoldsItsWholeData) {
    GTEST_SKIP() << "the power cut is played on a loop-mounted ext4 image: Linux only";
}
#endif
