#include "engine/copy_job.h"

#include "engine/fs/file_system.h"
#include "engine/job/copy_pass.h"
#include "engine/job/field_values.h"
#include "engine/job/job_failures.h"
#include "engine/job/lock_waits.h"
#include "engine/job/measuring_pass.h"
#include "engine/job/walk_ahead.h"
#include "engine/job_window.h"
#include "engine/naming/durable_naming.h"
#include "engine/threads/descriptor_budget.h"
#include "engine/threads/helper_thread.h"
#include "engine/threads/room_for_files.h"
#include "engine/walk/folder_walk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <thread>

namespace quolbex {

namespace {

using Clock = std::chrono::steady_clock;

// The measuring pass lets the window repaint at about this interval.
constexpr auto kKeepAliveInterval = std::chrono::milliseconds(50);
} // namespace

// One run of a job: the values it keeps while both passes walk.
class JobRun final : private MeasuringPass::Job, private CopyPass::Job {
public:
    JobRun(CopyJob &job, const JobOptions &options)
        : job_(job), window_(job.window_), fields_(job.window_), options_(options),
          lockWaits_(job.window_, [this] { return stopRequested(); }) {
        destination_.setLockWaiter(&lockWaits_);
    }

    JobReport run();

private:
    JobReport runPasses();
    void abandon();
    bool checkFields();
    void refuse(Refusal refusal);
    bool openCopyDestination();
    // Salvare1: the measuring pass over `Sursa` and every folder below it.
    void Salvare1(const std::string &Sursa);
    // Salvare: the copy pass over `Sursa` and every folder below it, into the destination.
    void Salvare(const std::string &Sursa);
    void endCopyPass();
    template <typename VisitFiles> void walk(const std::string &root, VisitFiles visitFiles);

    void measureFailed(const std::string &path, fs::Error error) override { fail(path, error); }
    void finish();

    // The fields read again while the job runs, as last read validly.
    fs::MinimumSize minimumSize() override { return latest_.minimumSize(); }
    fs::MinimumSize lastMinimumSize() const override { return latest_.lastMinimumSize(); }
    std::int64_t digits() override { return latest_.digits(); }

    // After the system refused to open one more file (`error`): gives back the files the job's
    // helpers and waiting copies hold; false when `error` says something else or none were
    // given back.
    bool makeRoom();
    // Runs `call` (an fs::Outcome) again while it finds no descriptor free, giving back the
    // job's or waiting a little (kRoomAttempts).
    template <typename Call> fs::Outcome withRoom(Call call) {
        return withRoomForFiles(call, [this] { return makeRoom(); });
    }
    fs::Outcome withRoom(const std::function<fs::Outcome()> &call) override {
        return withRoom<const std::function<fs::Outcome()> &>(call);
    }
    void fail(const std::string &path, fs::Error error, Failed what = Failed::File);
    void fileFailed(const std::string &path, fs::Error error) override {
        fail(path, std::move(error));
    }
    void destinationFailed(fs::Error error) override {
        fail(destination_.path(), std::move(error), Failed::Destination);
    }
    // After `error`: whether the destination's path leads to another folder now (or to none),
    // so that the error comes of that: the destination's failure is reported then, once, and
    // nothing more is copied.
    bool destinationLost(const fs::Error &error) override;
    bool alreadyFailed(const fs::Folder &folder, const char *name) const override {
        return failures_.reported(folder, name);
    }
    void keepAlive() override;
    // Tells the window, once, that the system refused a helper thread since the job began.
    void noteRefusedHelpers();
    // Yields to the window; false when the job is to stop.
    bool yield() override;
    bool stopped() const override { return stopped_; }
    void stop() override { stopped_ = true; }
    bool stopRequested() const override {
        return job_.stopRequested_.load(std::memory_order_relaxed);
    }
    void showProgress(std::int64_t position) override {
        window_.setProgressValue(std::clamp<std::int64_t>(position, 0, range_));
    }

    // Tells the window when a wait for the destination's lock begins or ends.
    void showLockWait();

    CopyJob &job_;
    JobWindow &window_;
    FieldValues fields_; // the window's fields as values, read at the job's moments
    JobOptions options_;
    JobReport report_;

    LatestFieldValues latest_{fields_};
    std::int64_t range_ = 0; // the measured total: the progress bar's maximum

