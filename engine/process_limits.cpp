#include "process_limits.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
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

} // namespace quolbex
