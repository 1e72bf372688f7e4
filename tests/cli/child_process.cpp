#include "child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QUOLBEX_CLI_PATH
#error "QUOLBEX_CLI_PATH must name the quolbex-cli binary"
#endif

namespace quolbex::test {

namespace {

// Counted from the constructor for all reads together, not for each one.
constexpr long long kDeadlineMs = 30'000;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void childFails(const char *what) {
    std::string text =
        std::string("child set-up failed: ") + what + ": " + std::strerror(errno) + "\n";
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
    // _exit(), not exit(): the forked copy must not run the test runner's exit handlers or write
    // out its buffered output a second time.
    _exit(127);
}

// In a forked child: a mount namespace of its own whose /proc is an empty file system, built on
// `stage` (an empty folder) and moved over /proc. Of the process's own entries only two are put
// back, which sanitizer builds read: exe, a link to `program`, for their reports' executable
// name, and task, the real folder, for the leak check at exit. /proc/self/fd is not there.
// Two parameters of one type, not swapped: the folder, then the program put back into it.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void hideProcIn(const char *stage, const char *program) {
    if (unshare(CLONE_NEWNS) != 0)
        childFails("unshare");
    // Where the mounts are shared, those made below would otherwise show outside this namespace
    // too.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        childFails("private mounts");
    if (mount("none", stage, "tmpfs", 0, nullptr) != 0)
        childFails("mount tmpfs");
    // Built here, where the process id is known; the child is the only thread of its process.
    const std::string pid = std::to_string(getpid());
    // Process 4321 gets 4321/task, 4321/exe and a link from self to 4321. That link is relative,
    // so it still holds after the move, and the number stays right because execv() keeps the
    // process id.
    const std::string own = std::string(stage) + "/" + pid;
    const std::string self = std::string(stage) + "/self";
    const std::string task = own + "/task";
    const std::string exe = own + "/exe";
    const std::string realTask = "/proc/" + pid + "/task";
    if (mkdir(own.c_str(), 0555) != 0 || mkdir(task.c_str(), 0555) != 0)
        childFails("mkdir");
    if (symlink(pid.c_str(), self.c_str()) != 0 || symlink(program, exe.c_str()) != 0)
        childFails("symlink");
    // Done before the move, while the real /proc can still be reached by its path.
    if (mount(realTask.c_str(), task.c_str(), nullptr, MS_BIND, nullptr) != 0)
        childFails("bind task");
    if (mount(stage, "/proc", nullptr, MS_MOVE, nullptr) != 0)
        childFails("move over /proc");
}

} // namespace

