#include "engine/job/copy_ahead.h"

#include "engine/threads/device_wait.h"
#include "engine/threads/process_limits.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <utility>

namespace quolbex {

namespace {
constexpr auto kPollBeforeSleeping = std::chrono::microseconds(100);
// Sixteen files a worker: a worker that runs out of work sleeps, and waking it costs the job
// about as much as copying a small file, so the job tops the queue up once half of it is free.
// The figures behind 16: bench/HISTORY.md, "Figures behind the engine's constants".
constexpr std::size_t kQueuedPerWorker = 16;
// The job looks at how the copies went once every this many takes, once a worker has told how
// its copies went since the last look. One more worker is started when at least a quarter of
// the takes found their copy not ready and the workers' copies waited (DeviceWait): the source
// keeps them waiting, and one more reader keeps one more of its reads under way. Copies from the
// page cache, or held up by a busy processor, spend most of their time working and start none.
constexpr std::size_t kTakesPerLook = 32;
// A worker reads its processor clock (a system call) once every this many copies, and tells
// their times then: the copies' share of a worker's processor time is nearly all of it.
constexpr std::size_t kCopiesPerTelling = 16;
// The job, and then each worker that starts its copies' writing, looks at how long its calls to
// start a copy's writing took once every this many (WriteStarts): when they took more than
// kSlowStart on average since it started, and fewer than three in four took less than
// kQuickStart, the disk's queue stays full (a disk slow per request: a card, a stick, a disk
// behind a slow link) and the copies are left to the job and to the batch's flush from then on.
// Only when the job's fourth look did not find it so is the disk known to keep up, and copies
// are made ahead: a disk of 1 ms a request takes the first 16 to 24 calls as quickly as a quick
// disk, until its queue is full (the job's own calls took 60 to 100 us up to the 20th, then 0.7
// to 1 ms), and copies placed on other threads meanwhile would lie apart on it. On this
// machine's virtual disk such a call takes 17 to 33 us on average (a few ms now and then, and more
// under the load of a full test run); on a disk of 1 ms a request, 0.5 to 3 ms once its queue is
// full (bench/RESULTS.md, "Round 4").
constexpr std::size_t kStartsPerLook = 16;
constexpr auto kQuickStart = std::chrono::microseconds(100);
constexpr auto kSlowStart = std::chrono::microseconds(500);
// The job starts its own first small copies' writing for this many looks.
constexpr std::size_t kLooksToLearn = 4;

// The copies a worker made since it last read its processor clock.
struct WorkerCopies {
    bool counting = false; // the clock was read: `processorAtStart` holds what it said
    std::optional<std::chrono::nanoseconds> processorAtStart;
    std::size_t count = 0;
    std::chrono::nanoseconds wall{};
};
// A worker thread serves one CopyAhead for the whole of its life.
thread_local WorkerCopies t_workerCopies;

// A worker's calls to start a copy's writing, since it started.
thread_local WriteStarts t_workerStarts(kStartsPerLook, kQuickStart, kSlowStart);
} // namespace

CopyAhead::CopyAhead(const fs::Folder &destination, unsigned workers, unsigned maxWorkers,
                     std::size_t maxFiles)
    : destination_(destination), maxFiles_(maxFiles), maxWorkers_(std::max(workers, maxWorkers)),
      mayGrow_(maxWorkers_ > workers), processors_(usableProcessors()),
      writeEarly_(leavesProcessor(workers)), jobStarts_(kStartsPerLook, kQuickStart, kSlowStart),
      capacity_(capacityFor(workers)),
      workers_(mutex_, workers,
               [this](std::unique_lock<std::mutex> &lock) { return runNext(lock); }) {
    // The system may have given fewer threads than asked for; then it is not asked for more.
    if (workers_.count() < workers) {
        mayGrow_.store(false, std::memory_order_relaxed);
        capacity_ = capacityFor(workers_.count());
    }
    writeEarly_.store(leavesProcessor(workers_.count()), std::memory_order_relaxed);
    const bool fixed = maxWorkers_ <= workers;
    diskKnown_.store(fixed, std::memory_order_release);
    // Until the job's first copies tell how the disk takes them, every copy is placed as the
    // batch's flush places them best: a disk slow per request pays most for copies placed apart.
    // Where the copies go to the disk as they are made, they lie apart anyway.
    destination_.placeCopiesTogether(!fixed || !writeEarly_.load(std::memory_order_relaxed));
}

std::size_t CopyAhead::capacityFor(std::size_t workers) const {
    // Each copy being made holds its source and its temporary, each one made and not taken
    // its temporary: workers + capacity files at most.
    const std::size_t fitting = maxFiles_ > workers ? maxFiles_ - workers : 0;
    return std::min(kQueuedPerWorker * workers, fitting);
}

CopyAhead::~CopyAhead() {
    clear();
    workers_.stop();
    destination_.placeCopiesTogether(true);
}

std::size_t CopyAhead::room() const {
    if (slowDisk_.load(std::memory_order_relaxed) || !diskKnown_.load(std::memory_order_acquire))
        return 0;
    std::lock_guard lock(mutex_);
    return tasks_.size() < capacity_ ? capacity_ - tasks_.size() : 0;
}

void CopyAhead::submit(std::size_t index, std::shared_ptr<const WalkedFolder> folder,
                       std::size_t file, fs::MinimumSize minimum) {
    {
        std::lock_guard lock(mutex_);
        auto task = std::make_unique<Task>();
        task->index = index;
        task->folder = std::move(folder);
        task->file = file;
        task->minimum = minimum;
        tasks_.push(std::move(task));
        ++unwoken_;
    }
}

void CopyAhead::wake() {
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        count = std::exchange(unwoken_, 0);
    }
    if (count == 1)
        workers_.wakeOne();
    else if (count > 1)
        workers_.wakeAll();
}

