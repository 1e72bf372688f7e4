#include "engine/threads/helper_thread.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#endif

namespace quolbex {

namespace {

std::atomic<unsigned long> g_refusals{0};
std::atomic<int> g_lastReason{0}; // a std::errc value
std::mutex g_refuseMutex;
std::function<bool()> g_refuse; // under g_refuseMutex

void countRefusal(std::errc reason) noexcept {
    g_lastReason.store(static_cast<int>(reason), std::memory_order_relaxed);
    g_refusals.fetch_add(1, std::memory_order_relaxed);
}

bool refusedByTest() {
    std::lock_guard lock(g_refuseMutex);
    return g_refuse && g_refuse();
}

} // namespace

std::optional<std::thread> helperThread(std::function<void()> body) noexcept {
    try {
        if (refusedByTest()) {
            countRefusal(std::errc::resource_unavailable_try_again);
            return std::nullopt;
        }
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
    } catch (const std::system_error &refused) {
        // EAGAIN: no more processes or threads for this user (RLIMIT_NPROC, a cgroup's
        // pids.max), or no memory for the stack (RLIMIT_AS).
        const std::error_condition reason = refused.code().default_error_condition();
        countRefusal(reason.category() == std::generic_category()
                         ? static_cast<std::errc>(reason.value())
                         : std::errc::resource_unavailable_try_again);
    } catch (const std::bad_alloc &) {
        countRefusal(std::errc::not_enough_memory);
    }
    return std::nullopt;
}

HelperRefusals helperThreadRefusals() noexcept {
    HelperRefusals refusals;
    refusals.count = g_refusals.load(std::memory_order_relaxed);
    refusals.lastReason =
        std::make_error_code(static_cast<std::errc>(g_lastReason.load(std::memory_order_relaxed)));
    return refusals;
}

void refuseHelperThreads(std::function<bool()> refuse) {
    std::lock_guard lock(g_refuseMutex);
    g_refuse = std::move(refuse);
}

} // namespace quolbex
