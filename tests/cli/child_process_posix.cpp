/*
 * Starts the program with fork and exec and gathers its stdout and stderr in one thread with poll.
 * The constructor leaves the test holding just the reading ends, and each pumping round appends
 * what has arrived to the stored outcome. readUntil() stops pumping as soon as its condition
 * holds, while finish() pumps to the end of both streams and then reaps the child. One deadline,
 * set at construction, bounds all the pumping.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QUOLBEX_CLI_PATH
#error "QUOLBEX_CLI_PATH must name the quolbex-cli binary"
#endif

namespace quolbex::test {

namespace {

constexpr long long kDeadlineMs = 30'000;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs only in the forked child. Once descriptor 2 is redirected, the message arrives in the
// test's captured stderr. _exit() skips the exit handlers and stdio buffers copied from the test
// runner, which would otherwise run or be flushed twice.
[[noreturn]] void childFails(const char *what) {
    std::string text =
        std::string("child set-up failed: ") + what + ": " + std::strerror(errno) + "\n";
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
    _exit(127);
}

} // namespace

// A descriptor of -1 is closed or was never opened; a pid_ of -1 means there is no child left to
// signal or reap.
struct ChildProcess::Impl {
    bool pumpOnce(); // false when nothing more can come
    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    Outcome outcome_;
    long long deadlineMs_ = 0;
};

ChildProcess::ChildProcess(const Spawn &spawn) : impl_(std::make_unique<Impl>()) {
    impl_->deadlineMs_ = nowMs() + kDeadlineMs;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int master = -1;
    // Close-on-exec keeps the original descriptors out of the program; the dup2() copies on 0, 1
    // and 2 do not inherit the flag.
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

    std::vector<std::string> argv = {QUOLBEX_CLI_PATH};
    argv.insert(argv.end(), spawn.arguments.begin(), spawn.arguments.end());
    // These pointers refer into the strings of argv, so argv must not change before execv().
    std::vector<char *> argp;
    for (std::string &a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    impl_->pid_ = fork();
    if (impl_->pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    if (impl_->pid_ == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull < 0 || dup2(devNull, 0) < 0)
            childFails("stdin");
        // Opened before the chdir() below, so a relative stdoutFile is resolved against the test's
        // folder, not workingFolder.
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
        // The test runner may ignore or block signals; the program must start as from a shell.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argp[0], argp.data());
        childFails("exec");
    }
    // The parent must drop its writing ends, or its own copies would keep the pipes from ever
    // reading as ended.
    if (outPipe[1] >= 0)
        close(outPipe[1]);
    if (errPipe[1] >= 0)
        close(errPipe[1]);
    if (slave >= 0)
        close(slave);
    impl_->outFd_ = outPipe[0];
    impl_->errFd_ = master >= 0 ? master : errPipe[0];
}

ChildProcess::~ChildProcess() {
    if (impl_->pid_ > 0) {
        kill(impl_->pid_, SIGKILL);
        waitpid(impl_->pid_, nullptr, 0);
    }
    if (impl_->outFd_ >= 0)
        close(impl_->outFd_);
    if (impl_->errFd_ >= 0)
        close(impl_->errFd_);
}

// Does one round of poll and read. Open streams are packed to the front, so with stdout closed
// stderr sits at index 0; owners and sinks lead from an index back to the descriptor and text it
// belongs to.
bool ChildProcess::Impl::pumpOnce() {
    pollfd fds[2];
    nfds_t count = 0;
    int *owners[2];
    std::string *sinks[2];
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
        // pid_ is kept, so finish() still reaps the child and can report signal 9.
        kill(pid_, SIGKILL);
        for (nfds_t i = 0; i < count; ++i) {
            close(*owners[i]);
            *owners[i] = -1;
        }
        return false;
    }
    // A timeout or an interruption leaves every revents at 0; the round then returns true and the
    // next one checks the deadline again.
    int ready = poll(fds, count, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
        ADD_FAILURE() << "poll: " << std::strerror(errno);
        return false;
    }
    for (nfds_t i = 0; i < count; ++i) {
        // Any event counts, not just POLLIN: a hang-up is reported unasked, and read() must run to
        // find the end.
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

// The condition sees all output since the start and is tested before any reading. Once it holds
// nothing more is read, so a child that keeps writing can block on a full pipe.
bool ChildProcess::readUntil(
    const std::function<bool(const std::string &, const std::string &)> &condition) {
    const Outcome &outcome = impl_->outcome_;
    while (!condition(outcome.out, outcome.err))
        if (!impl_->pumpOnce())
            return condition(outcome.out, outcome.err);
    return true;
}

bool ChildProcess::sendSignal(int signalNumber) const {
    // The check on pid_ matters: kill() with -1 would signal every process the test may signal.
    return impl_->pid_ > 0 && kill(impl_->pid_, signalNumber) == 0;
}

Outcome ChildProcess::finish() {
    // Drained before waiting, because a child blocked on a full pipe would never exit.
    while (impl_->pumpOnce()) {
    }
    Impl &impl = *impl_;
    if (impl.pid_ > 0) {
        int status = 0;
        while (waitpid(impl.pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Keeps the destructor from killing a process that has since been given the same id.
        impl.pid_ = -1;
        // Exit code 2 gives exited true, exitCode 2, signal 0; death by SIGTERM gives false, -1,
        // 15.
        impl.outcome_.exited = WIFEXITED(status);
        impl.outcome_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        impl.outcome_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return impl.outcome_;
}

} // namespace quolbex::test