std::string procCannotBeHidden() {
    // A forked probe tries it, because unshare() would put the test process itself into the new
    // namespace. The probe's mounts end with it.
    const pid_t probe = fork();
    if (probe < 0)
        return std::string("fork: ") + std::strerror(errno);
    if (probe == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(errno == 0 ? 1 : errno);
        _exit(access("/proc/self/fd", F_OK) == 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(probe, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    const int error = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return std::string("cannot mount over /proc in a mount namespace of its own (needs root or "
                       "CAP_SYS_ADMIN): ") +
           (error > 1 ? std::strerror(error) : "no reason given");
}

// Long: the steps of one start, in the order the system needs them, split nowhere useful.
// NOLINTNEXTLINE(readability-function-size)
ChildProcess::ChildProcess(const Spawn &spawn) {
    deadlineMs_ = nowMs() + kDeadlineMs;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int master = -1;
    if (spawn.stdoutFile.empty() && pipe2(outPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    if (spawn.stderrOnTerminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
            return;
        }
    } else {
        if (pipe2(errPipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        if (spawn.stderrPipeSize > 0)
            fcntl(errPipe[0], F_SETPIPE_SZ, spawn.stderrPipeSize);
    }
    // The terminal's other side is opened here, before the fork, so that it is never without
    // a holder: a master whose slave has no holder reads as ended.
    int slave = -1;
    if (master >= 0) {
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
            return;
        }
    }

    if (spawn.hideProc) {
        char stage[] = "/tmp/quolbex-test-proc-XXXXXX";
        if (mkdtemp(stage) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
            return;
        }
        procStage_ = stage;
    }

    // A reader that is gone is gone before the child starts: closed after the fork, the pipe
    // could take the child's first lines before the close (seen on a loaded machine, where the
    // failure line of ClosedStderrStopsTheJobCleanly went through).
    if (spawn.stdoutReaderGone && outPipe[0] >= 0) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }
    if (spawn.stderrReaderGone && errPipe[0] >= 0) {
        close(errPipe[0]);
        errPipe[0] = -1;
    }

    std::vector<std::string> argv = {spawn.program.empty() ? QUOLBEX_CLI_PATH : spawn.program};
    argv.insert(argv.end(), spawn.arguments.begin(), spawn.arguments.end());
    std::vector<char *> argp;
    argp.reserve(argv.size() + 1);
    for (std::string &a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    if (pid_ == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull < 0 || dup2(devNull, 0) < 0)
            childFails("stdin");
        int outFd = spawn.stdoutFile.empty()
                        ? outPipe[1]
                        : open(spawn.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || dup2(outFd, 1) < 0)
            childFails("stdout");
        int errFd = slave >= 0 ? slave : errPipe[1];
        if (errFd < 0 || dup2(errFd, 2) < 0)
            childFails("stderr");
        if (!spawn.workingFolder.empty() && chdir(spawn.workingFolder.c_str()) != 0)
            childFails("chdir");
        if (spawn.openFileLimit > 0) {
            rlimit limit{};
            if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
                childFails("getrlimit");
            limit.rlim_cur = spawn.openFileLimit;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                childFails("setrlimit");
        }
        for (const auto &[resource, value] : spawn.limits) {
            const rlimit limit{value, value};
            if (setrlimit(resource, &limit) != 0)
                childFails("setrlimit");
        }
        if (!procStage_.empty())
            hideProcIn(procStage_.c_str(), argp[0]);
        if (spawn.runAsId != 0 && geteuid() == 0) {
            const gid_t group = spawn.runAsId;
            if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
                setresuid(spawn.runAsId, spawn.runAsId, spawn.runAsId) != 0)
                childFails("setresuid");
        }
        // The test runner may ignore or block signals; the program must start as from a shell.
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(signalNumber, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argp[0], argp.data());
        childFails("exec");
    }
    if (outPipe[1] >= 0)
        close(outPipe[1]);
    if (errPipe[1] >= 0)
        close(errPipe[1]);
    if (slave >= 0)
        close(slave);
    outFd_ = outPipe[0];
    errFd_ = master >= 0 ? master : errPipe[0];
    // A reader that is gone: the child's writes fail with EPIPE (or end it by SIGPIPE). The
    // pipes' ends are closed above already; a terminal's master is closed here.
    if (spawn.stdoutReaderGone && outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
    if (spawn.stderrReaderGone && errFd_ >= 0) {
        close(errFd_);
        errFd_ = -1;
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // SIGKILL also ends a child that suspend() left stopped, and the wait leaves no zombie
        // behind.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
    // The child's mounts on it went with its namespace: the folder is empty again.
    if (!procStage_.empty())
        rmdir(procStage_.c_str());
}

// Waits for output on either stream and reads at most 4096 bytes from each that is ready. Both are
// watched together, because a child blocked on a full stderr pipe would never finish its stdout.
// True means call again, even when nothing came; false means that no stream is open, the time is
// up or poll() failed.
bool ChildProcess::pumpOnce() {
    pollfd fds[2];
    nfds_t count = 0;
    int *owners[2];
    std::string *sinks[2];
    // Open streams are packed to the front: with stdout closed, stderr takes slot 0, and `owners`
    // and `sinks` lead back to its fields.
    if (outFd_ >= 0) {
        fds[count] = {outFd_, POLLIN, 0};
        owners[count] = &outFd_;
        sinks[count++] = &outcome_.out;
    }
    if (errFd_ >= 0) {
        fds[count] = {errFd_, POLLIN, 0};
        owners[count] = &errFd_;
        sinks[count++] = &outcome_.err;
    }
    if (count == 0)
        return false;
    long long left = deadlineMs_ - nowMs();
    if (left <= 0) {
        ADD_FAILURE() << "quolbex-cli did not end in time; killed";
        kill(pid_, SIGKILL);
        for (nfds_t i = 0; i < count; ++i) {
            close(*owners[i]);
            *owners[i] = -1;
        }
        return false;
    }
    int ready = poll(fds, count, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
        ADD_FAILURE() << "poll: " << std::strerror(errno);
        return false;
    }
    for (nfds_t i = 0; i < count; ++i) {
        // Any flag counts, not just POLLIN: a hang-up is reported too, and read() then finds the
        // end. After a timeout or EINTR this is still 0, and nothing is read.
        if (fds[i].revents == 0)
            continue;
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // End of a pipe, or EIO from a pseudo-terminal whose other side is closed.
            close(*owners[i]);
            *owners[i] = -1;
        }
    }
    return true;
}

// The condition is tried before the first read, so output gathered by an earlier call counts.
bool ChildProcess::readUntil(
    const std::function<bool(const std::string &, const std::string &)> &condition) {
    while (!condition(outcome_.out, outcome_.err))
        if (!pumpOnce())
            return condition(outcome_.out, outcome_.err);
    return true;
}

bool ChildProcess::sendSignal(int signalNumber) const {
    return pid_ > 0 && kill(pid_, signalNumber) == 0;
}

// Returns true once the child has really stopped, which WUNTRACED makes waitpid() report. A child
// that ended first is reaped here, so its status is noted at once: finish() could not wait for it
// again.
bool ChildProcess::suspend() {
    if (pid_ <= 0)
        return false;
    kill(pid_, SIGSTOP);
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return false;
        }
    }
    if (WIFSTOPPED(status))
        return true;
    noteEnd(status);
    return false;
}

// An exit with code 3 gives `exitCode` 3 and `signal` 0; a death by SIGKILL gives -1 and 9. `pid_`
// is reset because the system may give a reaped child's number to another process.
void ChildProcess::noteEnd(int status) {
    pid_ = -1;
    outcome_.exited = WIFEXITED(status);
    outcome_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

Outcome ChildProcess::finish() {
    // The output is drained before the wait: a child blocked on a full pipe would never end.
    while (pumpOnce()) {
    }
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        noteEnd(status);
    }
    return outcome_;
}

} // namespace quolbex::test
