/*
 * Builds a throwaway disk for file system tests on Linux: an rtdisk process serves an image file
 * through FUSE, a loop device makes a block device of it, and a file system is made and mounted on
 * top. start() raises these layers from the bottom up and notes in members how far it got; stop()
 * goes by those members and takes the layers down in reverse. Shell commands do most of the work,
 * their output gathered in one log that several failure texts quote. readImage() extracts a
 * separate image, using the file system start() chose. Elsewhere than on Linux, stubs report
 * failure.
 */
#include "rt_disk.h"

#include "scripted_window.h"

#include <chrono>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char **environ;
#endif

namespace quolbex::test {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// The true marks a file system whose images readImage() repairs and dumps with e2fsck and debugfs
// instead of mounting them, so start() asks for those two tools as well.
DiskFileSystem ext4WithoutJournal() {
    return {"ext4", "mkfs.ext4 -q -F -E nodiscard -O ^has_journal", "mount", true, "e2fsprogs"};
}

// The mount command gets the device and the folder appended, and readImage() puts "-o ro" before
// them, so it has to take its options first.
DiskFileSystem exfatThroughFuse() {
    return {"exFAT", "mkfs.exfat", "mount.exfat-fuse", false, "exfatprogs, exfat-fuse"};
}

DiskFileSystem ntfsThroughFuse() {
    return {"NTFS", "mkntfs -F -f -q", "ntfs-3g", false, "ntfs-3g"};
}

RtDisk::RtDisk(fsys::path work) : work_(std::move(work)) {}

// stop() resets the members it goes by, so after an explicit stop() nothing is left to do here.
RtDisk::~RtDisk() {
    stop();
}

std::string RtDisk::log() const {
    return readText(work_ / "log");
}

#ifdef __linux__

// Unused where rtdisk was not built: start() then only says why.
namespace {

// "command -v" is built into the shell, so the lookup itself needs no further program.
[[maybe_unused]] bool hasTool(const std::string &name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The first word of a command line.
[[maybe_unused]] std::string programOf(const std::string &command) {
    // Without a space, find() gives npos and the whole text is returned: "mount" stays "mount",
    // "mkntfs -F -f -q" becomes "mkntfs".
    return command.substr(0, command.find(' '));
}

} // namespace

// The parentheses make the redirection cover a whole "a && b" chain, while a ">" inside the
// command still takes that command's own output. Returns the exit code, or -1 if the shell could
// not be started or did not exit normally.
int RtDisk::run(const std::string &command) {
    const std::string line = "(" + command + ") >>" + (work_ / "log").string() + " 2>&1";
    const int status = std::system(line.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Long: the steps of one start, in the order the system needs them, split nowhere useful.
// NOLINTNEXTLINE(readability-function-size)
std::string RtDisk::start(const RtDiskOptions &options) {
#ifdef QUOLBEX_RTDISK_MISSING
    (void)options;
    return QUOLBEX_RTDISK_MISSING;
#else
    if (::geteuid() != 0)
        return "a FUSE disk under a loop device needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no /dev/fuse on this machine";
    // Kept for remount() and readImage(), which build their commands from it.
    fileSystem_ = options.fileSystem;
    std::vector<std::string> tools = {"losetup", "mount", "umount", "blockdev", "fusermount3"};
    if (fileSystem_.kernel)
        tools.insert(tools.end(), {"e2fsck", "debugfs"});
    for (const std::string &tool : tools)
        if (!hasTool(tool))
            return tool + " is not installed (fuse3, mount, util-linux, e2fsprogs)";
    for (const std::string &tool : {programOf(fileSystem_.make), programOf(fileSystem_.mount)})
        if (!hasTool(tool))
            return tool + " is not installed (" + fileSystem_.packages + ")";
    const fsys::path rt = work_ / "rt";
    fsys::create_directories(rt);
    fsys::create_directories(mountPoint());

    // In the foreground (-f), so that its process is the one started here, and on one thread
    // (-s), so that a command falls between two requests of the disk.
    const std::string program = QUOLBEX_RTDISK;
    std::vector<std::string> arguments = {program, "-f", "-s", rt.string()};
    std::vector<std::string> environment = {
        "RTDISK_MIB=" + std::to_string(options.mebibytes),
        "RTDISK_WRITE_US=" + std::to_string(options.writeDelayMicroseconds),
        // Built with the tests' linker flags: the sanitizers' leak report would only be noise.
        "ASAN_OPTIONS=detect_leaks=0"};
    // The inherited variables come after the ones above, so that a lookup taking the first match,
    // as glibc's getenv does, finds the values set here.
    for (char **variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    // These arrays point into the strings above, which must not change until posix_spawn has
    // returned; both end with a null pointer.
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    envp.reserve(environment.size() + 1);
    for (std::string &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = (work_ / "log").string();
    // Appending, as run() does, keeps the process and the shell commands from overwriting each
    // other's lines.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // Follows the open, since the actions run in order and descriptor 2 is to copy the new
    // descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (spawned != 0)
        return "cannot start " + program + ": " + std::strerror(spawned);
    process_ = child;

    // The disk is there once its image file shows its size.
    const fsys::path disk = rt / "disk";
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        struct stat st {};
        if (::stat(disk.c_str(), &st) == 0 && st.st_size > 0)
            break;
        int status = 0;
        if (::waitpid(process_, &status, WNOHANG) == process_) {
            // waitpid has already reaped the child, so stop() must not wait for or kill this
            // number, which the system may reuse.
            process_ = -1;
            return "rtdisk ended at once (no FUSE here?): " + log();
        }
        if (std::chrono::steady_clock::now() > until)
            return "rtdisk did not mount within 10 s: " + log();
        std::this_thread::sleep_for(10ms);
    }
    fuseMounted_ = true;

    const fsys::path device = work_ / "loop-device";
    // run() hands back just an exit code, so the device name losetup prints goes through a file.
    if (run("losetup -f --show " + disk.string() + " >" + device.string()) != 0)
        return "cannot attach a loop device here: " + log();
    loopDevice_ = readText(device);
    // A line break left in the name would cut the later shell commands in two.
    while (!loopDevice_.empty() && (loopDevice_.back() == '\n' || loopDevice_.back() == ' '))
        loopDevice_.pop_back();
    if (run(fileSystem_.make + " " + loopDevice_) != 0)
        return "cannot make the file system: " + log();
    if (run(fileSystem_.mount + " " + loopDevice_ + " " + mountPoint().string()) != 0)
        return "cannot mount " + loopDevice_ + ": " + log();
    mounted_ = true;
    // An empty text means success; any other is the reason the disk is not available.
    return {};
#endif
}

// The temporary stream is closed at the end of the statement, so the text is written out before
// the caller goes on.
void RtDisk::command(const std::string &text) {
    // rtdisk carries the command out before this write returns.
    std::ofstream(work_ / "rt" / "ctl") << text << '\n';
}

bool RtDisk::remount() {
    if (!mounted_)
        return false;
    mounted_ = false;
    // The loop device's own cache goes too, so that the file system reads the disk again.
    if (run("umount " + mountPoint().string() + " && blockdev --flushbufs " + loopDevice_) != 0)
        return false;
    if (run(fileSystem_.mount + " " + loopDevice_ + " " + mountPoint().string()) != 0)
        return false;
    // Set again only after the second mount succeeded: after a failure, a further remount()
    // returns false at once.
    mounted_ = true;
    return true;
}

// Needs an earlier start() that got as far as storing the file system. For ext4 the repairs are
// written into the image itself.
bool RtDisk::readImage(const fsys::path &image, const fsys::path &into) {
    fsys::create_directories(into);
    if (fileSystem_.kernel) {
        // 0: clean, 1 and 2: repaired; 4 and up: not repaired.
        const int repaired = run("e2fsck -fy " + image.string());
        if (repaired < 0 || repaired >= 4)
            return false;
        return run("debugfs -R 'rdump / " + into.string() + "' " + image.string()) == 0;
    }
    // The driver wants a block device; read-only, so that the image stays as the cut left it.
    const fsys::path device = work_ / "image-device";
    // A folder apart from mountPoint(), so that an image can be read while the disk is still
    // mounted.
    const fsys::path mounted = work_ / "image";
    fsys::create_directories(mounted);
    if (run("losetup -f --show -r " + image.string() + " >" + device.string()) != 0)
        return false;
    std::string loop = readText(device);
    while (!loop.empty() && (loop.back() == '\n' || loop.back() == ' '))
        loop.pop_back();
    bool read = false;
    if (run(fileSystem_.mount + " -o ro " + loop + " " + mounted.string()) == 0) {
        // The "/." copies what the folder holds, not the folder itself.
        read = run("cp -r --preserve=timestamps " + mounted.string() + "/. " + into.string()) == 0;
        if (run("umount " + mounted.string()) != 0)
            run("umount -l " + mounted.string());
    }
    // Reached whether or not mounting and copying worked, and after the unmount, because the mount
    // uses the device.
    run("losetup -d " + loop);
    return read;
}

void RtDisk::stop() {
    if (fuseMounted_)
        command("ok"); // so that the file system can be unmounted cleanly
    // If a plain unmount fails, for instance because a file is still open, the lazy one (-l) takes
    // the mount out of the tree at once.
    if (mounted_ && run("umount " + mountPoint().string()) != 0)
        run("umount -l " + mountPoint().string());
    mounted_ = false;
    if (!loopDevice_.empty())
        run("losetup -d " + loopDevice_);
    loopDevice_.clear();
    // Comes after the loop device is detached, since that device holds the image file inside this
    // mount open.
    if (fuseMounted_ && run("fusermount3 -u " + (work_ / "rt").string()) != 0)
        run("fusermount3 -u -z " + (work_ / "rt").string());
    fuseMounted_ = false;
    if (process_ > 0) {
        // Unmounted, it ends by itself; one that does not is ended.
        const auto until = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        // With WNOHANG, 0 means still running. After 5 s the process is killed, and the blocking
        // waitpid then reaps it so that no zombie stays behind.
        while (::waitpid(process_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(process_, SIGKILL);
                ::waitpid(process_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    process_ = -1;
}

#else

int RtDisk::run(const std::string &) {
    return -1;
}

// Not empty, so callers see a disk that did not start, just as after a failed start on Linux.
std::string RtDisk::start(const RtDiskOptions &) {
    return "rtdisk is a FUSE disk for Linux";
}

void RtDisk::command(const std::string &) {}

bool RtDisk::remount() {
    return false;
}

bool RtDisk::readImage(const fsys::path &, const fsys::path &) {
    return false;
}

void RtDisk::stop() {}

#endif

} // namespace quolbex::test
