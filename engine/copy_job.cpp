#include "copy_job.h"

#include "byte_sum.h"
#include "copy_ahead.h"
#include "descriptor_budget.h"
#include "destination_names.h"
#include "durable_naming.h"
#include "field_values.h"
#include "file_system.h"
#include "folder_walk.h"
#include "helper_thread.h"
#include "measuring_pass.h"
#include "job_window.h"
#include "number_text.h"
#include "process_limits.h"
#include "walk_ahead.h"
#include "windows_names.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <thread>
#include <unordered_set>

namespace quolbex {

namespace {

using Clock = std::chrono::steady_clock;

// A long copy reports its progress and yields after this many bytes.
constexpr std::int64_t kYieldBytes = 4 << 20;
// The measuring pass lets the window repaint at about this interval.
constexpr auto kKeepAliveInterval = std::chrono::milliseconds(50);
// The most threads that copy ahead from a source whose reads keep them waiting (a card, a
// network share): each keeps one read under way.
constexpr unsigned kMaxCopyAheadWorkers = 8;
// An open that finds no descriptor free is tried again this many times at most, after the job
// gave some back, or, with none to give, after a short wait: a descriptor another thread
// holds for a moment (a copy made ahead, a listing ahead, the flusher) comes free meanwhile.
constexpr int kRoomAttempts = 8;
constexpr auto kRoomWait = std::chrono::milliseconds(20);

bool isOutOfFiles(const fs::Outcome &outcome) {
    return outcome.failed() && (outcome.error().code == std::errc::too_many_files_open ||
                                outcome.error().code == std::errc::too_many_files_open_in_system);
}

// What a reported failure is about, for the report's counts.
enum class Failed {
    File,        // a file the copy pass selected: it is not copied
    Folder,      // a folder of the source: its files are in no count
    Destination, // the destination folder could not be opened or flushed
};

} // namespace

// One run of a job: the values it keeps while both passes walk.
class JobRun final : private DestinationNames::Job, private MeasuringPass::Job {
public:
    JobRun(CopyJob &job, const JobOptions &options)
        : job_(job), window_(job.window_), fields_(job.window_), options_(options),
          names_(*this, destination_, prefix_, digits_, job.fileNo, job.extensions),
          lockWaits_(*this) {
        destination_.setLockWaiter(&lockWaits_);
    }

    JobReport run();

private:
    JobReport runPasses();
    void abandon();
    // The file the copy pass is copying, from the moment it qualifies.
    struct Candidate : NamedFile {
        std::size_t index = 0; // the walk's number of the file
        bool keepName = false; // chosen in keep-name mode
        bool inPlace = false;  // its content is in the destination already: nothing is written
        std::unique_ptr<fs::PendingCopy> copy = nullptr; // written, named once on the disk
    };

    bool checkFields();
    void refuse(Refusal refusal);
    bool openCopyDestination();
    // Salvare1: the measuring pass over `Sursa` and every folder below it.
    void Salvare1(const std::string &Sursa);
    // Salvare: the copy pass over `Sursa` and every folder below it, into the destination.
    void Salvare(const std::string &Sursa);
    template <typename VisitFiles> void walk(const std::string &root, VisitFiles visitFiles);

    void collectSizes(bool all);
    void measureFailed(const std::string &path, fs::Error error) override { fail(path, error); }
    bool copyFile(const WalkedFolder &folder, std::size_t i);
    fs::Outcome copyOne(Candidate &file);
    NameChoice chooseName(Candidate &file);
    fs::Folder::Comparison compare(const NamedFile &file,
                                   std::optional<fs::ContentHash> *targetHash) override;
    std::unique_ptr<fs::PendingCopy> takeCopyMadeAhead(const Candidate &file);
    fs::Outcome writeCopy(Candidate &file, fs::PendingCopy &copy, std::int64_t &copied);
    void reportCopied(Candidate &file);
    bool nameCopy(WaitingCopy &waiting);
    void tellKept(const WaitingCopy &waiting);
    fs::Outcome placeWaiting(WaitingCopy &waiting);
    bool isWaitingFor(const std::string &target) const override {
        return naming_ && naming_->holds(target);
    }

    void startNaming();
    void finishNaming();
    void startCopyAhead();
    static unsigned defaultCopyAheadWorkers();
    void finish();

