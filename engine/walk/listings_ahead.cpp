/*
 * Worker threads take folder paths from the front of a shared queue, then open and list each one
 * and drop the result. The queue is touched only while mutex_ is held.
 */
#include "engine/walk/listings_ahead.h"

#include "engine/fs/file_system.h"

#include <new>
#include <utility>

namespace quolbex {

ListingsAhead::ListingsAhead(unsigned threads)
    : threads_(mutex_, threads,
               [this](std::unique_lock<std::mutex> &lock) { return listNext(lock); }) {}

ListingsAhead::~ListingsAhead() {
    threads_.stop();
}

void ListingsAhead::queue(std::vector<std::string> folders) {
    if (folders.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        // Pushed in reverse to keep the given order at the front: A, B onto a queue of X gives A,
        // B, X.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            queued_.push_front(std::move(*it));
        if (queued_.size() > kMaxQueued)
            queued_.resize(kMaxQueued);
    }
    threads_.wakeAll();
}

bool ListingsAhead::listNext(std::unique_lock<std::mutex> &lock) {
    if (queued_.empty())
        return false;
    const std::string path = std::move(queued_.front());
    queued_.pop_front();
    // Released during the disk work, so that queue() and the other threads need not wait for it.
    lock.unlock();
    try {
        fs::Folder folder;
        fs::FolderListing listing;
        if (folder.open(path).done())
            (void)folder.list(listing);
    } catch (const std::bad_alloc &) {
        // Only a hint for the cache: the walk lists the folder itself.
    }
    lock.lock();
    return true;
}

} // namespace quolbex
