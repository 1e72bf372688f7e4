/*
 * Each thread holds the owner's mutex except while it sleeps or `doNext_` releases it, and sleeps
 * only when `doNext_` finds nothing to do.
 */
#include "worker_threads.h"

#include "helper_thread.h"

#include <utility>

namespace quolbex {

WorkerThreads::WorkerThreads(std::mutex &mutex, unsigned count, DoNext doNext)
    : mutex_(mutex), doNext_(std::move(doNext)) {
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        threads_.push_back(helperThread([this] { run(); }));
}

void WorkerThreads::add() {
    threads_.push_back(helperThread([this] { run(); }));
}

WorkerThreads::~WorkerThreads() {
    stop();
}

void WorkerThreads::stop() {
    {
        // Set under the mutex, so that no thread misses the wake between its look at `stopping_`
        // and its wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    // A second stop() finds no thread left to join.
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
}

void WorkerThreads::run() {
    std::unique_lock lock(mutex_);
    // Looked at again after every wake, spurious ones too.
    while (!stopping_) {
        if (!doNext_(lock))
            queued_.wait(lock);
    }
}

} // namespace quolbex
