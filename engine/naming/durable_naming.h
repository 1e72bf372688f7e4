#pragma once

#include "engine/fs/file_system.h"
#include "engine/job/batch_limits.h"
#include "engine/naming/copy_candidate.h"
#include "engine/threads/worker_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quolbex {

// Copies that got their names, and their bytes.
struct NamedCopies {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// Gives copies their names only once their data is on the disk, so that a power cut never
// leaves a name on a copy whose data is not there. The copies wait as temporaries, in the
// job's order, in batches that close by bytes, by age and by count. A thread flushes each
// closed batch (one folder flush where that covers the files' data, otherwise each file of it)
// while the job copies the next, then gives each copy of it, in order, its name when no entry
// holds that name, and where each file was flushed, flushes the folder for those names. The
// job then reports the copies of the flushed batches in the order it
// handed them over, and names those whose name was taken by its own rules. A name is known to
// be on the disk only once a folder flush that began after it was given has succeeded: copies
// are counted as kept, and told (Kept), only then, in the order they were handed over. Copies
// to be read back (fs::PendingCopy::hashSource) are read back by the flusher after their batch's
// flush, before they are named, while the job copies on. Everything but the flush, the read-backs
// and those names runs on the job's thread, inside the calls below; where the system gives no
// thread for the flusher, the job's thread flushes each batch as it closes. A file waiting to be
// named holds its source's folder open (CopyCandidate) until it is named: the waiting files hold
// at most one batch's count of folders.
class DurableNaming {
public:
    // Names one waiting copy, or reports it as failed when its flush or its naming failed.
    // True when the file holds its name now: a copy named by the flusher or by this call, whose
    // name has yet to reach the disk, or a file that was in place already; false for a failure.
    using Name = std::function<bool(CopyCandidate &)>;
    // Tells of a file whose name is known to be on the disk, in the order the files were added:
    // a copy once the folder flush after its naming has succeeded, a file in place in its turn.
    using Kept = std::function<void(const CopyCandidate &)>;
    // Called every few milliseconds while the job waits for a flush.
    using Idle = std::function<void()>;

    // Names copies written into `destination`, which must outlive this object.
    DurableNaming(const fs::Folder &destination, const BatchLimits &limits, Name name, Kept kept,
                  Idle idle);
    // Drops the copies still waiting: their temporaries go, none of them gets a name.
    ~DurableNaming();
    DurableNaming(const DurableNaming &) = delete;
    DurableNaming &operator=(const DurableNaming &) = delete;

    // Takes a file the job is done with. It is named and reported after every file taken before
    // it, and, when it has a copy, once that copy's data is on the disk.
    void add(CopyCandidate waiting);

    // Between two files: names what is flushed, closes the open batch when it is due, and waits
    // for a flush while the waiting copies hold as many files open as they may (two batches'
    // count), or the waiting files as many source folders (one batch's count).
    void poll();

    // Closes the open batch when it is due. Names nothing, so it may run while a copy is being
    // written.
    void closeIfDue();

    // The copies are read back once their batch is flushed (before the first add()).
    void setReadBack(bool readBack) { readBack_ = readBack; }

    // Whether a waiting copy is to get the name `target`.
    bool holds(const std::string &target) const { return targets_.count(target) != 0; }

    // After the system refused to open one more file (`error`): flushes and names every waiting
    // copy, which closes the files and folders they hold. False when `error` says something else
    // or nothing waits that holds one.
    bool makeRoom(const fs::Error &error);

    // Flushes and names everything that waits, waiting as long as that takes.
    void finish();

    // After finish(): flushes the destination's file system once more, which puts the names
    // given so far on the disk, and returns how that flush went, or the first failure of a
    // flush made before it only for names (after a batch's names, where files are flushed
    // one by one).
    fs::Outcome flushNames();

    // Whether files named since the last folder flush began wait to be told: their names need
    // one more.
    bool hasUnflushedNames() const { return !settling_.empty(); }

