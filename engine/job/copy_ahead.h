#pragma once

#include "engine/fs/file_system.h"
#include "engine/threads/device_wait.h"
#include "engine/threads/work_queue.h"
#include "engine/threads/worker_threads.h"
#include "engine/walk/folder_walk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quolbex {

// Copies small files of the folders the walk has reached into unnamed temporaries on worker
// threads, ahead of the job. The job still decides and names every copy, in its own order and
// at its own moments; a copy made ahead only spares it the writing. A copy it does not use is
// dropped, and one that could not be made is made again by the job, which then meets and
// reports the failure itself. What a worker's look at a file found is the job's too: the job
// looks at a file itself only where no worker did, and where a copy was made, to tell whether
// it still holds the file as it is.
class CopyAhead {
public:
    // What the workers did for one file.
    struct MadeAhead {
        bool queued = false;                   // the file was queued (and is no longer)
        bool ready = false;                    // its task was done when the job came for it
        std::unique_ptr<fs::PendingCopy> copy; // the copy made, when one was
        std::optional<fs::FileInfo> looked;    // what a worker's look at the file found
    };

    // Files up to this size are copied ahead; larger ones are copied by the job, which reports
    // their progress as they go.
    static constexpr std::int64_t kMaxSize = 1 << 20;

    // Starts `workers` threads copying into `destination`, which must outlive this object.
    // Up to `maxWorkers` (when more) are started later, one at a time, while the source keeps
    // the copies waiting for its reads and the job waiting for the copies (see take()). The
    // copies hold at most `maxFiles` files open at once (two for each copy being made, one for
    // each made and not taken yet), at least three for each worker.
    // With more workers allowed than started, nothing is copied ahead until the job's own first
    // copies tell how the disk takes them (noteJobCopy); a count fixed by the caller (`maxWorkers`
    // not more than `workers`) copies ahead from the start.
    CopyAhead(const fs::Folder &destination, unsigned workers, unsigned maxWorkers = 0,
              std::size_t maxFiles = std::size_t(-1));
    ~CopyAhead();
    CopyAhead(const CopyAhead &) = delete;
    CopyAhead &operator=(const CopyAhead &) = delete;

    // How many workers run: fewer than asked for when the system refused threads; with none,
    // nothing is copied ahead.
    std::size_t workers() const { return workers_.count(); }

    // Before anything is submitted: the copies hash their sources' bytes, and are read back once
    // on the disk when `readBack` (fs::PendingCopy::hashSource).
    void hashSources(bool readBack) {
        hashing_ = true;
        readBack_ = readBack;
    }

    // On the job, after it made the small copy `copy` itself: until the disk is known, asks the
    // disk to start writing it and judges the disk by how long that call took (WriteStarts).
    // Nothing is copied ahead before then (room() is 0).
    void noteJobCopy(fs::PendingCopy &copy);
    // Whether small files are copied ahead now: not before the disk is known, nor once it was
    // found slow per request (room() is 0), when the job reads them itself.
    bool copiesAhead() const {
        return diskKnown_.load(std::memory_order_relaxed) &&
               !slowDisk_.load(std::memory_order_relaxed);
    }

    // How many more files may be queued now: the number of queued and unused copies is bounded.
    std::size_t room() const;
    // The most files queued at once.
    std::size_t capacity() const { return capacity_; }

    // Queues the file `file` of `folder`'s listing, known to the job as `index` (increasing from
    // one call to the next), to be copied when `minimum` admits its size and it holds at most
    // kMaxSize bytes. The workers start on what is queued at the next wake().
    void submit(std::size_t index, std::shared_ptr<const WalkedFolder> folder, std::size_t file,
                fs::MinimumSize minimum);
    // Wakes the workers for everything submitted since the last wake: one wake for a few files,
    // as waking a sleeping thread costs about as much as copying a small file.
    void wake();

    // What was done ahead for `index`, waiting while it is being done (and making queued copies
    // of later files meanwhile): the copy made, and what the look at the file found; neither
    // when not queued or not started yet. Everything queued before `index` is dropped.
    MadeAhead take(std::size_t index);
    // On the job, after a file taken that needed its copy (it qualified and was not in place;
    // `missed`: its task was not done when the job came for it): starts one more worker when
    // the last such takes show that the workers were behind while they waited for the source
    // rather than worked.
    void noteTake(bool missed);

