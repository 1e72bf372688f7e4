#include "process_limits.h"

#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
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
    // The call fails if the kernel's processor mask is larger than cpu_set_t; the count then comes
    // from hardware_concurrency() below.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // Windows may succeed and still report a mask of 0, when the process has threads in several
    // processor groups; that also goes to the fallback.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit, so the loop runs once per allowed processor: 1011,
        // 1010, 1000, 0 counts 3.
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
#endif
    const unsigned all = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the number is unknown.
    return all > 0 ? all : 1;
}

} // namespace quolbex
