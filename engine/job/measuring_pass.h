#pragma once

#include "engine/fs/file_system.h"
#include "engine/job/size_lookups.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quolbex {

class ExtensionTable;

// The measuring pass: adds the sizes of the files of a tree whose extension and size qualify
// into the job's total. Its walk runs on the job's thread and on helper threads where the
// system gives some (SizeLookups): a sum does not depend on the order it is added in. The
// files that could not be measured are reported in the walk's order.
class MeasuringPass {
public:
    // What the pass asks of the job that runs it.
    class Job : public SizeLookups::Owner {
    public:
        // Reports a file that could not be measured: it is in no count.
        virtual void measureFailed(const std::string &path, fs::Error error) = 0;
    };

    // Adds into `totalBytes` the sizes of files whose extension is one of `extensions`. The
    // walk's threads and the folders it holds open take `descriptors` files at most. Both must
    // outlive the pass.
    MeasuringPass(Job &job, const ExtensionTable &extensions, std::int64_t &totalBytes,
                  std::size_t descriptors);

    // Measures the tree `root`, passing over the folder `skipped` (see SizeLookups::measure),
    // letting the window live meanwhile. False when the job stopped. Throws std::bad_alloc from
    // a call below when a thread found no memory for its folder.
    bool measureTree(const std::string &root, fs::FileId skipped);

    // How many threads besides the job's walk the tree.
    std::size_t helpers() const { return sizes_.helpers(); }

    // Threads the pass asks for at most, besides the job's.
    static constexpr unsigned kMaxHelpers = 7;

private:
    Job &job_;
    std::int64_t &totalBytes_;
    SizeLookups sizes_;
};

} // namespace quolbex