    // Reads the minimum size; a text that no longer reads keeps the last valid value.
    fs::MinimumSize minimumSize() override {
        if (const auto value = fields_.minimumSize())
            minimum_ = *value;
        return minimum_;
    }
    std::int64_t digits() {
        if (const auto value = fields_.digits())
            digits_ = *value;
        return digits_;
    }
    void readPrefix() {
        if (FieldValues::Prefix prefix = fields_.prefix(); prefix.usable)
            prefix_ = std::move(prefix.text);
    }

    // After the system refused to open one more file (`error`): gives back the files the job's
    // helpers and waiting copies hold; false when `error` says something else or none were
    // given back.
    bool makeRoom();
    // Runs `call` (an fs::Outcome) again while it finds no descriptor free, giving back the
    // job's or waiting a little (kRoomAttempts).
    template <typename Call> fs::Outcome withRoom(Call call);
    void fail(const std::string &path, fs::Error error, Failed what = Failed::File);
    // After `error`: whether the destination's path leads to another folder now (or to none),
    // so that the error comes of that: the destination's failure is reported then, once, and
    // nothing more is copied.
    bool destinationLost(const fs::Error &error);
    bool alreadyFailed(const WalkedFolder &folder, const char *name) const {
        return !failed_.empty() && failed_.count(folder.folder.pathOf(name)) != 0;
    }
    void keepAlive() override;
    // Tells the window, once, that the system refused a helper thread since the job began.
    void noteRefusedHelpers();
    // Yields to the window; false when the job is to stop.
    bool yield();
    bool stopped() const override { return stopped_; }
    bool stopRequested() const { return job_.stopRequested_.load(std::memory_order_relaxed); }
    void showProgress(std::int64_t position) {
        window_.setProgressValue(std::clamp<std::int64_t>(position, 0, range_));
    }

    // Waits for the destination's lock while another job holds it, on the job's thread or the
    // flusher's: a stop request ends them, and the job's thread tells the window.
    class LockWaits final : public fs::LockWaiter {
    public:
        explicit LockWaits(JobRun &run) : run_(run) {}
        void waitStarted() override { waiting_.fetch_add(1, std::memory_order_relaxed); }
        bool keepWaiting() override {
            if (std::this_thread::get_id() == jobThread_) {
                // The window stays alive meanwhile: its Exit and a Ctrl-C end the wait.
                run_.showLockWait();
                run_.window_.yield();
            }
            return !run_.stopRequested();
        }
        void waitEnded() override {
            waiting_.fetch_sub(1, std::memory_order_relaxed);
            if (std::this_thread::get_id() == jobThread_)
                run_.showLockWait();
        }
        bool waiting() const { return waiting_.load(std::memory_order_relaxed) > 0; }

    private:
        JobRun &run_;
        const std::thread::id jobThread_ = std::this_thread::get_id();
        std::atomic<int> waiting_{0}; // threads waiting now
    };
    // Tells the window when a wait for the destination's lock begins or ends.
    void showLockWait();

    CopyJob &job_;
    JobWindow &window_;
    FieldValues fields_; // the window's fields as values, read at the job's moments
    JobOptions options_;
    JobReport report_;

    fs::MinimumSize minimum_;
    std::int64_t digits_ = 0;
    std::string prefix_;
    std::int64_t range_ = 0; // the measured total: the progress bar's maximum

