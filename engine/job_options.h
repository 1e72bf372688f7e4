#pragma once

#include "batch_limits.h"

#include <optional>

namespace quolbex {

// How a copy job runs, beyond the window's fields.
struct JobOptions {
    // Walks and names exactly as a real job would, reporting each file through
    // JobWindow::fileCopied, but writes nothing and does not flush.
    bool dryRun = false;
    // Threads that copy small files ahead of the job (0: none); unset: as many as serve best on
    // this machine (see CopyPass::startCopyAhead). For measuring.
    std::optional<unsigned> copyAheadWorkers = std::nullopt;
    // When copies are flushed and named. For tests and measuring.
    BatchLimits batches = {};
};

} // namespace quolbex
