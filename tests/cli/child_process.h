#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quolbex::test {

// How the program under test is started.
struct Spawn {
    std::vector<std::string> arguments; // after the program name
    std::string workingFolder;          // empty: the test's own
    bool stderrOnTerminal = false;      // stderr is a pseudo-terminal instead of a pipe
    std::string stdoutFile;             // stdout goes to this file instead of a pipe
    int stderrPipeSize = 0;             // when > 0, the stderr pipe's capacity in bytes
};

struct Outcome {
    bool exited = false; // ended by exit(); otherwise killed by a signal
    int exitCode = -1;   // valid when exited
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
    void sendSignal(int signalNumber) const;
    // Reads everything that is left, waits for the child and returns what it did.
    Outcome finish();

private:
    bool pumpOnce(); // false when nothing more can come
    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    Outcome outcome_;
    long long deadlineMs_ = 0;
};

// Runs the program to its end.
Outcome runCli(const Spawn &spawn);
Outcome runCli(const std::vector<std::string> &arguments);

} // namespace quolbex::test
