#pragma once

#include "engine/fs/file_system.h"
#include "engine/walk/folder_walk.h"
#include "engine/job/size_lookups.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quolbex {

class ExtensionTable;

// The measuring pass's work on the folders the job's walk visits: adds the sizes of the files
// whose extension and size qualify into the job's total, looking them up on helper threads
// where the system gives some (SizeLookups) while the job's thread walks on, and on the job's
// thread otherwise. Sizes are added and failures reported in the walk's order.
class MeasuringPass {
public:
    // What the pass asks of the job that runs it.
    class Job {
    public:
        virtual ~Job() = default;
        // The minimum size as the window shows it now.
        virtual fs::MinimumSize minimumSize() = 0;
        // Reports a file that could not be measured: it is in no count.
        virtual void measureFailed(const std::string &path, fs::Error error) = 0;
        // Lets the window live now and then; stopped() tells whether the job is to stop.
        virtual void keepAlive() = 0;
        virtual bool stopped() const = 0;
    };

    // Adds into `totalBytes` the sizes of files whose extension is one of `extensions`. The
    // helpers' batches that wait to be added hold their folders open: `maxBatches` at most.
    // Both must outlive the pass. Throws std::bad_alloc from a call below when a helper found
    // no memory for its batch.
    MeasuringPass(Job &job, const ExtensionTable &extensions, std::int64_t &totalBytes,
                  std::size_t maxBatches);

    // Measures the files of a folder the walk visits (or hands them over to the helpers),
    // letting the window live every few hundred files; stops early once the job is stopped.
    void measureFolder(const std::shared_ptr<const WalkedFolder> &folder);

    // Adds the sizes the helpers have looked up, in the walk's order; with `all`, waits for
    // every one of them (keeping the window alive). False when the job stopped during that
    // wait. Does nothing when called again from inside a failure it reports.
    bool collect(bool all);

    // Whether the helpers hold batches not yet added: their folders are open until then.
    bool holdsFolders() { return sizes_ && sizes_->pending(); }

private:
    void measureFile(const std::shared_ptr<const WalkedFolder> &folder, std::size_t i,
                     fs::MinimumSize minimum);

    Job &job_;
    const ExtensionTable &extensions_;
    std::int64_t &totalBytes_;
    std::unique_ptr<SizeLookups> sizes_; // null: this thread looks the sizes up
    bool collecting_ = false;            // inside collect(): failures reported must not collect
};

} // namespace quolbex