    fs::Folder destination_;
    fs::FileId destinationId_;
    bool startsKeepingNames_ = false; // Option2 as the checks read it
    DestinationNames names_;          // chooses the copies' names and places them
    std::unordered_set<std::string> failed_;
    std::optional<MeasuringPass> measuring_; // during the measuring pass
    bool copyPass_ = false;                   // the walk is the copy pass's
    std::optional<WalkAhead> walk_;
    std::unique_ptr<CopyAhead> ahead_; // copies small files ahead during the copy pass
    std::unique_ptr<DurableNaming> naming_; // names the copies once they are on the disk
    // The files the process may open, shared among the job's parts.
    const DescriptorBudget budget_ = DescriptorBudget::forLimit(fs::backend().openFileLimit());
    bool stopped_ = false;
    bool destinationLost_ = false; // the destination was replaced: copying stopped (not a stop)
    Clock::time_point lastKeepAlive_{}; // the first chance to keep alive is taken
    unsigned long refusalsBefore_ = helperThreadRefusals().count; // refused threads at the start
    LockWaits lockWaits_;
    bool lockWaitShown_ = false; // the window was told of a wait, and not yet of its end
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
    window_.refused(refusal);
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
    ahead_.reset();
    measuring_.reset();
    walk_.reset();
    try {
        finishNaming();
    } catch (const std::bad_alloc &) {
        job_.naming_ = nullptr;
        naming_.reset();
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
    digits_ = *digits;
    minimum_ = *size;
    FieldValues::Prefix prefix = fields_.prefix();
    prefix_ = std::move(prefix.text);
    startsKeepingNames_ = window_.keepNames();
    if (!startsKeepingNames_ && !prefix.usable) {
        refuse(Refusal::BadPrefix);
        return false;
    }
    destinationId_ = destination_.id();
    names_.setMaxNameLength(destination_.maxNameLength());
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
    names_.setMaxNameLength(destination_.maxNameLength());
    return true;
}

void JobRun::Salvare1(const std::string &Sursa) {
    measuring_.emplace(static_cast<MeasuringPass::Job &>(*this), job_.extensions, job_.totalBytes, budget_.sizeBatches);
    walk(Sursa, [this](const std::shared_ptr<const WalkedFolder> &folder) {
        measuring_->measureFolder(folder);
    });
    if (!stopped_)
        collectSizes(true);
    measuring_.reset();
}

// Adds the sizes the measuring pass's helpers have looked up; with `all`, waits for every one.
void JobRun::collectSizes(bool all) {
    if (measuring_ && !measuring_->collect(all))
        stopped_ = true;
}

void JobRun::Salvare(const std::string &Sursa) {
    copyPass_ = true;
    startNaming();
    if (!startsKeepingNames_)
        names_.indexExistingCopies(true);
    startCopyAhead();
    walk(Sursa, [this](const std::shared_ptr<const WalkedFolder> &walked) {
        const WalkedFolder &folder = *walked;
        if (folder.isRoot && folder.folder.id() == destinationId_)
            names_.noteDestinationIsSource(folder.listing);
        readPrefix();
        const std::size_t count = folder.listing.fileCount();
        for (std::size_t i = 0; i < count && !stopped_; ++i) {
            if (ahead_)
                walk_->feed(*ahead_, walked, i + 1, job_.extensions, minimum_);
            if (copyFile(folder, i) && !yield())
                stopped_ = true;
        }
    });
    ahead_.reset();
    finishNaming();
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
        else if (copyPass_)
            fail(step.failedPath, std::move(step.error), Failed::Folder);
    }
    walk_.reset();
}

void JobRun::startNaming() {
    if (options_.dryRun)
        return;
    // Temporaries that a power cut or a kill left behind in this destination.
    destination_.removeStaleTemporaries();
    naming_ = std::make_unique<DurableNaming>(
        destination_, options_.batches, [this](WaitingCopy &waiting) { return nameCopy(waiting); },
        [this](const WaitingCopy &waiting) { tellKept(waiting); },
        [this] {
            if (!yield())
                stopped_ = true;
        });
    job_.naming_ = naming_.get();
}

// Names every copy that is complete, also when the job was stopped: a stop abandons only the
// file in progress. Then flushes once more, for the names: a copy counts as copied only once
// its name is known to be on the disk.
void JobRun::finishNaming() {
    if (!naming_)
        return;
    if (!stopped_)
        window_.flushStarted(); // the last copies' data, then their names
    naming_->finish();
    // A stopped job flushes only for the names it gave.
    if (!stopped_ || naming_->hasUnflushedNames()) {
        if (fs::Outcome flushed = naming_->flushNames(); flushed.failed())
            fail(destination_.path(), flushed.error(), Failed::Destination);
    }
    report_.filesCopied += naming_->kept().files;
    report_.bytesCopied = plus(report_.bytesCopied, naming_->kept().bytes);
    report_.notKnownKept = naming_->notKnownKept().files;
    // Replaced after the last batch was asked, or where the back end holds the folder open and
    // every copy went into it where it now is: the user is told that the path leads elsewhere.
    if (!destinationLost_) {
        if (fs::Outcome here = destination_.stillAtPath(); here.failed())
            fail(destination_.path(), here.error(), Failed::Destination);
    }
    job_.naming_ = nullptr;
    naming_.reset();
    showLockWait(); // every wait is over: said before the end
}

void JobRun::startCopyAhead() {
    // Only unnamed temporaries may be made ahead: a program that ends inside a yield leaves
    // none of them behind.
    if (options_.dryRun || !destination_.canHoldUnnamedCopies())
        return;
    // Each worker needs three of the files its copies may hold (CopyAhead).
    const auto fitting = static_cast<unsigned>(std::min<std::size_t>(budget_.copiesAhead / 3, 64));
    if (options_.copyAheadWorkers) {
        if (const unsigned workers = std::min(*options_.copyAheadWorkers, fitting); workers != 0)
            ahead_ = std::make_unique<CopyAhead>(destination_, workers, 0, budget_.copiesAhead);
    } else if (const unsigned workers = std::min(defaultCopyAheadWorkers(), fitting);
               workers != 0) {
        ahead_ = std::make_unique<CopyAhead>(destination_, workers, kMaxCopyAheadWorkers,
                                             budget_.copiesAhead);
    }
    // The system gave no thread: the job copies every file itself.
    if (ahead_ && ahead_->workers() == 0)
        ahead_.reset();
}

// How many threads copy ahead when the job is not told: two on two processors or more, none on
// one, as bench/run --cases 6 found (bench/RESULTS.md; the series in bench/HISTORY.md). More
// are started while the source keeps them waiting (CopyAhead::take).
unsigned JobRun::defaultCopyAheadWorkers() {
    return usableProcessors() > 1 ? 2 : 0;
}

// Copies one file when it qualifies; true when a copy was made (or the file was in place).
bool JobRun::copyFile(const WalkedFolder &walked, std::size_t i) {
    const fs::Folder &folder = walked.folder;
    const char *name = walked.listing.file(i).data();
    const fs::MinimumSize minimum = minimumSize();
    Candidate file{{folder, name, std::string(extensionOf(name)), {}, {}}, walked.firstFile + i};
    if (!job_.extensions.estein(file.extension) || alreadyFailed(walked, name))
        return false;
    if (fs::Outcome measured = folder.fileInfo(name, file.info); !measured.done()) {
        fail(folder.pathOf(name), measured.error());
        return false;
    }
    if (!minimum.admits(file.info.size))
        return false;
    // When the system has no file to spare, the copies made ahead and the waiting copies
    // hold them: those are dropped or named, and this file is copied again.
    const fs::Outcome copied = withRoom([&] { return copyOne(file); });
    if (copied.wasStopped()) {
        stopped_ = true;
        return false;
    }
    if (copied.failed()) {
        if (!destinationLost(copied.error()))
            fail(folder.pathOf(name), copied.error());
        return false;
    }
    reportCopied(file);
    return true;
}

// Chooses the copy's name, then writes the copy (or takes the one made ahead) and places it.
// Done without writing when the file is in place already, and in a dry run.
fs::Outcome JobRun::copyOne(Candidate &file) {
    const NameChoice named = chooseName(file);
    file.inPlace = named.inPlace();
    if (!named.outcome.done() || file.inPlace)
        return named.outcome;
    if (fs::Outcome fits = names_.checkName(file); !fits.done())
        return fits;
    if (options_.dryRun)
        return {};
    std::unique_ptr<fs::PendingCopy> copy = takeCopyMadeAhead(file);
    if (!copy) {
        copy = std::make_unique<fs::PendingCopy>();
        std::int64_t copied = 0;
        if (fs::Outcome written = writeCopy(file, *copy, copied); !written.done())
            return written;
        // A source that shrank or grew while it was read was copied again as it is now: the
        // copy holds what that read gave, which is what it counts.
        file.info.size = copied;
    }
    report_.timesNotKept |= copy->metadataLoss().times;
    report_.permissionsNotKept |= copy->metadataLoss().permissions;
    // Named once its data is on the disk (nameCopy).
    file.copy = std::move(copy);
    job_.currentTemporary_.clear();
    return {};
}

// The target name of the file in the naming mode the window shows now: Free, or InPlace when
// the destination holds the file's content under it already.
NameChoice JobRun::chooseName(Candidate &file) {
    // The digit count is read for every copied file, in either naming mode.
    std::string number = StrNumar(job_.fileNo, digits());
    file.keepName = window_.keepNames();
    return file.keepName ? names_.keepOwnName(file) : names_.chooseNewName(file, std::move(number));
}

// Compares the file with the destination's entry of its target name, yielding every few MiB
// like a copy.
fs::Folder::Comparison JobRun::compare(const NamedFile &file,
                                       std::optional<fs::ContentHash> *targetHash) {
    std::int64_t lastYield = 0;
    return destination_.compareContent(
        file.target.c_str(), file.source, file.name, file.info.size,
        [&](std::int64_t compared) {
            if (compared - lastYield < kYieldBytes)
                return true;
            lastYield = compared;
            return yield();
        },
        targetHash);
}

// The copy made ahead of this file, when there is one and the file has not changed since: same
// file, same size, same time of its last change.
std::unique_ptr<fs::PendingCopy> JobRun::takeCopyMadeAhead(const Candidate &file) {
    if (!ahead_)
        return nullptr;
    std::unique_ptr<fs::PendingCopy> ready = ahead_->take(file.index);
    if (ready && (ready->source().id != file.info.id || ready->source().size != file.info.size ||
                  ready->source().changed != file.info.changed))
        ready.reset();
    return ready;
}

// Writes the file into a temporary of the destination, yielding every few MiB; `copied`
// receives the bytes the copy holds.
fs::Outcome JobRun::writeCopy(Candidate &file, fs::PendingCopy &copy, std::int64_t &copied) {
    const std::int64_t before = job_.totalBytes;
    const std::int64_t size = file.info.size;
    std::int64_t sinceYield = 0;
    std::int64_t lastWritten = 0;
    const fs::CopyProgress progress = [&](std::int64_t written) {
        // A copy made again (the source changed while it was read) starts from 0.
        sinceYield += written >= lastWritten ? written - lastWritten : written;
        lastWritten = written;
        if (sinceYield < kYieldBytes)
            return true;
        // The window may end the program inside this yield: it needs the temporary's name.
        if (job_.currentTemporary_.empty() && !copy.temporaryName().empty())
            job_.currentTemporary_ = destination_.pathOf(copy.temporaryName());
        sinceYield = 0;
        // The bar reaches the file's end only once its copy is in place.
        showProgress(plus(before, std::min(written, std::max<std::int64_t>(size - 1, 0))));
        return yield();
    };
    const fs::Folder &source = file.source;
    fs::Outcome written =
        copy.write(source, file.name, file.info.id, destination_, progress, copied);
    if (written.failed() && written.error().isOutOfSpace() && ahead_) {
        // The copies made ahead may hold the space this one lacked: they are dropped, and this
        // copy is tried once more before it counts as failed.
        ahead_->clear();
        written = copy.write(source, file.name, file.info.id, destination_, progress, copied);
    }
    if (!written.done())
        job_.currentTemporary_.clear();
    return written;
}

// Counts the file the copy pass is done with, then hands it over to be named once its copy is
// on the disk, and reported once that name is; in a dry run it is reported at once.
void JobRun::reportCopied(Candidate &file) {
    // A number given in rename mode lies below fileNo from now on: only a kept name can hold a
    // number a later copy might be given.
    if (file.keepName)
        names_.noteNumberGiven(file.target);
    // In rename mode a copy found in place takes no number: the number it holds is an earlier
    // job's. Keep-name mode counts every copy.
    if (file.keepName || !file.inPlace)
        ++job_.fileNo;
    job_.totalBytes = plus(job_.totalBytes, file.info.size);
    showProgress(job_.totalBytes);
    WaitingCopy waiting{std::move(file.copy), file.target, file.source.path(), file.name,
                        file.extension,       file.info,   file.keepName,      fs::Outcome()};
    if (!naming_) {
        if (nameCopy(waiting)) {
            ++report_.filesCopied;
            report_.bytesCopied = plus(report_.bytesCopied, waiting.info.size);
            tellKept(waiting);
        }
        return;
    }
    naming_->add(std::move(waiting));
    naming_->poll();
}

// Takes a copy whose data is on the disk, in the job's order, giving it its name first when the
// flusher left that to the job; a copy whose flush or naming failed is reported as failed. True
// for a file that holds its name now (or was found in place): it counts, and is told, once that
// name is known to be on the disk (tellKept).
bool JobRun::nameCopy(WaitingCopy &waiting) {
    fs::Outcome named = waiting.flushed;
    if (named.done() && !waiting.named && waiting.copy)
        named = placeWaiting(waiting);
    if (named.done() && waiting.named)
        names_.noteCopyNamed(waiting.target, waiting.keepName, waiting.info);
    if (named.failed() && named.error().code == std::errc::operation_canceled && stopRequested()) {
        // A stop ended its wait for the destination's lock: it goes with the copy in progress,
        // neither named nor a failure.
        return false;
    }
    if (named.failed()) {
        if (!destinationLost(named.error()))
            fail(fs::joinPath(waiting.sourceFolder, waiting.sourceName), named.error());
        return false;
    }
    return true;
}

void JobRun::tellKept(const WaitingCopy &waiting) {
    window_.fileCopied(fs::joinPath(waiting.sourceFolder, waiting.sourceName),
                       destination_.pathOf(waiting.target));
}

// Gives a waiting copy the name chosen for it. When another entry has taken that name since,
// the placement rules look at it as they do for any copy, with the source's folder opened again
// by its path for a comparison they may need (the walk has left it by now).
fs::Outcome JobRun::placeWaiting(WaitingCopy &waiting) {
    FreeNamePlacement free = placeUnderFreeName(*waiting.copy, waiting.target);
    waiting.named = free.placed();
    if (!free.nameTaken)
        return std::move(free.outcome);
    fs::Folder source;
    (void)source.open(waiting.sourceFolder);
    NamedFile file{source, waiting.sourceName.c_str(), waiting.extension, waiting.info,
                   waiting.target};
    const NameChoice placed = names_.placeTaken(file, *waiting.copy, waiting.keepName);
    waiting.target = file.target;
    waiting.named = placed.outcome.done() && placed.verdict == NameVerdict::Free;
    return placed.outcome;
}

template <typename Call> fs::Outcome JobRun::withRoom(Call call) {
    for (int attempt = 0;; ++attempt) {
        fs::Outcome outcome = call();
        if (!isOutOfFiles(outcome) || attempt == kRoomAttempts)
            return outcome;
        if (!makeRoom())
            std::this_thread::sleep_for(kRoomWait);
    }
}

// The copies made ahead first (they only spare the job some writing), then the measuring
// pass's look-ups, which hold their folders until measured, then the waiting copies, named now.
bool JobRun::makeRoom() {
    bool gaveBack = false;
    if (ahead_ && ahead_->holdsFiles()) {
        ahead_->clear();
        gaveBack = true;
    }
    if (measuring_ && measuring_->holdsFolders()) {
        collectSizes(true);
        gaveBack = true;
    }
    if (naming_ &&
        naming_->makeRoom(fs::Error{
            fs::Operation::OpenFolder, {}, std::make_error_code(std::errc::too_many_files_open)}))
        gaveBack = true;
    return gaveBack;
}

void JobRun::fail(const std::string &path, fs::Error error, Failed what) {
    // A failure of the walk comes after those of the files before it.
    collectSizes(true);
    if (!failed_.insert(path).second)
        return;
    ++report_.failureCount;
    switch (what) {
    case Failed::File:
        ++report_.filesNotCopied;
        break;
    case Failed::Folder:
        ++report_.foldersNotRead;
        break;
    case Failed::Destination:
        if (!report_.destinationError)
            report_.destinationError = error;
        break;
    }
    window_.fileFailed(path, error);
    if (report_.failures.size() < kMaxListedFailures)
        report_.failures.push_back(JobFailure{path, std::move(error)});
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
    const bool waiting = lockWaits_.waiting();
    if (waiting == lockWaitShown_)
        return;
    lockWaitShown_ = waiting;
    report_.waitedForOtherJob |= waiting;
    window_.waitingForOtherJob(waiting);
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
    if (naming_)
        naming_->closeIfDue();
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