void CopyAhead::erase(const Task *task) {
    auto &tasks = tasks_.items();
    const auto it =
        std::find_if(tasks.begin(), tasks.end(), [task](const auto &t) { return t.get() == task; });
    if (it != tasks.end())
        tasks.erase(it);
}

CopyAhead::MadeAhead CopyAhead::take(std::size_t index) {
    std::unique_lock lock(mutex_);
    Task *wanted = nullptr;
    auto &tasks = tasks_.items();
    for (auto it = tasks.begin(); it != tasks.end();) {
        Task &task = **it;
        if (task.index == index && !task.dropped) {
            wanted = &task;
            ++it;
        } else if (task.index < index && task.state == WorkState::Running) {
            task.dropped = true;
            ++it;
        } else if (task.index < index) {
            it = tasks.erase(it);
        } else {
            ++it;
        }
    }
    MadeAhead made;
    if (wanted == nullptr)
        return made;
    made.queued = true;
    made.ready = wanted->state == WorkState::Done;
    if (wanted->state == WorkState::Queued) {
        // Not started: the job is as quick copying it itself as waiting for a worker.
        erase(wanted);
        return made;
    }
    // A worker still looking at the file: the job's own look is as quick as waiting for it.
    if (wanted->state == WorkState::Running && !wanted->copying.load(std::memory_order_acquire)) {
        wanted->dropped = true;
        return made;
    }
    // While a worker makes the wanted copy, the job makes the last queued one itself, as a
    // worker would, rather than wait for it.
    while (wanted->state != WorkState::Done) {
        Task *later = tasks_.lastQueued();
        if (later == nullptr)
            break;
        run(*later, lock, false);
    }
    if (wanted->state != WorkState::Done) {
        // A small copy ends within microseconds: looking again for a while costs less than
        // sleeping and being woken.
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kPollBeforeSleeping;
        while (wanted->state.load(std::memory_order_acquire) != WorkState::Done &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        lock.lock();
        tasks_.waitDone(lock, *wanted);
    }
    made.copy = std::move(wanted->copy);
    made.looked = wanted->looked;
    erase(wanted);
    return made;
}

void CopyAhead::noteTake(bool missed) {
    if (!mayGrow_.load(std::memory_order_relaxed))
        return;
    // No reader is added before the disk is known to keep up (diskKnown_): nothing was copied
    // ahead to learn from.
    if (!diskKnown_.load(std::memory_order_acquire))
        return;
    ++takes_;
    misses_ += missed ? 1 : 0;
    if (takes_ < kTakesPerLook || copiesWait_.items() == 0)
        return;
    if (copiesWait_.waitedWhileMissed(takes_, misses_)) {
        // One more worker only while its copies fit among the files they may hold.
        const bool added = 3 * (workers_.count() + 1) <= maxFiles_ && workers_.add();
        capacity_ = capacityFor(workers_.count());
        if (added && !leavesProcessor(workers_.count())) {
            writeEarly_.store(false, std::memory_order_relaxed);
            destination_.placeCopiesTogether(true);
        }
        // A refused thread ends the growing: the system has no more to give.
        if (!added || workers_.count() >= maxWorkers_)
            mayGrow_.store(false, std::memory_order_relaxed);
    }
    takes_ = 0;
    misses_ = 0;
    copiesWait_.restart();
}

void CopyAhead::clear() {
    std::unique_lock lock(mutex_);
    auto &tasks = tasks_.items();
    for (auto it = tasks.begin(); it != tasks.end();) {
        if ((*it)->state == WorkState::Running) {
            (*it)->dropped = true;
            ++it;
        } else {
            it = tasks.erase(it);
        }
    }
    tasks_.waitEmpty(lock);
}

bool CopyAhead::runNext(std::unique_lock<std::mutex> &lock) {
    Task *queued = tasks_.firstQueued();
    if (queued == nullptr)
        return false;
    run(*queued, lock, true);
    return true;
}

std::unique_ptr<fs::PendingCopy> CopyAhead::makeCopy(Task &task, bool onWorker,
                                                     std::optional<fs::FileInfo> &looked) {
    std::unique_ptr<fs::PendingCopy> copy;
    try {
        // The size is looked at before the file is opened: opening costs more than that where a
        // file system serves each call through a process of its own (a card through FUSE), and
        // most files a job's extensions admit may be too small or too large to be copied here.
        // The job takes the look for its own (take()).
        const WalkedFolder &source = *task.folder;
        const char *name = source.listing.file(task.file).data();
        fs::FileInfo info;
        if (source.folder.fileInfo(name, info).done()) {
            looked = info;
            if (task.minimum.admits(info.size) && info.size <= kMaxSize) {
                task.copying.store(true, std::memory_order_release);
                copy = std::make_unique<fs::PendingCopy>();
                if (hashing_)
                    copy->hashSource(readBack_);
                const bool early = onWorker && writesEarly();
                if (!copy->prepare(source.folder, name, destination_, task.minimum, kMaxSize,
                                   !early))
                    copy.reset();
                else if (early)
                    startWriting(*copy);
            }
        }
    } catch (const std::bad_alloc &) {
        copy.reset(); // not made: the job copies the file itself, and meets the shortage
    }
    return copy;
}

void CopyAhead::run(Task &task, std::unique_lock<std::mutex> &lock, bool onWorker) {
    WorkQueue<Task>::start(task);
    lock.unlock();
    // Told its count, or at the most workers, the job has no use for the copies' times.
    const bool timed = onWorker && mayGrow_.load(std::memory_order_relaxed);
    WorkerCopies &told = t_workerCopies;
    if (timed && !told.counting) {
        told.counting = true;
        told.processorAtStart = threadProcessorTime();
    }
    const auto started =
        timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    std::optional<fs::FileInfo> looked;
    std::unique_ptr<fs::PendingCopy> copy = makeCopy(task, onWorker, looked);
    // The worker's copies since its clock was last read, told once every kCopiesPerTelling.
    DeviceWait telling;
    if (timed) {
        told.wall += std::chrono::steady_clock::now() - started;
        if (++told.count == kCopiesPerTelling) {
            // One reading of the clock ends these copies' time and begins the next ones'.
            const auto processorNow = threadProcessorTime();
            telling.addItems(told.count, told.wall);
            telling.addProcessor(told.processorAtStart && processorNow
                                     ? std::optional(*processorNow - *told.processorAtStart)
                                     : std::nullopt);
            told = WorkerCopies{true, processorNow, 0, {}};
        }
    }
    lock.lock();
    if (telling.items() != 0)
        copiesWait_.add(telling);
    task.copy = std::move(copy);
    task.looked = looked;
    // Discarding an unused copy only closes its unnamed temporary.
    tasks_.finish(task, task.dropped);
}

// Only copies made ahead are started so, after the job's first: on the job's own thread it cost
// more than the flush it shortened (bench/HISTORY.md, "Figures behind the engine's constants").
bool CopyAhead::writesEarly() const {
    return !slowDisk_.load(std::memory_order_relaxed) &&
           writeEarly_.load(std::memory_order_relaxed);
}

void CopyAhead::noteJobCopy(fs::PendingCopy &copy) {
    if (diskKnown_.load(std::memory_order_relaxed) || slowDisk_.load(std::memory_order_relaxed))
        return;
    const auto started = std::chrono::steady_clock::now();
    copy.startWriting();
    if (!jobStarts_.add(std::chrono::steady_clock::now() - started))
        return;
    if (jobStarts_.pace() == WriteStarts::Pace::Slow) {
        slowDisk_.store(true, std::memory_order_relaxed);
    } else if (jobStarts_.looks() >= kLooksToLearn) {
        // The disk keeps up: where the copies go to it as they are made, they lie apart anyway.
        if (writeEarly_.load(std::memory_order_relaxed))
            destination_.placeCopiesTogether(false);
        diskKnown_.store(true, std::memory_order_release);
    }
}

void CopyAhead::startWriting(fs::PendingCopy &copy) {
    WriteStarts &starts = t_workerStarts;
    const auto started = std::chrono::steady_clock::now();
    copy.startWriting();
    if (!starts.add(std::chrono::steady_clock::now() - started))
        return;
    if (starts.pace() == WriteStarts::Pace::Slow) {
        // Its queue filled later (the disk was busy for the job's first looks).
        slowDisk_.store(true, std::memory_order_relaxed);
        destination_.placeCopiesTogether(true);
    }
}

} // namespace quolbex
