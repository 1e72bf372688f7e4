#pragma once

#include "engine/threads/worker_threads.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace quolbex {

// Lists, on threads of its own, the folders a walk is about to enter, so that their entries
// are in the system's cache when the walk comes to them. Where listing a folder waits for the
// device (a cold card, a network share), the walk's folders are then read several at a time
// rather than one after another. What these threads read is thrown away: the walk lists every
// folder itself, and nothing it sees depends on them.
class ListingsAhead {
public:
    explicit ListingsAhead(unsigned threads);
    ~ListingsAhead();
    ListingsAhead(const ListingsAhead &) = delete;
    ListingsAhead &operator=(const ListingsAhead &) = delete;

    // How many threads list: fewer than asked for when the system refused threads.
    std::size_t threads() const { return threads_.count(); }

    // The subfolders (full paths, in the walk's order) of the folder the walk has just listed:
    // the walk enters them before anything queued earlier, so they go first. The most recent
    // kMaxQueued are kept.
    void queue(std::vector<std::string> folders);

    static constexpr std::size_t kMaxQueued = 256;

private:
    bool listNext(std::unique_lock<std::mutex> &lock);

    std::mutex mutex_;
    std::deque<std::string> queued_; // the next first
    WorkerThreads threads_;          // last: its threads use everything above
};

} // namespace quolbex
