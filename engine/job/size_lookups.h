#pragma once

#include "engine/fs/file_system.h"
#include "engine/walk/folder_walk.h"
#include "engine/threads/work_queue.h"
#include "engine/threads/worker_threads.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quolbex {

// Looks up the sizes of the measuring pass's files on helper threads while the job's thread goes
// on walking. The job hands over the files of each folder in batches; the results come back in
// the order the batches were handed over, so that the job adds the sizes and reports the
// failures in the order of its walk.
class SizeLookups {
public:
    struct Failure {
        std::string path;
        fs::Error error;
    };
    struct Result {
        std::int64_t bytes = 0; // the sizes the minimum admitted, held at the largest value
        std::vector<Failure> failures;
        bool outOfMemory = false; // the system had no memory to measure all of the batch
    };
    using Collect = std::function<void(Result &)>;

    // Files per batch: a large folder is shared among the helpers.
    static constexpr std::size_t kBatchFiles = 256;
    // Batches handed over and not yet collected, at most: memory stays flat on any tree.
    static constexpr std::size_t kMaxBatches = 64;

    // `collect` takes the results, on the job's thread, from the calls below. Each batch holds
    // its folder open until it is measured: at most `maxBatches` (1 to kMaxBatches) wait.
    SizeLookups(unsigned helpers, Collect collect, std::size_t maxBatches = kMaxBatches);
    ~SizeLookups();
    SizeLookups(const SizeLookups &) = delete;
    SizeLookups &operator=(const SizeLookups &) = delete;

    // How many helpers run: fewer than asked for when the system refused threads; with none,
    // nothing would be measured, and the job measures its files itself.
    std::size_t helpers() const { return helpers_.count(); }

    // Queues the file `file` of `folder`'s listing, to be measured against `minimum`. All files
    // queued between two calls of handOver() must be of one folder.
    void add(const std::shared_ptr<const WalkedFolder> &folder, std::size_t file,
             fs::MinimumSize minimum);
    // Hands the files queued since the last call over to the helpers, who are woken once a
    // batch's worth has come; while maxBatches wait to be collected, collects the first one,
    // waiting for it.
    void handOver();
    // Whether any batch is handed over or filling: its folder is held open until collected.
    bool pending() {
        std::lock_guard lock(mutex_);
        return filling_ || !batches_.empty();
    }
    // Collects each finished batch at the front, in order, without waiting.
    void collectFinished();
    // Collects every batch in order, waiting for each; `keepAlive` is called while it waits, and
    // a false from it abandons the rest. False when abandoned.
    bool collectAll(const std::function<bool()> &keepAlive);

private:
    struct Batch {
        std::shared_ptr<const WalkedFolder> folder; // let go of once measured
        std::vector<std::size_t> files;             // in its listing
        std::vector<fs::MinimumSize> minimums;
        std::atomic<WorkState> state{WorkState::Queued};
        Result result;
    };

    // On a helper: measures the first queued batch; false when none is queued.
    bool measureNext(std::unique_lock<std::mutex> &lock);
    static void measure(Batch &batch);
    bool takeFinished(std::unique_ptr<Batch> &batch);
    // Wakes the helpers for the batches handed over since they were last woken.
    void wake(std::unique_lock<std::mutex> &lock);

    Collect collect_;
    const std::size_t maxBatches_;
    std::unique_ptr<Batch> filling_;
    std::mutex mutex_;
    WorkQueue<Batch> batches_; // handed over, oldest first; wakes the job as each is done
    std::size_t unwoken_ = 0; // files handed over since the helpers were last woken
    WorkerThreads helpers_;   // last: its threads use everything above
};

} // namespace quolbex
