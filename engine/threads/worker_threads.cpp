#include "engine/threads/worker_threads.h"

#include "engine/threads/helper_thread.h"

#include <new>
#include <optional>
#include <utility>

namespace quolbex {

WorkerThreads::WorkerThreads(std::mutex &mutex, unsigned count, DoNext doNext)
    : mutex_(mutex), doNext_(std::move(doNext)) {
    threads_.reserve(count);
    // A refused thread is not asked for again: the next would most likely be refused too.
    for (unsigned i = 0; i < count && add(); ++i) {
    }
}

bool WorkerThreads::add() {
    // Room first: a thread that started could not be let go of again.
    try {
        threads_.reserve(threads_.size() + 1);
    } catch (const std::bad_alloc &) {
        return false;
    }
    std::optional<std::thread> thread = helperThread([this] { run(); });
    if (!thread)
        return false;
    threads_.push_back(std::move(*thread));
    return true;
}

WorkerThreads::~WorkerThreads() {
    stop();
}

void WorkerThreads::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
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
