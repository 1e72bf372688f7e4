#pragma once

#include "engine/job/batch_limits.h"

#include <optional>

namespace quolbex {

class ChecksumSink;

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
    // Each copy is read back from the disk once its data is there and named only when it holds
    // the bytes read from the source; a file found in place is compared in the same way.
    bool verify = false;
    // Told the content hash of every copy the job counts (copied or found in place); null: none.
    ChecksumSink *checksums = nullptr;
};

} // namespace quolbex
