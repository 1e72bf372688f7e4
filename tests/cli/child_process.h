#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quolbex::test {

// How the program under test is started.
struct Spawn {
    std::vector<std::string> arguments; // after the program name, UTF-8
    std::string workingFolder;          // empty: the test's own
    bool stderrOnTerminal = false;      // stderr is a pseudo-terminal instead of a pipe (POSIX)
    std::string stdoutFile;             // stdout goes to this file instead of a pipe
    int stderrPipeSize = 0;             // when > 0, the stderr pipe's capacity in bytes
    bool stdoutReaderGone = false;      // the test closes its end of the stdout pipe at once
    bool stderrReaderGone = false;      // the same for stderr
    // Runs the program in a mount namespace of its own with /proc hidden under an empty file
    // system, so that it cannot name unnamed temporaries through /proc/self/fd. Only what
    // sanitizer builds need of the program's own entries is put back. Needs root (see
    // procCannotBeHidden()).
    bool hideProc = false;
    unsigned long openFileLimit = 0; // when > 0, the soft limit on open files the program gets
    // Limits the program runs under, each set as `ulimit` sets it, soft and hard alike (POSIX):
    // RLIMIT_NOFILE, RLIMIT_NPROC, RLIMIT_AS ...
    std::vector<std::pair<int, unsigned long>> limits;
    // When not 0 and the test runs as root: the program gives up root for this user and group
    // id before it starts (root is not held to RLIMIT_NPROC). A number no other process uses.
    unsigned runAsId = 0;
    // The program to run in place of the quolbex-cli that was built (a copy of it elsewhere);
    // empty: that one (POSIX).
    std::string program;
};

struct Outcome {
    bool exited = false; // ended by exit(); otherwise killed by a signal (never on Windows)
    int exitCode = -1;   // valid when exited; on Windows the whole 32-bit exit code
    int signal = 0;      // valid when not exited
    std::string out;     // everything written to stdout
    std::string err;     // everything written to stderr
};

// The quolbex-cli binary running as a child process, its output gathered as it comes. A child
// that runs longer than a generous deadline is killed and the test fails, so that a fault never
// hangs the suite.
class ChildProcess {
public:
    explicit ChildProcess(const Spawn &spawn);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Reads output until `condition` holds or both streams end; returns the condition's value.
    bool
    readUntil(const std::function<bool(const std::string &out, const std::string &err)> &condition);
    // Sends the signal; false when it cannot be sent. On Windows SIGINT is Ctrl-C and SIGBREAK
    // Ctrl-Break, pressed on the console this process shares with the child (the test itself
    // ignores them), which there must be.
    bool sendSignal(int signalNumber) const;
#ifndef _WIN32
    // Stops the child with SIGSTOP and returns once it is stopped; false when it ended instead.
    bool suspend();
    // Lets a suspended child go on.
    void resume() const {
        sendSignal(SIGCONT);
    }
    int pid() const {
        return pid_;
    }
#endif
    // Reads everything that is left, waits for the child and returns what it did.
    Outcome finish();

private:
#ifdef _WIN32
    struct Impl;
    std::unique_ptr<Impl> impl_;
#else
    bool pumpOnce(); // false when nothing more can come
    void noteEnd(int status);
    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    Outcome outcome_;
    long long deadlineMs_ = 0;
    std::string procStage_; // an empty folder the child mounts its own /proc on, when hidden
#endif
};

// Why /proc cannot be hidden in a mount namespace here, or empty when it can.
std::string procCannotBeHidden();

// Runs the program to its end.
Outcome runCli(const Spawn &spawn);
Outcome runCli(const std::vector<std::string> &arguments);

} // namespace quolbex::test