    // Whether anything is queued or made and not taken: a copy that holds files, or will.
    bool holdsFiles() const {
        std::lock_guard lock(mutex_);
        return !tasks_.empty();
    }

    // Drops everything queued and every unused copy, waiting for copies in progress to end.
    void clear();

private:
    struct Task {
        std::size_t index = 0;
        std::shared_ptr<const WalkedFolder> folder; // held until the task is removed
        std::size_t file = 0;
        fs::MinimumSize minimum;
        std::atomic<WorkState> state{WorkState::Queued}; // under the lock, polled without it
        bool dropped = false; // no longer wanted: the worker discards it when done
        std::unique_ptr<fs::PendingCopy> copy;
        std::optional<fs::FileInfo> looked; // what the worker's look found, when it looked
        // Set by the worker once its look admits the file, before it copies it (polled).
        std::atomic<bool> copying{false};
    };

    // On a worker: makes the first queued copy; false when none is queued.
    bool runNext(std::unique_lock<std::mutex> &lock);
    // Makes the queued copy `task` (on a worker, or on the job while it waits), with `lock`
    // held around it. Only a worker's copies are timed: the job's processor time is the job's.
    void run(Task &task, std::unique_lock<std::mutex> &lock, bool onWorker);
    // Looks at `task`'s file (the look into `looked`) and copies it when its size qualifies;
    // null when it does not, or the copy could not be made (the job then copies the file).
    std::unique_ptr<fs::PendingCopy> makeCopy(Task &task, bool onWorker,
                                              std::optional<fs::FileInfo> &looked);
    // Removes `task` (by the job: neither queued nor running any more, or dropped).
    void erase(const Task *task);

    // The most files queued for `workers` threads, within the files they may hold open.
    std::size_t capacityFor(std::size_t workers) const;
    // On a worker, before it makes a copy: whether the disk is to start writing it as soon as
    // it is made, which pays while a processor is idle for it (writeEarly_), and not once the
    // disk was found slow.
    bool writesEarly() const;
    // Then, after it made `copy`: asks the disk to start writing it, and stops copying ahead
    // once the disk keeps these calls waiting (slowDisk_).
    void startWriting(fs::PendingCopy &copy);
    // Whether `workers` workers leave a processor idle for the kernel's writing.
    bool leavesProcessor(std::size_t workers) const { return processors_ >= workers + 2; }

    const fs::Folder &destination_;
    const std::size_t maxFiles_;
    bool hashing_ = false; // set before the first submit, read by the workers after it
    bool readBack_ = false;
    const unsigned maxWorkers_;
    // More workers may still start: only then are the copies timed (read by the workers).
    std::atomic<bool> mayGrow_;
    // The processors the job may use.
    const unsigned processors_;
    // Whether the workers ask the disk to start writing each copy as soon as it is made (read
    // by the workers): while they leave a processor idle, as the writing's submission and its
    // interrupts take processor time of their own. Written by the job.
    std::atomic<bool> writeEarly_;
    // Set for good by a worker whose calls to start a copy's writing kept it waiting: the disk's
    // queue stays full, and the disk, not the processors, sets the job's pace. A disk slow per
    // request pays for each copy's own request, where the batch's flush sends a few large ones;
    // and copies made on several threads at once are placed apart on the disk, where the job's
    // own lie side by side. So nothing more is started early, nor copied ahead (room() is 0).
    std::atomic<bool> slowDisk_{false};
    // Set by the job once its own first copies' calls to start their writing were not found
    // slow (noteJobCopy): only then is anything copied ahead (room()), may more workers start
    // (noteTake), and do copies lie apart where they are started early. Copies made on other
    // threads before a disk slow per request is found so lie apart on it, and the batch's flush
    // then writes them and the job's own in more requests. Until then every copy has its space
    // set aside (fs::Folder::placeCopiesTogether).
    std::atomic<bool> diskKnown_{false};
    WriteStarts jobStarts_;  // the job's own calls, until diskKnown_ or slowDisk_
    std::size_t capacity_;   // changed by the job alone
    std::size_t takes_ = 0;  // by the job, since the last look
    std::size_t misses_ = 0; // of them, the copies that were not ready
    DeviceWait copiesWait_;  // the workers' copies told since the last look
    mutable std::mutex mutex_;
    WorkQueue<Task> tasks_;   // queued, oldest first; wakes the job as each is done
    std::size_t unwoken_ = 0; // submitted since the last wake
    WorkerThreads workers_;   // last: its threads use everything above
};

} // namespace quolbex
