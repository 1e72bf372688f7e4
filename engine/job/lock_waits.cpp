/*
 * Counts waiting threads in an atomic; keepWaiting and waitEnded turn to the window only on the
 * job's thread.
 */
#include "engine/job/lock_waits.h"

#include "engine/job_window.h"

namespace quolbex {

bool LockWaits::keepWaiting() {
    if (std::this_thread::get_id() == jobThread_) {
        (void)show();
        window_.yield();
    }
    return !stopRequested_();
}

void LockWaits::waitEnded() {
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    if (std::this_thread::get_id() == jobThread_)
        (void)show();
}

bool LockWaits::show() {
    const bool waiting = waiting_.load(std::memory_order_relaxed) > 0;
    // With two threads waiting, the end of one leaves the count at 1, so nothing is told.
    if (waiting != shown_) {
        shown_ = waiting;
        anyShown_ |= waiting;
        window_.waitingForOtherJob(waiting);
    }
    return waiting;
}

} // namespace quolbex