    fs::Folder destination_;
    fs::FileId destinationId_;
    bool startsKeepingNames_ = false; // Option2 as the checks read it
    JobFailures failures_{window_, report_};
    std::optional<MeasuringPass> measuring_; // during the measuring pass
    std::optional<CopyPass> copying_;        // during the copy pass
    std::optional<WalkAhead> walk_;
    // The files the process may open, shared among the job's parts.
    const DescriptorBudget budget_ = DescriptorBudget::forLimit(fs::backend().openFileLimit());
    bool stopped_ = false;
    bool destinationLost_ = false; // the destination was replaced: copying stopped (not a stop)
    Clock::time_point lastKeepAlive_{}; // the first chance to keep alive is taken
    unsigned long refusalsBefore_ = helperThreadRefusals().count; // refused threads at the start
    LockWaits lockWaits_; // waits for another job's lock on the destination
};

CopyJob::CopyJob(JobWindow &window) : window_(window) {}

JobReport CopyJob::run(const JobOptions &options) {
    if (running_)
        return JobReport{};
    running_ = true;
    stopRequested_.store(false, std::memory_order_relaxed);
    struct Done {
        CopyJob &job;
        ~Done() {
            job.running_ = false;
            job.currentTemporary_.clear();
            job.naming_ = nullptr;
        }
    } done{*this};
    return JobRun(*this, options).run();
}

void CopyJob::nameCompletedCopies() {
    // The program ends: a name that waits for another job's lock on the destination is given
    // up (with its copy), not waited for.
    stop();
    if (!naming_)
        return;
    naming_->finish();
    // The names given are told only once they are on the disk.
    if (naming_->hasUnflushedNames())
        (void)naming_->flushNames();
}

void CopyJob::discardTemporary() noexcept {
    if (!currentTemporary_.empty())
        std::remove(currentTemporary_.c_str());
    currentTemporary_.clear();
    if (naming_)
        naming_->discardTemporaries();
}

void JobRun::refuse(Refusal refusal) {
    report_.end = JobEnd::Refused;
    report_.refusal = refusal;
    window_.refused(report_);
}

JobReport JobRun::run() {
    JobReport report;
    try {
        report = runPasses();
    } catch (const std::bad_alloc &) {
        abandon();
        return std::move(report_);
    }
    noteRefusedHelpers();
    showLockWait(); // a wait the flusher ended after the job's last look
    report.helperThreadRefused = report_.helperThreadRefused;
    return report;
}

// After the system refused memory somewhere in the passes: ends the helpers, then names the
// copies that are complete, as a stop does; when even that finds no memory, they are dropped
// with their temporaries, and no name is given to anything unflushed.
void JobRun::abandon() {
    report_.end = JobEnd::OutOfMemory;
    stopped_ = true;
    measuring_.reset();
    walk_.reset();
    if (copying_) {
        if (copying_->abandon())
            endCopyPass();
        copying_.reset();
    }
}

JobReport JobRun::runPasses() {
    if (!checkFields())
        return report_;
    job_.totalBytes = 0;
    job_.extensions.reset();
    job_.extensions.extensii(window_.extensionText());

    window_.phaseStarted(JobPhase::Measuring);
    Salvare1(window_.sourceFolder());
    report_.measuredBytes = job_.totalBytes;
    if (!stopped_) {
        range_ = job_.totalBytes;
        window_.setProgressRange(range_);
        window_.phaseStarted(JobPhase::Copying);
        job_.totalBytes = 0;
        const std::string source = window_.sourceFolder();
        if (openCopyDestination()) {
            Salvare(source);
        }
    }
    if (stopped_ && !destinationLost_) {
        report_.end = JobEnd::Stopped;
        return report_;
    }
    finish();
    return report_;
}

// The checks before anything is walked, in their order; false when the job is refused.
bool JobRun::checkFields() {
    // The start number is the job's very first read; the empty tests come before anything else
    // is said about it.
    const auto start = fields_.start();
    if (start)
        job_.fileNo = *start;
    const std::string source = window_.sourceFolder();
    if (source.empty()) {
        refuse(Refusal::NoSource);
        return false;
    }
    if (window_.destinationFolder().empty()) {
        refuse(Refusal::NoDestination);
        return false;
    }
    fs::Folder sourceFolder;
    if (!withRoom([&] { return sourceFolder.open(source); }).done()) {
        refuse(Refusal::SourceMissing);
        return false;
    }
    if (!withRoom([&] { return destination_.open(window_.destinationFolder()); }).done()) {
        refuse(Refusal::DestinationMissing);
        return false;
    }
    const auto digits = fields_.digits();
    const auto size = fields_.minimumSize();
    if (!start) {
        refuse(Refusal::BadStart);
        return false;
    }
    if (!digits) {
        refuse(Refusal::BadDigits);
        return false;
    }
    if (!size) {
        refuse(Refusal::BadSize);
        return false;
    }
    FieldValues::Prefix prefix = fields_.prefix();
    latest_.set(*size, *digits, prefix.text);
    startsKeepingNames_ = window_.keepNames();
    if (!startsKeepingNames_ && !prefix.usable()) {
        report_.refusedCharacter = *prefix.refused;
        refuse(Refusal::BadPrefix);
        return false;
    }
    destinationId_ = destination_.id();
    return true;
}

// The copy pass writes into the destination as the field names it now; false (reported) when
// that folder cannot be opened any more.
bool JobRun::openCopyDestination() {
    const std::string destination = window_.destinationFolder();
    if (destination == destination_.path())
        return true;
    if (fs::Outcome opened = withRoom([&] { return destination_.open(destination); });
        !opened.done()) {
        fail(destination, opened.error(), Failed::Destination);
        return false;
    }
    destinationId_ = destination_.id();
    return true;
}

void JobRun::Salvare1(const std::string &Sursa) {
    // The walk's share of the descriptors (its levels, the steps and listings ahead) and the
    // look-ups' are the pass's: it walks alone.
    measuring_.emplace(static_cast<MeasuringPass::Job &>(*this), job_.extensions, job_.totalBytes,
                       budget_.openLevels + budget_.stepsAhead + budget_.listingThreads +
                           budget_.sizeBatches);
    if (!measuring_->measureTree(Sursa, destinationId_))
        stopped_ = true;
    measuring_.reset();
}

void JobRun::Salvare(const std::string &Sursa) {
    copying_.emplace(static_cast<CopyPass::Job &>(*this),
                     CopyPass::Counters{job_.fileNo, job_.totalBytes, job_.extensions,
                                        job_.currentTemporary_, job_.naming_},
                     window_, options_, report_, destination_, destinationId_, budget_,
                     latest_.lastPrefix(), latest_.lastDigits(), startsKeepingNames_);
    walk(Sursa, [this](const std::shared_ptr<const WalkedFolder> &walked) {
        latest_.readPrefix();
        copying_->visitFolder(walked, *walk_);
    });
    if (copying_->finish())
        endCopyPass();
    copying_.reset();
}

// After the copies were named: the destination's path is looked at once more, and the window
// told that every wait for its lock is over.
void JobRun::endCopyPass() {
    copying_.reset();
    // Replaced after the last batch was asked, or where the back end holds the folder open and
    // every copy went into it where it now is: the user is told that the path leads elsewhere.
    if (!destinationLost_) {
        if (fs::Outcome here = destination_.stillAtPath(); here.failed())
            fail(destination_.path(), here.error(), Failed::Destination);
    }
    showLockWait(); // every wait is over: said before the end
}

// Visits `root` and every folder below it, depth first: each folder's files (`visitFiles`)
// before its subfolders, in natural order. A folder that the copy pass cannot enter is reported
// in its turn. The measuring pass passes over one: the copy pass meets it again, and reports it
// only if it fails then too, so that a folder read in the end is not told as failed.
template <typename VisitFiles> void JobRun::walk(const std::string &root, VisitFiles visitFiles) {
    walk_.emplace(
        root, destinationId_, WalkLimits{budget_.openLevels, budget_.listingThreads},
        [this] {
            if (!makeRoom())
                std::this_thread::sleep_for(kRoomWait);
            return true;
        },
        budget_.stepsAhead);
    WalkStep step;
    while (!stopped_ && walk_->next(step)) {
        if (step.folder)
            visitFiles(step.folder);
        else if (copying_)
            fail(step.failedPath, std::move(step.error), Failed::Folder);
    }
    walk_.reset();
}

// The copies made ahead first (they only spare the job some writing), then the waiting copies,
// named now.
bool JobRun::makeRoom() {
    bool gaveBack = false;
    if (copying_ && copying_->makeRoom())
        gaveBack = true;
    return gaveBack;
}

void JobRun::fail(const std::string &path, fs::Error error, Failed what) {
    failures_.report(path, std::move(error), what);
}

bool JobRun::destinationLost(const fs::Error &error) {
    if (destinationLost_)
        return error.operation == fs::Operation::FolderReplaced ||
               error.code == fs::folderMovedError() || destination_.stillAtPath().failed();
    // Any failure may come of it: a call of a back end that knows folders by path, made while
    // the folder was being swapped, fails for want of the folder. A source folder that was
    // moved is that file's failure alone.
    fs::Outcome here = destination_.stillAtPath();
    if (!here.failed())
        return false;
    destinationLost_ = true;
    stopped_ = true;
    fail(destination_.path(), here.error(), Failed::Destination);
    return true;
}

void JobRun::noteRefusedHelpers() {
    if (report_.helperThreadRefused)
        return;
    const HelperRefusals refusals = helperThreadRefusals();
    if (refusals.count == refusalsBefore_)
        return;
    report_.helperThreadRefused = true;
    window_.helperThreadRefused(refusals.lastReason);
}

void JobRun::showLockWait() {
    (void)lockWaits_.show();
    report_.waitedForOtherJob |= lockWaits_.anyShown();
}

void JobRun::keepAlive() {
    const auto now = Clock::now();
    if (now - lastKeepAlive_ < kKeepAliveInterval)
        return;
    lastKeepAlive_ = now;
    noteRefusedHelpers();
    window_.keepAlive();
    if (stopRequested())
        stopped_ = true;
}

bool JobRun::yield() {
    // Copies that wait for their age must not wait for a long copy as well.
    if (job_.naming_)
        job_.naming_->closeIfDue();
    noteRefusedHelpers();
    showLockWait();
    window_.yield();
    return !stopRequested();
}

void JobRun::finish() {
    report_.end = JobEnd::Finished;
    noteRefusedHelpers();
    window_.jobFinished(report_, destination_.path());
}

} // namespace quolbex
