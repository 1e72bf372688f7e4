// The queue with states under the copies made ahead and the size look-ups: threads take the
// oldest queued piece, the owner takes the oldest finished one in order, and a piece a worker
// finishes and removes (a copy nobody wants) still wakes an owner that waits for the queue to
// empty, and only once it is Done and gone.

#include "engine/threads/work_queue.h"
#include "engine/threads/worker_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quolbex::test {
namespace {

struct Piece {
    int number = 0;
    std::atomic<WorkState> state{WorkState::Queued};
    bool unwanted = false; // removed by its thread once done
    int doneBy = 0;        // how many threads did it
};

std::unique_ptr<Piece> piece(int number, bool unwanted = false) {
    auto made = std::make_unique<Piece>();
    made->number = number;
    made->unwanted = unwanted;
    return made;
}

// Which pieces the looks find, as the states stand: the first and last queued pass over running
// and done ones, and the front counts as done only when the oldest piece is.
TEST(WorkQueueTest, LooksPassOverPiecesThatAreNotQueued) {
    WorkQueue<Piece> queue;
    EXPECT_EQ(queue.firstQueued(), nullptr);
    EXPECT_FALSE(queue.frontDone());
    for (int i = 1; i <= 4; ++i)
        queue.push(piece(i));
    WorkQueue<Piece>::start(*queue.items()[0]);
    queue.finish(*queue.items()[3]);
    ASSERT_NE(queue.firstQueued(), nullptr);
    EXPECT_EQ(queue.firstQueued()->number, 2);
    ASSERT_NE(queue.lastQueued(), nullptr);
    EXPECT_EQ(queue.lastQueued()->number, 3);
    EXPECT_FALSE(queue.frontDone()) << "a later piece done is not the oldest";
    queue.finish(*queue.items()[0]);
    EXPECT_TRUE(queue.frontDone());
    EXPECT_EQ(queue.popFront()->number, 1);
    EXPECT_EQ(queue.size(), 3u);
    // A piece finished and removed by its thread leaves the queue.
    queue.finish(*queue.items()[0], true);
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.items()[0]->number, 3);
}

// Waits as a std::condition_variable does, and calls `signalled` as it wakes the waiters: what
// the queue holds then is what a waiter may find as it wakes.
struct WatchedWakeup {
    std::condition_variable wakeup;
    std::function<void()> signalled;
    template <typename Ready> void wait(std::unique_lock<std::mutex> &lock, Ready ready) {
        wakeup.wait(lock, ready);
    }
    void notify_all() {
        if (signalled)
            signalled();
        wakeup.notify_all();
    }
};

// A finished piece is Done, and off the queue when its thread removes it, before any waiter is
// woken: signalled first, an owner that waits for the piece or for the queue to empty could
// wake to find it Running, or still there, and wait on or take it again.
TEST(WorkQueueTest, WaitersAreWokenOnlyOnceTheFinishedPieceIsDoneAndGone) {
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "kept");
        WorkQueue<Piece, WatchedWakeup> queue;
        for (int i = 1; i <= 3; ++i)
            queue.push(piece(i));
        const Piece *finishing = queue.items()[1].get();
        int signals = 0;
        bool listed = false;
        WorkState state = WorkState::Queued;
        queue.finished().signalled = [&] {
            ++signals;
            listed = std::any_of(queue.items().begin(), queue.items().end(),
                                 [finishing](const auto &each) { return each.get() == finishing; });
            // A piece removed is gone by now: only a kept one may be looked at.
            if (listed)
                state = finishing->state.load();
        };
        WorkQueue<Piece, WatchedWakeup>::start(*queue.items()[1]);
        queue.finish(*queue.items()[1], remove);
        EXPECT_EQ(signals, 1);
        EXPECT_EQ(listed, !remove) << "the queue as a waiter finds it when woken";
        if (!remove) {
            EXPECT_EQ(state, WorkState::Done) << "a waiter woken finds the piece Done";
        }
        EXPECT_EQ(queue.size(), remove ? 2u : 3u);
    }
}

// Workers do every piece once; the owner collects the wanted ones in their order and waits for
// the unwanted ones, which the workers remove themselves, to be gone.
TEST(WorkQueueTest, EveryPieceIsDoneOnceAndTheOwnerWaitsForTheUnwantedToGo) {
    constexpr int kPieces = 400;
    std::mutex mutex;
    WorkQueue<Piece> queue;
    WorkerThreads workers(mutex, 3, [&queue](std::unique_lock<std::mutex> &lock) {
        Piece *next = queue.firstQueued();
        if (next == nullptr)
            return false;
        WorkQueue<Piece>::start(*next);
        lock.unlock();
        ++next->doneBy;
        lock.lock();
        queue.finish(*next, next->unwanted);
        return true;
    });
    ASSERT_GT(workers.count(), 0u);
    {
        std::lock_guard lock(mutex);
        for (int i = 0; i < kPieces; ++i)
            queue.push(piece(i, i % 2 == 1));
    }
    workers.wakeAll();
    std::vector<int> collected;
    std::unique_lock lock(mutex);
    while (!queue.empty()) {
        // An odd piece at the front goes by itself once done: the owner waits for it to go.
        queue.finished().wait(
            lock, [&queue] { return queue.empty() || !queue.items().front()->unwanted; });
        if (queue.empty())
            break;
        queue.waitDone(lock, *queue.items().front());
        const std::unique_ptr<Piece> done = queue.popFront();
        EXPECT_EQ(done->doneBy, 1) << done->number;
        collected.push_back(done->number);
    }
    queue.waitEmpty(lock);
    lock.unlock();
    workers.stop();
    ASSERT_EQ(collected.size(), static_cast<std::size_t>(kPieces / 2));
    for (std::size_t i = 0; i < collected.size(); ++i)
        EXPECT_EQ(collected[i], static_cast<int>(2 * i));
}

} // namespace
} // namespace quolbex::test