    // The files whose names are known to be on the disk: copies whose names a flush has put
    // there since, and the files in place.
    const NamedCopies &kept() const { return kept_; }
    // The named copies whose names may not be on the disk: the first flush after they were
    // given failed. Files named since the last flush are in neither count.
    const NamedCopies &notKnownKept() const { return notKnownKept_; }

    // Removes the named temporaries of the waiting copies, for a program that ends at once
    // (unnamed ones vanish with it). Nothing else may be called after.
    void discardTemporaries() noexcept;

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        CopyCandidate waiting;
        std::uint64_t batch = 0; // the batch its copy is flushed with
        bool hasCopy = false;
        bool holdsFile = false;
        std::string temporaryPath; // of a named temporary
    };
    struct Batch {
        std::uint64_t number = 0;
        std::vector<CopyCandidate *> copies;
    };
    // A file that holds its name, waiting for the flush that keeps it.
    struct Settling {
        CopyCandidate waiting;
        std::uint64_t flush = 0; // the folder flush that puts its name on the disk; 0: in place
        bool lost = false;       // that flush failed
    };

    void close();
    void flushClosed();
    void nameFlushed();
    void countName(CopyCandidate &waiting, bool inPlace);
    void settleNames();
    std::uint64_t askFolderFlush();
    void waitFor(std::uint64_t batch);
    // On the flusher: flushes the oldest closed batch and names its copies; false when none is
    // closed.
    bool flushNext(std::unique_lock<std::mutex> &lock);
    // Flushes `batch` (reading its copies back where they are read back) and names its copies
    // where their names are free, without the lock.
    void flushBatch(Batch &batch);
    // Names what it can; true when it gave any name.
    bool nameFree(const std::vector<CopyCandidate *> &copies);
    void checkBatch(std::size_t count, const std::function<void(std::size_t, std::size_t)> &check);
    fs::Outcome flushFolder();
    void namesFlushed(fs::Outcome outcome);

    const fs::Folder &destination_;
    const bool coversFiles_; // one folder flush puts every file's data on the disk
    bool readBack_ = false;  // the copies are read back (setReadBack)
    const std::int64_t maxBytes_;
    const Clock::duration maxAge_;
    const std::size_t maxFiles_;
    Name name_;
    Kept keptCallback_;
    Idle idle_;

    // The job's thread alone uses these.
    std::deque<Entry> entries_;                            // in the order they were added
    std::unordered_map<std::string, std::size_t> targets_; // waiting copies per target name
    std::uint64_t openBatch_ = 1;                          // the batch that is filling
    std::vector<CopyCandidate *> openCopies_;              // its copies
    std::int64_t openBytes_ = 0;                           // their bytes
    Clock::time_point openedAt_;                           // when its first copy came
    std::size_t heldFiles_ = 0;                            // files the waiting copies hold open
    std::size_t heldFolders_ = 0; // source folders the waiting files hold open
    // Files that hold their names, in the order they were added, until their flush has ended.
    std::deque<Settling> settling_;
    std::uint64_t askedFlush_ = 0; // the last batch made for a folder flush alone
    NamedCopies kept_;
    NamedCopies notKnownKept_;

    // Shared with the flusher thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable flushed_; // wakes the job: a batch is flushed
    std::deque<Batch> closedBatches_; // closed, not flushed yet, oldest first
    std::uint64_t flushedBatch_ = 0;  // every batch up to this one is flushed
    // Folder flushes, counted from 1: the last one begun, the last one ended, and those that
    // failed. Only the flusher thread changes them.
    std::uint64_t folderFlushesBegun_ = 0;
    std::uint64_t folderFlushesEnded_ = 0;
    std::set<std::uint64_t> failedFolderFlushes_;
    fs::Outcome namesFlushed_; // how the flushes for names went: the first failure
    bool outOfMemory_ = false; // the flusher had no memory for a batch
    WorkerThreads flusher_;    // last: its thread uses everything above
};

} // namespace quolbex
