#pragma once

#include <functional>
#include <thread>

namespace quolbex {

// Starts a thread of the engine's own (a worker, a flusher) that takes none of the process's
// asynchronous signals (SIGINT, SIGTERM, SIGHUP ...): they reach the program's own threads,
// where its handlers expect to run, and in the order they were sent. Faults the thread causes
// itself (SIGSEGV and the like) still reach it.
std::thread helperThread(std::function<void()> body);

} // namespace quolbex
