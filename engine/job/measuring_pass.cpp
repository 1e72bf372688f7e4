#include "engine/job/measuring_pass.h"

#include "engine/job/byte_sum.h"
#include "engine/walk/extension_table.h"
#include "engine/threads/process_limits.h"

#include <algorithm>
#include <new>
#include <utility>

namespace quolbex {

MeasuringPass::MeasuringPass(Job &job, const ExtensionTable &extensions, std::int64_t &totalBytes,
                             std::size_t maxBatches)
    : job_(job), extensions_(extensions), totalBytes_(totalBytes) {
    // Helpers look the sizes up while the job's thread walks: it lists the next folders
    // meanwhile.
    const unsigned processors = usableProcessors();
    if (processors <= 1)
        return;
    sizes_ = std::make_unique<SizeLookups>(
        std::min(processors - 1, 2u),
        [this](SizeLookups::Result &result) {
            // A failure reported from here must not collect again: the later batches wait
            // their turn.
            if (result.outOfMemory)
                throw std::bad_alloc(); // met on a helper: the job ends here
            const bool collecting = std::exchange(collecting_, true);
            totalBytes_ = plus(totalBytes_, result.bytes);
            for (SizeLookups::Failure &failure : result.failures)
                job_.measureFailed(failure.path, std::move(failure.error));
            collecting_ = collecting;
        },
        maxBatches);
    if (sizes_->helpers() == 0)
        sizes_.reset(); // the system gave no thread: this one looks the sizes up
}

void MeasuringPass::measureFolder(const std::shared_ptr<const WalkedFolder> &folder) {
    const std::size_t count = folder->listing.fileCount();
    for (std::size_t i = 0; i < count && !job_.stopped(); ++i) {
        measureFile(folder, i, job_.minimumSize());
        if ((i & 255) == 255)
            job_.keepAlive();
    }
    if (sizes_) {
        sizes_->handOver();
        (void)collect(false);
    }
    job_.keepAlive();
}

bool MeasuringPass::collect(bool all) {
    if (!sizes_ || collecting_)
        return true;
    if (!all) {
        sizes_->collectFinished();
        return true;
    }
    return sizes_->collectAll([this] {
        job_.keepAlive();
        return !job_.stopped();
    });
}

void MeasuringPass::measureFile(const std::shared_ptr<const WalkedFolder> &walked, std::size_t i,
                                fs::MinimumSize minimum) {
    // The extension costs nothing to test; the size costs a system call.
    const char *name = walked->listing.file(i).data();
    std::string candidate(extensionOf(name));
    if (!extensions_.estein(candidate))
        return;
    if (sizes_) {
        sizes_->add(walked, i, minimum);
        return;
    }
    const fs::Folder &folder = walked->folder;
    fs::FileInfo info;
    if (fs::Outcome measured = folder.fileInfo(name, info); !measured.done()) {
        job_.measureFailed(folder.pathOf(name), measured.error());
        return;
    }
    if (minimum.admits(info.size))
        totalBytes_ = plus(totalBytes_, info.size);
}

} // namespace quolbex
