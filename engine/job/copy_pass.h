#pragma once

#include "engine/fs/file_system.h"
#include "engine/job_options.h"
#include "engine/naming/destination_names.h"
#include "engine/threads/descriptor_budget.h"
#include "engine/walk/folder_walk.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quolbex {

class CopyAhead;
class DurableNaming;
class ExtensionTable;
class JobWindow;
class WalkAhead;
struct JobReport;

// The copy pass's work on the folders the job's walk visits: for each file whose extension and
// size qualify, chooses its name in the destination, writes its copy into a temporary (or takes
// the one made ahead), and hands it over to be named once its data is on the disk
// (DurableNaming); a file is told as copied only once its name is. In a dry run it chooses the
// names and tells them at once, writing nothing. With JobOptions::verify or ::checksums it hashes
// each source's bytes as it copies them; a verified copy is read back before its name is given,
// and a file found in place is read and compared; the checksum list is told each copy kept.
class CopyPass final : private DestinationNames::Job {
public:
    // The job's values that the pass works on, which live as long as its window (CopyJob).
    struct Counters {
        std::int64_t &fileNo;     // the number the next copy receives
        std::int64_t &totalBytes; // bytes copied so far
        const ExtensionTable &extensions;
        // For the window's Exit inside a yield: the named temporary of the copy in progress
        // (empty when none), and the copies that wait for their names (null outside the pass).
        std::string &currentTemporary;
        DurableNaming *&naming;
    };

    // What the pass asks of the job that runs it.
    class Job {
    public:
        virtual ~Job() = default;
        // The fields as the window shows them now: a text that no longer reads keeps the last
        // valid value. The digit count is read for every copied file.
        virtual fs::MinimumSize minimumSize() = 0;
        virtual std::int64_t digits() = 0;
        // The minimum size as last read, without reading the field.
        virtual fs::MinimumSize lastMinimumSize() const = 0;
        // Runs `call` again while it finds no descriptor free, giving some back meanwhile.
        virtual fs::Outcome withRoom(const std::function<fs::Outcome()> &call) = 0;
        // Reports a file that is not copied, or the destination's failure.
        virtual void fileFailed(const std::string &path, fs::Error error) = 0;
        virtual void destinationFailed(fs::Error error) = 0;
        // Whether the file `name` of `folder` was reported as failed already.
        virtual bool alreadyFailed(const fs::Folder &folder, const char *name) const = 0;
        // After `error`: whether it comes of the destination's path leading elsewhere now; the
        // job has reported that and stopped then.
        virtual bool destinationLost(const fs::Error &error) = 0;
        // Yields to the window; false when the job is to stop (which the pass then does).
        virtual bool yield() = 0;
        virtual void keepAlive() = 0;
        virtual bool stopped() const = 0;
        virtual void stop() = 0;
        virtual bool stopRequested() const = 0;
        // Shows the bytes copied so far.
        virtual void showProgress(std::int64_t position) = 0;
    };

    // Copies into `destination` (whose identity is `destinationId`) for the job `run`, on its
    // values `job`, telling `window` of every copy kept and counting
    // into `report`. `prefix` and `digits` are the job's latest valid values. Everything must
    // outlive the pass. Starts the naming (not in a dry run), indexes the destination's earlier
    // copies unless `keepingNames`, and starts the threads that copy ahead where they fit in
    // `budget`.
    CopyPass(Job &run, Counters job, JobWindow &window, const JobOptions &options,
             JobReport &report, const fs::Folder &destination, fs::FileId destinationId,
             const DescriptorBudget &budget, const std::string &prefix, const std::int64_t &digits,
             bool keepingNames);
    ~CopyPass() override;
    CopyPass(const CopyPass &) = delete;
    CopyPass &operator=(const CopyPass &) = delete;

    // Copies the files of a folder the walk visits (`walk`, whose steps ahead it feeds to the
    // copies made ahead), yielding after each copy; stops early once the job is stopped.
    void visitFolder(const std::shared_ptr<const WalkedFolder> &walked, WalkAhead &walk);

    // After the walk (or a stop): ends the copies ahead, names every copy that is complete and
    // flushes for those names, counting the copies kept into the report. The pass does nothing
    // more after. True when it named copies (false in a dry run).
    bool finish();
    // For a job that found no memory: ends the copies ahead and names what is complete as
    // finish() does; where even that finds no memory, the waiting copies are dropped with their
    // temporaries, and nothing unflushed is named. True when it named the copies as finish()
    // does.
    bool abandon();

    // After the system refused to open one more file: gives back the files the copies made
    // ahead and the waiting copies hold; false when they held none.
    bool makeRoom();

private:
    void startNaming();
    bool finishNaming();
    void startCopyAhead();
    static unsigned defaultCopyAheadWorkers();
    bool copyFile(const std::shared_ptr<const WalkedFolder> &walked, std::size_t i);
    fs::Outcome lookAt(const fs::Folder &folder, const char *name, std::size_t index,
                       fs::FileInfo &info, std::unique_ptr<fs::PendingCopy> &madeAhead,
                       std::optional<bool> &missed);
    fs::Outcome copyOne(CopyCandidate &file);
    NameChoice chooseName(CopyCandidate &file);
    fs::Outcome writeCopy(CopyCandidate &file, fs::PendingCopy &copy, std::int64_t &copied);
    void startNextRead(const CopyCandidate &file, std::int64_t room);
    void reportCopied(CopyCandidate file);
    bool nameCopy(CopyCandidate &file);
    void tellKept(const CopyCandidate &file);
    fs::Outcome placeWaiting(CopyCandidate &file);
    // Whether the copies' sources are hashed as they are read.
    bool hashes() const { return options_.verify || options_.checksums != nullptr; }

    // DestinationNames::Job
    bool isWaitingFor(const std::string &target) const override;
    fs::Folder::Comparison compare(const CopyCandidate &file,
                                   std::optional<fs::ContentHash> *targetHash) override;
    void keepAlive() override { run_.keepAlive(); }
    bool stopped() const override { return run_.stopped(); }

    Job &run_;
    Counters job_;
    JobWindow &window_;
    const JobOptions &options_;
    JobReport &report_;
    const fs::Folder &destination_;
    const fs::FileId destinationId_;
    const DescriptorBudget &budget_;
    DestinationNames names_;                // chooses the copies' names and places them
    std::unique_ptr<CopyAhead> ahead_;      // copies small files ahead
    std::unique_ptr<DurableNaming> naming_; // names the copies once they are on the disk
};

} // namespace quolbex
