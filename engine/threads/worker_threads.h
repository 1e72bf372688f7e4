#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quolbex {

// The engine's worker queue: helper threads (helperThread) that take the work queued in a list
// their owner keeps under `mutex`, one piece at a time, and sleep while there is none. Used by
// the copies made ahead, the measuring pass's size look-ups and durable naming's flusher.
class WorkerThreads {
public:
    // Runs with `mutex` held: does the next piece of work, and may release the lock meanwhile
    // (holding it again on return); false, doing nothing, when none is queued.
    using DoNext = std::function<bool(std::unique_lock<std::mutex> &)>;

    // Starts `count` threads that call `doNext` until stop(), or as many of them as the system
    // gives (count() tells): every helper thread is an optimisation, and an owner left with
    // none does the work itself.
    WorkerThreads(std::mutex &mutex, unsigned count, DoNext doNext);
    // stop(), if it was not called.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    // Starts one more thread; false when the system refused it. Call it from the thread that
    // owns this object, which may hold `mutex` meanwhile.
    bool add();
    // How many threads there are.
    std::size_t count() const { return threads_.size(); }

    // Wake one sleeping thread, or all of them, for work queued since they slept.
    void wakeOne() { queued_.notify_one(); }
    void wakeAll() { queued_.notify_all(); }

    // Ends the threads once each has done the piece of work it is doing, leaving the queued
    // work alone, and waits for them. Call it without `mutex` held.
    void stop();

private:
    void run();

    std::mutex &mutex_;
    DoNext doNext_;
    std::condition_variable queued_; // wakes the threads: work is queued, or they are to stop
    bool stopping_ = false;          // under mutex_
    std::vector<std::thread> threads_;
};

// Waits on `changed` (with `lock` held on `lock`'s mutex) until `done()`; whenever it has waited
// `interval` without that, calls `idle()` with the lock released. Stops waiting when `idle()`
// returns false: false then, true once `done()`.
template <class Done, class Idle>
bool waitIdling(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                std::chrono::steady_clock::duration interval, Done done, Idle idle) {
    while (!changed.wait_for(lock, interval, done)) {
        lock.unlock();
        const bool goOn = idle();
        lock.lock();
        if (!goOn)
            return false;
    }
    return true;
}

} // namespace quolbex
