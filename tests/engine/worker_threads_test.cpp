// The worker queue under the copies made ahead, the size look-ups and the flusher: every piece
// queued is done once, by one thread, however the wakes fall; stop() ends the threads without
// doing what is still queued.

#include "engine/threads/worker_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace quolbex::test {
namespace {

using namespace std::chrono_literals;

// A queue of numbers that WorkerThreads' threads take from, counting what each piece got.
struct CountingQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> queued;
    std::vector<int> doneTimes;
    int done = 0;
    int emptyLooks = 0; // how often a thread found nothing to do

    explicit CountingQueue(int pieces) : doneTimes(static_cast<std::size_t>(pieces), 0) {}

    bool doNext(std::unique_lock<std::mutex> &lock) {
        if (queued.empty()) {
            ++emptyLooks;
            changed.notify_all();
            return false;
        }
        const int piece = queued.front();
        queued.pop_front();
        lock.unlock(); // the work itself runs without the lock, as the engine's does
        std::this_thread::yield();
        lock.lock();
        ++doneTimes[static_cast<std::size_t>(piece)];
        ++done;
        changed.notify_all();
        return true;
    }
};

TEST(WorkerThreadsTest, EveryQueuedPieceIsDoneOnceWhateverTheWakes) {
    constexpr int kPieces = 3000;
    CountingQueue queue(kPieces);
    WorkerThreads workers(queue.mutex, 4,
                          [&](std::unique_lock<std::mutex> &lock) { return queue.doNext(lock); });
    for (int first = 0; first < kPieces; first += 100) {
        {
            std::lock_guard lock(queue.mutex);
            for (int piece = first; piece < first + 100; ++piece)
                queue.queued.push_back(piece);
        }
        // Bursts woken one way or the other, as the engine's callers do.
        if ((first / 100) % 2 == 0)
            workers.wakeOne();
        else
            workers.wakeAll();
    }
    {
        std::unique_lock lock(queue.mutex);
        ASSERT_TRUE(queue.changed.wait_for(lock, 120s, [&] { return queue.done == kPieces; }))
            << "queued work was left undone by sleeping threads: " << queue.done << " of "
            << kPieces;
    }
    workers.stop();
    for (int piece = 0; piece < kPieces; ++piece)
        EXPECT_EQ(queue.doneTimes[static_cast<std::size_t>(piece)], 1) << "piece " << piece;
}

TEST(WorkerThreadsTest, StopLeavesWhatIsStillQueued) {
    constexpr unsigned kThreads = 3;
    CountingQueue queue(10);
    WorkerThreads workers(queue.mutex, kThreads,
                          [&](std::unique_lock<std::mutex> &lock) { return queue.doNext(lock); });
    std::unique_lock lock(queue.mutex);
    // Every thread has looked, found nothing, and sleeps (it holds the lock until it does).
    ASSERT_TRUE(queue.changed.wait_for(
        lock, 60s, [&] { return queue.emptyLooks >= static_cast<int>(kThreads); }));
    for (int piece = 0; piece < 10; ++piece)
        queue.queued.push_back(piece);
    lock.unlock();
    workers.stop(); // no wake was given: the threads end without taking the pieces
    lock.lock();
    EXPECT_EQ(queue.done, 0);
    EXPECT_EQ(queue.queued.size(), 10u);
}

} // namespace
} // namespace quolbex::test
