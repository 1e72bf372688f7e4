#pragma once

#include <functional>
#include <optional>
#include <system_error>
#include <thread>

namespace quolbex {

// Starts a thread of the engine's own (a worker, a flusher) that takes none of the process's
// asynchronous signals (SIGINT, SIGTERM, SIGHUP ...): they reach the program's own threads,
// where its handlers expect to run, and in the order they were sent. Faults the thread causes
// itself (SIGSEGV and the like) still reach it.
//
// Every such thread only speeds a job up: empty, throwing nothing, when the system refuses
// one (a limit on processes or threads, too little memory for its stack). The caller then does
// without it. Each refusal is counted (helperThreadRefusals).
std::optional<std::thread> helperThread(std::function<void()> body) noexcept;

// Refusals of helperThread since the process started, and the system's reason for the last.
struct HelperRefusals {
    unsigned long count = 0;
    std::error_code lastReason;
};
HelperRefusals helperThreadRefusals() noexcept;

// For tests: `refuse` is asked before each helper thread starts, from the thread that starts
// it; when it returns true, that start fails as the system would refuse it (EAGAIN). Empty:
// none is refused. Set it only while no job runs.
void refuseHelperThreads(std::function<bool()> refuse);

} // namespace quolbex
