#include "engine/naming/durable_naming.h"

#include "engine/job/byte_sum.h"
#include "engine/naming/destination_names.h"
#include "engine/threads/descriptor_budget.h"
#include "engine/threads/room_for_files.h"
#include "engine/threads/worker_threads.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

namespace quolbex {

namespace {

// How often the job is given a chance to yield while it waits for a flush.
constexpr auto kIdleInterval = std::chrono::milliseconds(15);

std::size_t batchFiles(const BatchLimits &limits) {
    if (limits.files > 0)
        return limits.files;
    // Two batches may hold their files open at once; the walk and the copies made ahead need
    // the rest.
    return DescriptorBudget::forLimit(fs::backend().openFileLimit()).batchFiles;
}

} // namespace

DurableNaming::DurableNaming(const fs::Folder &destination, const BatchLimits &limits, Name name,
                             Kept kept, Idle idle)
    : destination_(destination), coversFiles_(destination.flushCoversFiles()),
      maxBytes_(limits.bytes), maxAge_(limits.age), maxFiles_(batchFiles(limits)),
      name_(std::move(name)), keptCallback_(std::move(kept)), idle_(std::move(idle)),
      flusher_(mutex_, 1, [this](std::unique_lock<std::mutex> &lock) { return flushNext(lock); }) {}

DurableNaming::~DurableNaming() {
    {
        std::lock_guard lock(mutex_);
        closedBatches_.clear();
    }
    flusher_.stop();
}

void DurableNaming::add(CopyCandidate waiting) {
    // The files of one folder come one after the other: its folder is counted once for them.
    const fs::Folder *folder = waiting.heldFolder();
    if (folder != nullptr && (entries_.empty() || entries_.back().waiting.heldFolder() != folder))
        ++heldFolders_;
    Entry &entry = entries_.emplace_back(Entry{std::move(waiting), openBatch_, false, false, {}});
    const fs::PendingCopy *copy = entry.waiting.copy.get();
    if (copy == nullptr)
        return;
    entry.hasCopy = true;
    entry.holdsFile = copy->holdsFile();
    if (!copy->temporaryName().empty())
        entry.temporaryPath = destination_.pathOf(copy->temporaryName());
    heldFiles_ += entry.holdsFile ? 1 : 0;
    ++targets_[entry.waiting.target];
    if (openCopies_.empty())
        openedAt_ = Clock::now();
    openCopies_.push_back(&entry.waiting);
    openBytes_ += entry.waiting.info.size;
}

void DurableNaming::poll() {
    nameFlushed();
    closeIfDue();
    while ((heldFiles_ >= 2 * maxFiles_ || heldFolders_ > maxFiles_) && !entries_.empty()) {
        // Waiting copies keep their files open until they are named, and waiting files their
        // source's folders: no more may wait until the oldest batch is flushed and named.
        close();
        waitFor(entries_.front().batch);
        nameFlushed();
    }
}

void DurableNaming::closeIfDue() {
    if (!openCopies_.empty() && (openBytes_ >= maxBytes_ || openCopies_.size() >= maxFiles_ ||
                                 Clock::now() - openedAt_ >= maxAge_))
        close();
}

bool DurableNaming::makeRoom(const fs::Error &error) {
    if (!isOutOfFiles(error.code) || (heldFiles_ == 0 && heldFolders_ == 0))
        return false;
    finish();
    return true;
}

void DurableNaming::finish() {
    close();
    if (!entries_.empty())
        waitFor(openBatch_ - 1);
    nameFlushed();
}

fs::Outcome DurableNaming::flushNames() {
    waitFor(askFolderFlush());
    settleNames();
    std::lock_guard lock(mutex_);
    return namesFlushed_;
}

// Closes the open batch and a batch without copies after it, for which the flusher only flushes
// the folder; returns that batch's number.
std::uint64_t DurableNaming::askFolderFlush() {
    close();
    const std::uint64_t batch = openBatch_++;
    {
        std::lock_guard lock(mutex_);
        closedBatches_.push_back(Batch{batch, {}});
    }
    flushClosed();
    return batch;
}

void DurableNaming::discardTemporaries() noexcept {
    for (const Entry &entry : entries_) {
        if (!entry.temporaryPath.empty())
            std::remove(entry.temporaryPath.c_str());
    }
}

void DurableNaming::close() {
    if (openCopies_.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        closedBatches_.push_back(Batch{openBatch_, std::move(openCopies_)});
    }
    flushClosed();
    ++openBatch_;
    openCopies_.clear();
    openBytes_ = 0;
}

// Gives the closed batches to the flusher thread, or, where the system gave none, flushes them
// on the job's thread now.
void DurableNaming::flushClosed() {
    if (flusher_.count() != 0) {
        flusher_.wakeOne();
        return;
    }
    std::unique_lock lock(mutex_);
    while (flushNext(lock)) {
    }
}

void DurableNaming::nameFlushed() {
    std::uint64_t flushed = 0;
    {
        std::lock_guard lock(mutex_);
        if (outOfMemory_)
            throw std::bad_alloc(); // met by the flusher: the job ends (CopyJob::run)
        flushed = flushedBatch_;
    }
    while (!entries_.empty()) {
        Entry &front = entries_.front();
        if (front.hasCopy && front.batch > flushed)
            break;
        CopyCandidate waiting = std::move(front.waiting);
        const bool inPlace = !front.hasCopy;
        if (front.hasCopy) {
            heldFiles_ -= front.holdsFile ? 1 : 0;
            const auto target = targets_.find(waiting.target);
            if (--target->second == 0)
                targets_.erase(target);
        }
        entries_.pop_front();
        // The last waiting file of its folder lets the folder go once named.
        if (waiting.heldFolder() != nullptr &&
            (entries_.empty() || entries_.front().waiting.heldFolder() != waiting.heldFolder()))
            --heldFolders_;
        if (name_(waiting))
            countName(waiting, inPlace);
    }
    settleNames();
    // Where the batches' flushes do not flush the folder, names wait for a flush of their own;
    // one is asked for now and then, so that what waits to be told stays within a few batches.
    if (settling_.size() >= 4 * maxFiles_ && askedFlush_ <= flushed)
        askedFlush_ = askFolderFlush();
}

// Notes a file that holds its name now, under the folder flush that will put the name on the
// disk (none for a file in place), to be counted and told in its turn.
void DurableNaming::countName(CopyCandidate &waiting, bool inPlace) {
    std::uint64_t flush = inPlace ? 0 : waiting.nameFlush;
    if (!inPlace && flush == 0) {
        // Named by the job just now: the next flush to begin covers it.
        std::lock_guard lock(mutex_);
        flush = folderFlushesBegun_ + 1;
    }
    // Only its names are needed from now on: the copy is placed, and closed, and nothing reads
    // the source any more.
    waiting.copy.reset();
    waiting.releaseFolder();
    settling_.push_back(Settling{std::move(waiting), flush, false});
}

// Counts the files at the front whose folder flush has ended, and tells those it kept. When it
// failed, the names may be lost, whatever later flushes say: a failure is reported only once.
// Files in place wait only for the files before them.
void DurableNaming::settleNames() {
    if (settling_.empty())
        return;
    std::size_t settled = 0;
    {
        std::lock_guard lock(mutex_);
        for (; settled < settling_.size(); ++settled) {
            Settling &file = settling_[settled];
            if (file.flush > folderFlushesEnded_)
                break;
            file.lost = file.flush != 0 && failedFolderFlushes_.count(file.flush) != 0;
        }
    }
    // Told without the lock: the flusher goes on meanwhile.
    for (; settled > 0; --settled) {
        const Settling file = std::move(settling_.front());
        settling_.pop_front();
        NamedCopies &count = file.lost ? notKnownKept_ : kept_;
        ++count.files;
        count.bytes = plus(count.bytes, file.waiting.info.size);
        if (!file.lost)
            keptCallback_(file.waiting);
    }
}

void DurableNaming::waitFor(std::uint64_t batch) {
    std::unique_lock lock(mutex_);
    (void)waitIdling(
        flushed_, lock, kIdleInterval, [&] { return flushedBatch_ >= batch; },
        [this] {
            idle_();
            return true;
        });
}

bool DurableNaming::flushNext(std::unique_lock<std::mutex> &lock) {
    if (closedBatches_.empty())
        return false;
    Batch batch = std::move(closedBatches_.front());
    closedBatches_.pop_front();
    lock.unlock();
    try {
        flushBatch(batch);
    } catch (const std::bad_alloc &) {
        // Nothing of the batch counts as flushed: the job meets the shortage at its next look
        // (nameFlushed) and gives no name to these copies.
        lock.lock();
        outOfMemory_ = true;
        flushedBatch_ = batch.number;
        flushed_.notify_all();
        return true;
    }
    lock.lock();
    flushedBatch_ = batch.number;
    flushed_.notify_all();
    return true;
}

void DurableNaming::flushBatch(Batch &batch) {
    std::unique_lock lock(mutex_, std::defer_lock);
    // One flush per batch, even when several have closed meanwhile: a failure then belongs
    // to the batch it was met for.
    if (batch.copies.empty()) {
        namesFlushed(flushFolder());
    } else if (coversFiles_) {
        // The folder flush fails the whole batch when it fails, though the failure may have
        // been another batch's; when it succeeds, a failure of this batch's data may have
        // been told to an earlier flush already, so each copy is asked for its own.
        const fs::Outcome outcome = flushFolder();
        if (outcome.done()) {
            for (CopyCandidate *waiting : batch.copies)
                waiting->copy->startReadBack();
        }
        const auto check = [&](std::size_t from, std::size_t step) {
            for (std::size_t i = from; i < batch.copies.size(); i += step) {
                CopyCandidate *waiting = batch.copies[i];
                waiting->flushed = outcome.failed() ? outcome : waiting->copy->checkWritten();
            }
        };
        checkBatch(batch.copies.size(), check);
    } else {
        for (CopyCandidate *waiting : batch.copies)
            waiting->flushed = waiting->copy->flushData();
    }
    if (!batch.copies.empty()) {
        // The destination is asked whether its path still leads to it before each batch's
        // names: where it does not (a user who owns it put a link to another folder in its
        // place), no name is given, and the job ends its copying with that one failure.
        if (fs::Outcome here = destination_.stillAtPath(); here.failed()) {
            for (CopyCandidate *waiting : batch.copies)
                waiting->flushed = here;
        }
    }
    const bool named = nameFree(batch.copies);
    // Where the folder flush does not come first, it comes after the names: the next batch's
    // would not cover them, and so each batch's names are on the disk before the next batch's
    // are given.
    if (named && !coversFiles_)
        namesFlushed(flushFolder());
}

// Runs `check(from, step)` over a batch of `count` copies: on one more thread beside this one
// when the copies are read back and there are enough of them to share, as their read-backs
// wait on the device one after the other; on this thread alone when that thread cannot start.
void DurableNaming::checkBatch(std::size_t count,
                               const std::function<void(std::size_t, std::size_t)> &check) {
    constexpr std::size_t kSharedFrom = 64; // copies; fewer are checked on this thread alone
    if (!readBack_ || count < kSharedFrom) {
        check(0, 1);
        return;
    }
    std::thread helper;
    try {
        helper = std::thread([&] { check(1, 2); });
    } catch (const std::system_error &) {
        check(0, 1);
        return;
    }
    check(0, 2);
    helper.join();
}

// Gives each flushed copy its name when no entry holds it, and closes the copy: the job's
// thread then only reports it. A name that is taken is left to the job, whose rules decide
// whether the copy replaces what holds it or takes another name.
bool DurableNaming::nameFree(const std::vector<CopyCandidate *> &copies) {
    bool named = false;
    for (CopyCandidate *waiting : copies) {
        if (!waiting->flushed.done())
            continue;
        FreeNamePlacement placed = placeUnderFreeName(*waiting->copy, waiting->target);
        if (placed.placed()) {
            waiting->named = true;
            // Only this thread begins folder flushes: the next one is the first after this name.
            waiting->nameFlush = folderFlushesBegun_ + 1;
            waiting->copy.reset();
            named = true;
        } else if (placed.outcome.failed()) {
            waiting->flushed = std::move(placed.outcome);
        }
    }
    return named;
}

// Keeps the first failure of a folder flush made only for names, for flushNames() to tell.
void DurableNaming::namesFlushed(fs::Outcome outcome) {
    std::lock_guard lock(mutex_);
    if (!namesFlushed_.failed())
        namesFlushed_ = std::move(outcome);
}

// Flushes the destination's file system, on the flusher thread, counting the flush for the
// names it puts on the disk.
fs::Outcome DurableNaming::flushFolder() {
    {
        std::lock_guard lock(mutex_);
        ++folderFlushesBegun_;
    }
    fs::Outcome outcome = destination_.flush();
    std::lock_guard lock(mutex_);
    if (outcome.failed())
        failedFolderFlushes_.insert(folderFlushesBegun_);
    folderFlushesEnded_ = folderFlushesBegun_;
    return outcome;
}

} // namespace quolbex
