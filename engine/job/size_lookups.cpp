#include "engine/job/size_lookups.h"

#include "engine/job/byte_sum.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

namespace quolbex {

namespace {

// How long the job waits for a batch before it keeps the window alive again.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

} // namespace

SizeLookups::SizeLookups(unsigned helpers, Collect collect, std::size_t maxBatches)
    : collect_(std::move(collect)),
      maxBatches_(std::clamp<std::size_t>(maxBatches, 1, kMaxBatches)),
      helpers_(mutex_, helpers,
               [this](std::unique_lock<std::mutex> &lock) { return measureNext(lock); }) {}

SizeLookups::~SizeLookups() {
    helpers_.stop();
}

void SizeLookups::add(const std::shared_ptr<const WalkedFolder> &folder, std::size_t file,
                      fs::MinimumSize minimum) {
    if (filling_ && filling_->files.size() == kBatchFiles)
        handOver();
    if (!filling_) {
        filling_ = std::make_unique<Batch>();
        filling_->folder = folder;
    }
    filling_->files.push_back(file);
    filling_->minimums.push_back(minimum);
}

void SizeLookups::handOver() {
    if (!filling_)
        return;
    std::unique_lock lock(mutex_);
    unwoken_ += filling_->files.size();
    batches_.push(std::move(filling_));
    // The helpers are woken once for a few folders' files, not for each folder: waking one costs
    // about as much as measuring a handful of files. They are woken before the job waits.
    if (unwoken_ >= kBatchFiles || batches_.size() >= maxBatches_)
        wake(lock);
    while (batches_.size() >= maxBatches_) {
        batches_.waitDone(lock, *batches_.items().front());
        std::unique_ptr<Batch> first = batches_.popFront();
        lock.unlock();
        collect_(first->result);
        lock.lock();
    }
}

void SizeLookups::wake(std::unique_lock<std::mutex> &lock) {
    if (unwoken_ == 0)
        return;
    unwoken_ = 0;
    lock.unlock();
    helpers_.wakeAll();
    lock.lock();
}

bool SizeLookups::takeFinished(std::unique_ptr<Batch> &batch) {
    std::lock_guard lock(mutex_);
    if (!batches_.frontDone())
        return false;
    batch = batches_.popFront();
    return true;
}

void SizeLookups::collectFinished() {
    std::unique_ptr<Batch> batch;
    while (takeFinished(batch))
        collect_(batch->result);
}

bool SizeLookups::collectAll(const std::function<bool()> &keepAlive) {
    handOver();
    {
        std::unique_lock lock(mutex_);
        wake(lock);
    }
    for (;;) {
        collectFinished();
        std::unique_lock lock(mutex_);
        if (batches_.empty())
            return true;
        if (!waitIdling(
                batches_.finished(), lock, kWaitSlice, [this] { return batches_.frontDone(); },
                [&keepAlive] { return keepAlive(); }))
            return false;
    }
}

void SizeLookups::measure(Batch &batch) {
    const fs::Folder &folder = batch.folder->folder;
    for (std::size_t i = 0; i < batch.files.size(); ++i) {
        const char *name = batch.folder->listing.file(batch.files[i]).data();
        fs::FileInfo info;
        if (fs::Outcome measured = folder.fileInfo(name, info); !measured.done())
            batch.result.failures.push_back(Failure{folder.pathOf(name), measured.error()});
        else if (batch.minimums[i].admits(info.size))
            batch.result.bytes = plus(batch.result.bytes, info.size);
    }
    // The folder's handle closes here when the walk has left it.
    batch.folder.reset();
}

bool SizeLookups::measureNext(std::unique_lock<std::mutex> &lock) {
    Batch *queued = batches_.firstQueued();
    if (queued == nullptr)
        return false;
    Batch &batch = *queued;
    WorkQueue<Batch>::start(batch);
    lock.unlock();
    try {
        measure(batch);
    } catch (const std::bad_alloc &) {
        batch.result.outOfMemory = true;
        batch.folder.reset();
    }
    lock.lock();
    batches_.finish(batch);
    return true;
}

} // namespace quolbex
