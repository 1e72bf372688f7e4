#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quolbex::test {

// How the program under test is started.
struct Spawn {
    std::vector<std::string> arguments; // after the program name, UTF-8
    std::string workingFolder;          // empty: the test's own
    bool stderrOnTerminal = false;      // stderr is a pseudo-terminal instead of a pipe (POSIX)
    std::string stdoutFile;             // stdout goes to this file instead of a pipe
    int stderrPipeSize = 0;             // when > 0, the stderr pipe's capacity in bytes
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
    // Sends the signal. On Windows SIGINT is Ctrl-C and SIGBREAK Ctrl-Break, pressed on the
    // console this process shares with the child (the test itself ignores them); false when
    // that cannot be done, as without a console.
    bool sendSignal(int signalNumber) const;
    // Reads everything that is left, waits for the child and returns what it did.
    Outcome finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs the program to its end.
Outcome runCli(const Spawn &spawn);
Outcome runCli(const std::vector<std::string> &arguments);

} // namespace quolbex::test
