#include "helper_thread.h"

#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#endif

namespace quolbex {

std::thread helperThread(std::function<void()> body) {
#if defined(__unix__) || defined(__APPLE__)
    // The new thread starts with the mask of the thread that makes it: blocked here, the
    // signals are never delivered to it, not even before its first instruction.
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        sigdelset(&blocked, fault);
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &blocked, &saved);
    struct Restore {
        const sigset_t &saved;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    } restore{saved};
#endif
    return std::thread(std::move(body));
}

} // namespace quolbex
