#pragma once

#include <chrono>
#include <optional>

namespace quolbex {

// Raises the process's soft limit on open files to its hard limit. A deep folder tree holds one
// descriptor per level while it is walked, and the common soft limit of 1024 is far below the
// hard one. Returns true when the soft limit now equals the hard limit, or when the platform has
// no such limit; false when it could not be read or raised (the limit is then left as it was).
// Programs call it once at start, before any thread is made.
bool raiseOpenFileLimit() noexcept;

// How many processors this process may run on: those of its affinity mask where the system keeps
// one (a container or `taskset` may allow fewer than the machine has), else all of them. At
// least 1.
unsigned usableProcessors() noexcept;

// The processor time the calling thread has used so far; empty where the system does not tell.
std::optional<std::chrono::nanoseconds> threadProcessorTime() noexcept;

} // namespace quolbex
