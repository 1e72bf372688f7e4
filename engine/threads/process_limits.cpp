/*
 * Asks the operating system what this process may use and has used, choosing the system calls at
 * compile time. Only raiseOpenFileLimit changes anything; the other functions just read, and each
 * has a fallback for when the system gives no answer.
 */
#include "engine/threads/process_limits.h"

#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <time.h>
#endif
#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace quolbex {

#if defined(__unix__) || defined(__APPLE__)

bool raiseOpenFileLimit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == limit.rlim_max)
        return true;
    // Neither program calls select(), whose descriptor sets end at 1024, so every descriptor
    // number the kernel allows is usable.
    limit.rlim_cur = limit.rlim_max;
    // Raising the soft limit up to the hard one needs no privilege; rlim_max goes back unchanged.
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

#else

// Windows sets no per-process limit of this kind on file handles.
bool raiseOpenFileLimit() noexcept {
    return true;
}

#endif

unsigned usableProcessors() noexcept {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Pid 0 means the calling thread. The call fails if the kernel's mask is larger than
    // cpu_set_t, and the count below is used instead.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit, so 1011 goes to 1010, 1000, 0: three processors.
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
#endif
    // The library may return 0 when it can't tell, hence the floor of 1.
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

std::optional<std::chrono::nanoseconds> threadProcessorTime() noexcept {
#if defined(_WIN32)
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) {
        // The high half is widened before the shift, which would overflow 32 bits. Kernel 30000
        // plus user 20000 ticks give 5,000,000 ns.
        const auto ticks = [](const FILETIME &time) {
            return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                   time.dwLowDateTime;
        };
        // In units of 100 ns.
        return std::chrono::nanoseconds(
            static_cast<long long>((ticks(kernel) + ticks(user)) * 100));
    }
#elif defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now{};
    // This clock stands still while the thread sleeps or waits.
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
    return std::nullopt;
}

} // namespace quolbex
