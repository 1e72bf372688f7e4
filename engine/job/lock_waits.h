#pragma once

#include "engine/fs/file_system.h"

#include <atomic>
#include <functional>
#include <thread>

namespace quolbex {

class JobWindow;

// Waits for the destination's lock while another job holds it, on the job's thread or the
// flusher's: a stop request ends them, and the job's thread tells the window when a wait begins
// or ends. Made on the job's thread.
class LockWaits final : public fs::LockWaiter {
public:
    // Tells `window` of the waits; `stopRequested` says whether the job was asked to stop (read
    // on either thread). Both must outlive this object.
    LockWaits(JobWindow &window, std::function<bool()> stopRequested)
        : window_(window), stopRequested_(std::move(stopRequested)) {}

    void waitStarted() override { waiting_.fetch_add(1, std::memory_order_relaxed); }
    // On the job's thread the window stays alive meanwhile: its Exit and a Ctrl-C end the wait.
    bool keepWaiting() override;
    void waitEnded() override;

    // On the job's thread: tells the window when a wait began or ended since it was last told.
    // Returns whether a wait is under way now.
    bool show();
    // Whether the window was told of any wait.
    bool anyShown() const { return anyShown_; }

private:
    JobWindow &window_;
    std::function<bool()> stopRequested_;
    const std::thread::id jobThread_ = std::this_thread::get_id();
    std::atomic<int> waiting_{0}; // threads waiting now
    bool shown_ = false;          // the window was told of a wait, and not yet of its end
    bool anyShown_ = false;
};

} // namespace quolbex
