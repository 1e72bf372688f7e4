#include "engine/job/measuring_pass.h"

#include "engine/threads/process_limits.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quolbex {

namespace {

// Each thread holds two folders at most of its own (SizeLookups): half the descriptors at most
// go to the helpers' own.
unsigned helpersFor(std::size_t descriptors) {
    const unsigned processors = usableProcessors();
    const unsigned wanted =
        processors <= 1 ? 0 : std::min(processors - 1, MeasuringPass::kMaxHelpers);
    return static_cast<unsigned>(std::min<std::size_t>(wanted, descriptors / 4));
}

// The folders the walk may hold open for their subfolders: what the threads' own leave.
std::size_t heldFor(std::size_t descriptors) {
    const std::size_t threads = 2 * (std::size_t{helpersFor(descriptors)} + 1);
    return descriptors > threads ? descriptors - threads : 0;
}

} // namespace

MeasuringPass::MeasuringPass(Job &job, const ExtensionTable &extensions, std::int64_t &totalBytes,
                             std::size_t descriptors)
    : job_(job), totalBytes_(totalBytes),
      sizes_(helpersFor(descriptors), extensions, heldFor(descriptors)) {}

bool MeasuringPass::measureTree(const std::string &root, fs::FileId skipped) {
    std::vector<JobFailure> failures;
    const bool finished = sizes_.measure(root, skipped, job_, totalBytes_, failures);
    for (JobFailure &failure : failures)
        job_.measureFailed(failure.path, std::move(failure.error));
    return finished;
}

} // namespace quolbex
