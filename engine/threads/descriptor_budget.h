#pragma once

#include <algorithm>
#include <cstddef>

namespace quolbex {

// How a job shares the files the process may open (`limit`, Backend::openFileLimit) among
// what holds them while it runs, so that no folder or copy of the job finds none left: the
// walk's open folders, the folders taken ahead, the copies made ahead, the measuring pass's
// look-ups and the listings ahead take an eighth or less each, the copies that wait for their
// names two eighths, and the source folders those hold (to compare a file with what took its
// name meanwhile) one eighth, `batchFiles` of them. The rest is the program's own (its standard
// streams, the source and the destination, the copy in progress). From kFullShare on (the usual
// limits are 1024 and more; Windows sets none) every part has its full size; a smaller limit (a
// `ulimit -n 32`) gives each part less, down to none for the helpers that only speed a job up.
struct DescriptorBudget {
    std::size_t openLevels;  // levels of the walk kept open at once
    unsigned listingThreads; // threads that list folders ahead, each holding one folder
    std::size_t stepsAhead;  // folders the copy pass holds open ahead of the job
    std::size_t copiesAhead; // files the copies made ahead hold at once (running and unused)
    std::size_t
        sizeBatches; // folders the measuring pass holds beyond the walk's share (it walks alone)
    std::size_t batchFiles; // copies in one batch of copies waiting for their names; also the
                            // source folders the waiting copies hold at most

    static constexpr std::size_t kFullShare = 256;

    static constexpr DescriptorBudget forLimit(std::size_t limit) {
        const std::size_t batchFiles = std::clamp<std::size_t>(limit / 8, 2, 2048);
        if (limit >= kFullShare)
            return DescriptorBudget{128, 4, 16, static_cast<std::size_t>(-1), 64, batchFiles};
        const std::size_t eighth = limit / 8;
        return DescriptorBudget{
            std::max<std::size_t>(eighth, 2),     static_cast<unsigned>(limit / 64),
            std::max<std::size_t>(limit / 32, 1), eighth,
            std::max<std::size_t>(limit / 16, 2), batchFiles,
        };
    }
};

} // namespace quolbex
