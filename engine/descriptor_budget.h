#pragma once

#include <algorithm>
#include <cstddef>

namespace quolbex {

// How a job shares the files the process may open (`limit`, Backend::openFileLimit) among
// what holds them while it runs, so that no folder or copy of the job finds none left: the
// walk's open folders, the folders taken ahead, the copies made ahead, the measuring pass's
// look-ups and the listings ahead take an eighth or less each, and the copies that wait for
// their names two eighths. The rest is the program's own (its standard streams, the source and
// the destination, the copy in progress). The usual limits (1024 and more) give every part its
// full size; a small one (a `ulimit -n 32`) gives each part less, down to none for the helpers
// that only speed a job up.
struct DescriptorBudget {
    std::size_t openLevels;  // levels of the walk kept open at once
    unsigned listingThreads; // threads that list folders ahead, each holding one folder
    std::size_t stepsAhead;  // folders the copy pass holds open ahead of the job
    std::size_t copiesAhead; // files the copies made ahead hold at once (running and unused)
    std::size_t sizeBatches; // look-up batches of the measuring pass, each holding a folder
    std::size_t batchFiles;  // copies in one batch of copies waiting for their names

    static constexpr DescriptorBudget forLimit(std::size_t limit) {
        const std::size_t eighth = limit / 8;
        return DescriptorBudget{
            std::clamp<std::size_t>(eighth, 2, 128),
            static_cast<unsigned>(std::min<std::size_t>(limit / 64, 4)),
            std::clamp<std::size_t>(limit / 32, 1, 16),
            eighth,
            std::clamp<std::size_t>(limit / 16, 2, 64),
            std::clamp<std::size_t>(eighth, 2, 2048),
        };
    }
};

} // namespace quolbex
