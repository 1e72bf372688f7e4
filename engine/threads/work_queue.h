#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace quolbex {

// Where a piece of queued work is: waiting for a thread, being done by one, or done.
enum class WorkState { Queued, Running, Done };

// The work an owner queues for its WorkerThreads, with the state of each piece: in the order
// queued, each Queued, then Running on one thread (a worker's, or the owner's while it waits),
// then Done, until the owner takes it off. `Item` has a member `std::atomic<WorkState> state`
// (Queued when made), written under the owner's mutex and readable without it. Every call below
// is made with that mutex held (`lock` holds it where one is passed). The waiters wait on a
// `Wakeup` (a std::condition_variable; a test's own can look at the queue as it is signalled).
template <typename Item, typename Wakeup = std::condition_variable> class WorkQueue {
public:
    using Items = std::deque<std::unique_ptr<Item>>;

    // The pieces, oldest first, for the owner to look through and remove (remove one only when
    // it is not Running: its thread still uses it).
    Items &items() { return items_; }
    const Items &items() const { return items_; }

    void push(std::unique_ptr<Item> item) { items_.push_back(std::move(item)); }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

    // Whether the oldest piece is Done; takes it off the queue.
    bool frontDone() const { return !items_.empty() && items_.front()->state == WorkState::Done; }
    std::unique_ptr<Item> popFront() {
        std::unique_ptr<Item> item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // The oldest (or the newest) Queued piece; nullptr when none is.
    Item *firstQueued() const {
        const auto it = std::find_if(items_.begin(), items_.end(), isQueued);
        return it == items_.end() ? nullptr : it->get();
    }
    Item *lastQueued() const {
        const auto it = std::find_if(items_.rbegin(), items_.rend(), isQueued);
        return it == items_.rend() ? nullptr : it->get();
    }

    // A thread takes the Queued `item`: it is Running from now on.
    static void start(Item &item) { item.state.store(WorkState::Running); }
    // The thread that started `item` is done with it: Done, taken off the queue as well when
    // `remove` (nobody wants it any more), and only then every waiter is woken, so that none
    // wakes to find it Running, or still queued when it is to go.
    void finish(Item &item, bool remove = false) {
        item.state.store(WorkState::Done, std::memory_order_release);
        if (remove) {
            const auto it = std::find_if(items_.begin(), items_.end(),
                                         [&item](const auto &each) { return each.get() == &item; });
            if (it != items_.end())
                items_.erase(it);
        }
        finished_.notify_all();
    }

    // Waits until `item` is Done.
    void waitDone(std::unique_lock<std::mutex> &lock, const Item &item) {
        finished_.wait(lock, [&item] { return item.state == WorkState::Done; });
    }
    // Waits until no piece is left (the threads remove theirs as they finish them).
    void waitEmpty(std::unique_lock<std::mutex> &lock) {
        finished_.wait(lock, [this] { return items_.empty(); });
    }
    // For a wait of the owner's own (waitIdling): woken whenever a piece is finished.
    Wakeup &finished() { return finished_; }

private:
    static bool isQueued(const std::unique_ptr<Item> &item) {
        return item->state == WorkState::Queued;
    }

    Items items_;
    Wakeup finished_;
};

} // namespace quolbex
