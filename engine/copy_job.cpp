#include "copy_job.h"

#include "byte_sum.h"
#include "copy_ahead.h"
#include "durable_naming.h"
#include "existing_copies.h"
#include "field_values.h"
#include "file_system.h"
#include "folder_walk.h"
#include "job_window.h"
#include "number_text.h"
#include "process_limits.h"
#include "size_lookups.h"
#include "windows_names.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_set>

namespace quolbex {

namespace {

using Clock = std::chrono::steady_clock;

// A long copy reports its progress and yields after this many bytes.
constexpr std::int64_t kYieldBytes = 4 << 20;
// The measuring pass lets the window repaint at about this interval.
constexpr auto kKeepAliveInterval = std::chrono::milliseconds(50);
// Steps the copy pass's walk goes ahead of the job at most, so that the copies made ahead do not
// stop at the end of each folder; it stops sooner once the folders ahead list this many files,
// so that what it holds stays small beside the folder being visited.
constexpr std::size_t kStepsAhead = 16;
constexpr std::size_t kFilesAhead = 4096;

} // namespace

// One run of a job: the values it keeps while both passes walk.
class JobRun {
public:
    JobRun(CopyJob &job, const JobOptions &options)
        : job_(job), window_(job.window_), fields_(job.window_), options_(options) {}

    JobReport run();

private:
    // The file the copy pass is copying, from the moment it qualifies.
    struct Candidate {
        const WalkedFolder &folder;
        std::size_t index; // the walk's number of the file
        const char *name;
        std::string extension; // upper case
        fs::FileInfo info;
        std::string target;               // its name in the destination, once chosen
        bool soughtAmongExisting = false; // looked for among the copies of earlier jobs
        bool fingerprintRead = false;     // `fingerprint` has been read (or failed to be)
        std::optional<std::uint64_t> fingerprint = std::nullopt; // Folder::fingerprint
        bool keepName = false;                                   // chosen in keep-name mode
        std::unique_ptr<fs::PendingCopy> copy = nullptr;         // written, named once on the disk
    };

    bool checkFields();
    void refuse(Refusal refusal);
    bool openCopyDestination();
    // Salvare1: the measuring pass over `Sursa` and every folder below it.
    void Salvare1(const std::string &Sursa);
    // Salvare: the copy pass over `Sursa` and every folder below it, into the destination.
    void Salvare(const std::string &Sursa);
    template <typename VisitFiles> void walk(const std::string &root, VisitFiles visitFiles);
    bool nextStep(WalkStep &step);

    void measureFile(const std::shared_ptr<const WalkedFolder> &walked, std::size_t i);
    void collectSizes(bool all);
    bool copyFile(const WalkedFolder &folder, std::size_t i);
    fs::Outcome copyOne(Candidate &file);
    fs::Outcome keepOwnName(Candidate &file, bool &inPlace);
    fs::Outcome checkKeptName(Candidate &file, bool &inPlace);
    bool wasTakenBefore(const std::string &name);
    fs::Outcome chooseNewName(Candidate &file, std::string digitsText, bool &inPlace);
    fs::Outcome checkName(const Candidate &file) const;
    void indexExistingCopies(bool copiesToo);
    bool hasCopyName(std::string_view name) const;
    bool numberInUse(const std::string &digitsText);
    void noteNumberGiven(const std::string &target);
    fs::Outcome findAmongExisting(Candidate &file, bool &inPlace);
    std::optional<std::uint64_t> fingerprintOf(Candidate &file);
    fs::Outcome holdsSameAsTarget(Candidate &file, bool &same);
    fs::Outcome compareTarget(const Candidate &file, bool &same);
    fs::Folder::Comparison compare(const Candidate &file);
    std::unique_ptr<fs::PendingCopy> takeCopyMadeAhead(const Candidate &file);
    fs::Outcome writeCopy(Candidate &file, fs::PendingCopy &copy);
    fs::Outcome placeKept(Candidate &file, fs::PendingCopy &copy);
    fs::Outcome placeNew(Candidate &file, fs::PendingCopy &copy);
    void reportCopied(Candidate &file);
    bool nameCopy(WaitingCopy &waiting);
    fs::Outcome placeWaiting(WaitingCopy &waiting);
    bool isWaitingFor(const std::string &target) const { return naming_ && naming_->holds(target); }

    void startNaming();
    void finishNaming();
    void startCopyAhead();
    static unsigned defaultCopyAheadWorkers();
    void copyAhead(const std::shared_ptr<const WalkedFolder> &current, std::size_t from);
    const std::shared_ptr<const WalkedFolder> *folderAhead(std::size_t &position);
    void finish();

    // Reads the minimum size; a text that no longer reads keeps the last valid value.
    fs::MinimumSize minimumSize() {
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

    void fail(const std::string &path, fs::Error error);
    bool alreadyFailed(const WalkedFolder &folder, const char *name) const {
        return !failed_.empty() && failed_.count(folder.folder.pathOf(name)) != 0;
    }
    void keepAlive();
    // Yields to the window; false when the job is to stop.
    bool yield();
    bool stopRequested() const { return job_.stopRequested_.load(std::memory_order_relaxed); }
    void showProgress(std::int64_t position) {
        window_.setProgressValue(std::clamp<std::int64_t>(position, 0, range_));
    }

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
    std::size_t maxNameLength_ = 0;
    // When the destination is the source folder itself: the names of its files when the copy
    // pass began, which are files of the source tree and never replaced. Destination names are
    // kept in the form the system compares them in (fs::comparableName).
    bool destinationIsSource_ = false;
    std::unordered_set<std::string> sourceNames_;
    // The destination's names when the job first kept a file's name (fs::comparableName), unless
    // that listing failed.
    std::optional<std::unordered_set<std::string>> takenNames_;
    bool takenNamesListed_ = false;
    bool startsKeepingNames_ = false; // Option2 as the checks read it
    ExistingCopies existing_;         // copies of earlier rename-mode jobs in the destination
    // The number texts the destination's names hold under the prefix, whatever their extension:
    // listed when rename mode first chooses a name, again when the prefix has changed.
    NumbersInUse numbersInUse_;
    bool numbersListed_ = false;
    // The names noted by noteNumberGiven (comparable), which a listing made later may not show
    // yet: their copies may still wait for them.
    std::vector<std::string> givenNames_;
    std::unordered_set<std::string> failed_;
    std::unordered_set<std::string> readOnlyCopies_; // keep-name targets written read-only
    std::unique_ptr<SizeLookups> sizes_;             // looks sizes up during the measuring pass
    bool collectingSizes_ = false;
    std::optional<FolderWalk> walk_;
    std::deque<WalkStep> upcoming_;    // taken from the walk ahead of the job, in the walk's order
    std::unique_ptr<CopyAhead> ahead_; // copies small files ahead during the copy pass
    std::size_t nextAhead_ = 0;        // the walk's number of the next file to copy ahead
    std::size_t filesAhead_ = 0;       // files listed in the steps taken ahead
    std::unique_ptr<DurableNaming> naming_; // names the copies once they are on the disk
    bool stopped_ = false;
    Clock::time_point lastKeepAlive_{}; // the first chance to keep alive is taken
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
    if (naming_)
        naming_->finish();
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
    if (stopped_) {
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
    if (!sourceFolder.open(source).done()) {
        refuse(Refusal::SourceMissing);
        return false;
    }
    if (!destination_.open(window_.destinationFolder()).done()) {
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
    maxNameLength_ = destination_.maxNameLength();
    return true;
}

// The copy pass writes into the destination as the field names it now; false (reported) when
// that folder cannot be opened any more.
bool JobRun::openCopyDestination() {
    const std::string destination = window_.destinationFolder();
    if (destination == destination_.path())
        return true;
    if (fs::Outcome opened = destination_.open(destination); !opened.done()) {
        fail(destination, opened.error());
        return false;
    }
    destinationId_ = destination_.id();
    maxNameLength_ = destination_.maxNameLength();
    return true;
}

void JobRun::Salvare1(const std::string &Sursa) {
    // Helpers look the sizes up while this thread walks: it lists the next folders meanwhile.
    if (const unsigned processors = usableProcessors(); processors > 1)
        sizes_ = std::make_unique<SizeLookups>(
            std::min(processors - 1, 2u), [this](SizeLookups::Result &result) {
                // fail() must not collect again from here: the later batches wait their turn.
                const bool collecting = std::exchange(collectingSizes_, true);
                job_.totalBytes = plus(job_.totalBytes, result.bytes);
                for (SizeLookups::Failure &failure : result.failures)
                    fail(failure.path, std::move(failure.error));
                collectingSizes_ = collecting;
            });
    walk(Sursa, [this](const std::shared_ptr<const WalkedFolder> &folder) {
        const std::size_t count = folder->listing.fileCount();
        for (std::size_t i = 0; i < count && !stopped_; ++i) {
            measureFile(folder, i);
            if ((i & 255) == 255)
                keepAlive();
        }
        if (sizes_) {
            sizes_->handOver();
            collectSizes(false);
        }
        keepAlive();
    });
    if (!stopped_)
        collectSizes(true);
    sizes_.reset();
}

// Adds the sizes the helpers have looked up and reports their failures, in the walk's order;
// with `all`, waits for every one of them.
void JobRun::collectSizes(bool all) {
    if (!sizes_ || collectingSizes_)
        return;
    if (!all)
        sizes_->collectFinished();
    else if (!sizes_->collectAll([this] {
                 keepAlive();
                 return !stopped_;
             }))
        stopped_ = true;
}

void JobRun::Salvare(const std::string &Sursa) {
    startNaming();
    if (!startsKeepingNames_)
        indexExistingCopies(true);
    startCopyAhead();
    walk(Sursa, [this](const std::shared_ptr<const WalkedFolder> &walked) {
        const WalkedFolder &folder = *walked;
        if (folder.isRoot && folder.folder.id() == destinationId_) {
            destinationIsSource_ = true;
            for (std::size_t i = 0; i < folder.listing.fileCount(); ++i)
                sourceNames_.emplace(fs::comparableName(folder.listing.file(i)));
        }
        readPrefix();
        const std::size_t count = folder.listing.fileCount();
        for (std::size_t i = 0; i < count && !stopped_; ++i) {
            if (ahead_)
                copyAhead(walked, i + 1);
            if (copyFile(folder, i) && !yield())
                stopped_ = true;
        }
    });
    ahead_.reset();
    upcoming_.clear();
    finishNaming();
}

// Visits `root` and every folder below it, depth first: each folder's files (`visitFiles`)
// before its subfolders, in natural order. A folder that cannot be entered is reported in its
// turn.
template <typename VisitFiles> void JobRun::walk(const std::string &root, VisitFiles visitFiles) {
    walk_.emplace(root, destinationId_);
    upcoming_.clear();
    nextAhead_ = 0;
    filesAhead_ = 0;
    WalkStep step;
    while (!stopped_ && nextStep(step)) {
        if (step.folder)
            visitFiles(step.folder);
        else
            fail(step.failedPath, std::move(step.error));
    }
    upcoming_.clear();
    walk_.reset();
}

// The walk's next step: the first of those taken ahead, or a new one.
bool JobRun::nextStep(WalkStep &step) {
    if (upcoming_.empty())
        return walk_->next(step);
    step = std::move(upcoming_.front());
    upcoming_.pop_front();
    if (step.folder)
        filesAhead_ -= step.folder->listing.fileCount();
    return true;
}

void JobRun::startNaming() {
    if (options_.dryRun)
        return;
    // Temporaries that a power cut or a kill left behind in this destination.
    destination_.removeStaleTemporaries();
    naming_ = std::make_unique<DurableNaming>(
        destination_, options_.batches, [this](WaitingCopy &waiting) { return nameCopy(waiting); },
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
            fail(destination_.path(), flushed.error());
    }
    report_.filesCopied += naming_->kept().files;
    report_.bytesCopied = plus(report_.bytesCopied, naming_->kept().bytes);
    report_.notKnownKept = naming_->notKnownKept().files;
    job_.naming_ = nullptr;
    naming_.reset();
}

void JobRun::startCopyAhead() {
    // Only unnamed temporaries may be made ahead: a program that ends inside a yield leaves
    // none of them behind.
    if (options_.dryRun || !destination_.canHoldUnnamedCopies())
        return;
    const unsigned workers = options_.copyAheadWorkers.value_or(defaultCopyAheadWorkers());
    if (workers != 0)
        ahead_ = std::make_unique<CopyAhead>(destination_, workers);
}

// How many threads copy ahead when the job is not told: two on two processors or more, none on
// one, as bench/run --cases 6 found (bench/RESULTS.md; the series in bench/HISTORY.md).
unsigned JobRun::defaultCopyAheadWorkers() {
    return usableProcessors() > 1 ? 2 : 0;
}

// Queues the next files whose extension qualifies, from the file `from` of the folder being
// visited on and on into the folders the walk reaches next, once half the queue is free, so that
// the workers are woken once for several files and find work at the start of every folder. The
// size is left to the worker, against the last minimum the job read.
void JobRun::copyAhead(const std::shared_ptr<const WalkedFolder> &current, std::size_t from) {
    nextAhead_ = std::max(nextAhead_, current->firstFile + from);
    std::size_t room = ahead_->room();
    if (room < ahead_->capacity() / 2)
        return;
    const std::shared_ptr<const WalkedFolder> *folder = &current;
    std::size_t position = 0; // of the next folder among the steps taken ahead
    while (room > 0) {
        const WalkedFolder &walked = **folder;
        if (nextAhead_ >= walked.fileEnd()) {
            folder = folderAhead(position);
            if (folder == nullptr)
                break;
            continue;
        }
        const std::size_t file = nextAhead_ - walked.firstFile;
        std::string extension(extensionOf(walked.listing.file(file)));
        if (job_.extensions.estein(extension)) {
            ahead_->submit(nextAhead_, *folder, file, minimum_);
            --room;
        }
        ++nextAhead_;
    }
    ahead_->wake();
}

// The next folder among the walk's steps from `position` on, taking steps from the walk ahead of
// the job up to kStepsAhead (or kFilesAhead); nullptr when there is none within them. Failures
// stay among the steps, to be reported in their turn.
const std::shared_ptr<const WalkedFolder> *JobRun::folderAhead(std::size_t &position) {
    for (;;) {
        if (position < upcoming_.size()) {
            const WalkStep &step = upcoming_[position++];
            if (step.folder)
                return &step.folder;
            continue;
        }
        WalkStep step;
        if (upcoming_.size() >= kStepsAhead || filesAhead_ >= kFilesAhead || !walk_->next(step))
            return nullptr;
        if (step.folder)
            filesAhead_ += step.folder->listing.fileCount();
        upcoming_.push_back(std::move(step));
    }
}

void JobRun::measureFile(const std::shared_ptr<const WalkedFolder> &walked, std::size_t i) {
    const fs::MinimumSize minimum = minimumSize();
    // The extension costs nothing to test; the size costs a system call.
    const char *name = walked->listing.file(i).data();
    std::string candidate(extensionOf(name));
    if (!job_.extensions.estein(candidate))
        return;
    if (sizes_) {
        sizes_->add(walked, i, minimum);
        return;
    }
    const fs::Folder &folder = walked->folder;
    fs::FileInfo info;
    if (fs::Outcome measured = folder.fileInfo(name, info); !measured.done()) {
        fail(folder.pathOf(name), measured.error());
        return;
    }
    if (minimum.admits(info.size))
        job_.totalBytes = plus(job_.totalBytes, info.size);
}

// Copies one file when it qualifies; true when a copy was made (or the file was in place).
bool JobRun::copyFile(const WalkedFolder &walked, std::size_t i) {
    const fs::Folder &folder = walked.folder;
    const char *name = walked.listing.file(i).data();
    const fs::MinimumSize minimum = minimumSize();
    Candidate file{walked, walked.firstFile + i, name, std::string(extensionOf(name)), {}, {}};
    if (!job_.extensions.estein(file.extension) || alreadyFailed(walked, name))
        return false;
    if (fs::Outcome measured = folder.fileInfo(name, file.info); !measured.done()) {
        fail(folder.pathOf(name), measured.error());
        return false;
    }
    if (!minimum.admits(file.info.size))
        return false;
    fs::Outcome copied = copyOne(file);
    if (copied.failed() && naming_ && naming_->makeRoom(copied.error())) {
        // The system had no file to spare: the waiting copies held them. They are named now,
        // and this file is copied again.
        copied = copyOne(file);
    }
    if (copied.wasStopped()) {
        stopped_ = true;
        return false;
    }
    if (copied.failed()) {
        fail(folder.pathOf(name), copied.error());
        return false;
    }
    reportCopied(file);
    return true;
}

// Chooses the copy's name, then writes the copy (or takes the one made ahead) and places it.
// Done without writing when the file is in place already, and in a dry run.
fs::Outcome JobRun::copyOne(Candidate &file) {
    // The digit count is read for every copied file, in either naming mode.
    std::string number = StrNumar(job_.fileNo, digits());
    const bool keepNames = window_.keepNames();
    file.keepName = keepNames;
    bool inPlace = false;
    fs::Outcome named =
        keepNames ? keepOwnName(file, inPlace) : chooseNewName(file, std::move(number), inPlace);
    if (!named.done() || inPlace)
        return named;
    if (fs::Outcome fits = checkName(file); !fits.done())
        return fits;
    if (options_.dryRun)
        return {};

    std::unique_ptr<fs::PendingCopy> copy = takeCopyMadeAhead(file);
    if (!copy) {
        copy = std::make_unique<fs::PendingCopy>();
        if (fs::Outcome written = writeCopy(file, *copy); !written.done())
            return written;
    }
    report_.timesNotKept |= copy->metadataLoss().times;
    report_.permissionsNotKept |= copy->metadataLoss().permissions;
    // Named once its data is on the disk (nameCopy).
    file.copy = std::move(copy);
    job_.currentTemporary_.clear();
    return {};
}

// Keep-name mode: the target is the file's own name. A name the destination held before is
// looked at now (checkKeptName); one taken since, by an earlier copy of this job or by another
// program, is met when the copy is placed, and looked at by the same rules then (placeKept).
fs::Outcome JobRun::keepOwnName(Candidate &file, bool &inPlace) {
    file.target = file.name;
    if (!wasTakenBefore(file.target))
        return {};
    return checkKeptName(file, inPlace);
}

// Whether the destination held an entry named `name` when the job first kept a name (always
// true when it could not be listed then): a free name needs no look before the copy is written.
bool JobRun::wasTakenBefore(const std::string &name) {
    if (!takenNamesListed_) {
        takenNamesListed_ = true;
        fs::FolderListing listing;
        if (destination_.list(listing).done()) {
            takenNames_.emplace();
            for (std::size_t i = 0; i < listing.fileCount(); ++i)
                takenNames_->emplace(fs::comparableName(listing.file(i)));
            for (std::size_t i = 0; i < listing.folderCount(); ++i)
                takenNames_->emplace(fs::comparableName(listing.folder(i)));
        }
    }
    return !takenNames_ || takenNames_->count(fs::comparableName(name)) != 0;
}

// The rules for the entry that holds the file's own name in keep-name mode. `inPlace` when it is
// the source itself, or a read-only file that holds the same bytes already; fails when it is a
// file of the source tree, or a read-only file this job did not write.
fs::Outcome JobRun::checkKeptName(Candidate &file, bool &inPlace) {
    fs::FileId existing;
    bool isRegular = false;
    if (!destination_.entryId(file.target.c_str(), existing, isRegular))
        return {};
    // An earlier copy of this job waits to take this name: this one replaces it in its turn.
    if (isWaitingFor(file.target))
        return {};
    if (existing == file.info.id) {
        inPlace = true;
        return {};
    }
    if (destinationIsSource_ && sourceNames_.count(fs::comparableName(file.target)) != 0)
        return fs::Error{fs::Operation::ExistingIsSource, destination_.pathOf(file.target), {}};
    // A read-only copy this job made itself is replaced like any other of its copies.
    if (isRegular && destination_.isReadOnly(file.target.c_str()) &&
        readOnlyCopies_.count(fs::comparableName(file.target)) == 0) {
        bool same = false;
        if (fs::Outcome compared = compareTarget(file, same); !compared.done() || same) {
            inPlace = same;
            return compared;
        }
        return fs::Error{fs::Operation::ExistingReadOnly, destination_.pathOf(file.target), {}};
    }
    return {};
}

// Rename mode: finds the first name from fileNo on (its number text `digitsText`) that is free
// or already holds this very content, passing over the numbers of other files: a number is taken
// when any name of the destination holds it, whatever its extension, and on Windows when Windows
// refuses its name (a device's name such as LPT1.JPG). `inPlace` when that name, or an earlier
// copy under another number, holds this content: no copy needs to be written.
// Nested one level deeper than the lint allows (the search, the number's checks, the earlier
// copies' index); the naming rules' own unit takes it apart.
// NOLINTNEXTLINE(readability-function-size)
fs::Outcome JobRun::chooseNewName(Candidate &file, std::string digitsText, bool &inPlace) {
    for (;;) {
#ifdef _WIN32
        const NumberWindowsTakes usable =
            numberWindowsTakes(prefix_, job_.fileNo, digits_, file.extension);
        if (usable.refused)
            return fs::Error{fs::Operation::NameCopy,
                             destination_.pathOf(prefix_ + digitsText + '.' + file.extension),
                             usable.refused};
        if (usable.number != job_.fileNo) {
            job_.fileNo = usable.number;
            digitsText = StrNumar(job_.fileNo, digits_);
        }
#endif
        file.target = prefix_;
        file.target += digitsText;
        file.target += '.';
        file.target += file.extension;
        fs::FileId existing;
        bool isRegular = false;
        // A name that an earlier copy of this job waits to take is another file's.
        if (!isWaitingFor(file.target)) {
            if (!destination_.entryId(file.target.c_str(), existing, isRegular)) {
                // A free name: the file may still be among the copies of an earlier job, under
                // another number (numbers out of step, another start). A name of another
                // extension may hold the number, which is then passed over.
                if (fs::Outcome found = findAmongExisting(file, inPlace);
                    !found.done() || inPlace || !numberInUse(digitsText))
                    return found;
            } else if (existing == file.info.id) {
                inPlace = true;
                return {};
            } else if (isRegular) {
                bool same = false;
                if (fs::Outcome compared = holdsSameAsTarget(file, same);
                    !compared.done() || same) {
                    inPlace = same;
                    return compared;
                }
            }
        }
        // A different file holds this name: the file may be among the earlier copies under
        // another number; if not, this number is passed over.
        if (fs::Outcome found = findAmongExisting(file, inPlace); !found.done() || inPlace)
            return found;
        ++job_.fileNo;
        digitsText = StrNumar(job_.fileNo, digits_);
    }
}

// Looks for the file's content among the copies earlier jobs left in the destination (once per
// file); `inPlace`, with that copy's name as the target, when one holds it. fileNo then moves up
// to that copy's number, so that the next copy is numbered after it: numbers never go back.
fs::Outcome JobRun::findAmongExisting(Candidate &file, bool &inPlace) {
    if (file.soughtAmongExisting || existing_.empty())
        return {};
    file.soughtAmongExisting = true;
    const std::optional<std::uint64_t> fingerprint = fingerprintOf(file);
    if (!fingerprint)
        return {}; // the source cannot be read: its copy fails in its turn
    bool stopped = false;
    std::size_t looked = 0;
    const std::size_t found = existing_.take(
        file.info.size, *fingerprint,
        [&](const std::string &name) {
            // Fingerprinting every copy of a size is a read each: the window stays alive.
            if ((++looked & 255) == 0) {
                keepAlive();
                stopped = stopped_;
            }
            return destination_.fingerprint(name.c_str(), false, file.info.size);
        },
        [&](const std::string &name) {
            if (isWaitingFor(name))
                return false; // a copy of this job is about to replace it
            const std::string target = std::exchange(file.target, name);
            const auto comparison = compare(file);
            file.target = target;
            stopped = comparison == fs::Folder::Comparison::Stopped;
            return comparison == fs::Folder::Comparison::Same;
        },
        stopped);
    if (stopped)
        return fs::Outcome::stopped();
    if (found != ExistingCopies::kNone) {
        file.target = existing_.name(found);
        inPlace = true;
        if (const std::optional<std::int64_t> number = existing_.number(found))
            job_.fileNo = std::max(job_.fileNo, *number);
    }
    return {};
}

// The fingerprint of the file's source (Folder::fingerprint), read once per file.
std::optional<std::uint64_t> JobRun::fingerprintOf(Candidate &file) {
    if (!file.fingerprintRead) {
        file.fingerprintRead = true;
        file.fingerprint = file.folder.folder.fingerprint(file.name, true, file.info.size);
    }
    return file.fingerprint;
}

// Whether the regular file of the target name holds the file's bytes (`same`). When it is an
// earlier copy of the file's size, their fingerprints are compared first, so that a copy is read
// in full only when they match; a copy that holds the file's bytes is taken then, and stands in
// for no other file (one taken already holds another file's). Stopped when the job is asked to
// stop during the comparison.
fs::Outcome JobRun::holdsSameAsTarget(Candidate &file, bool &same) {
    same = false;
    const std::size_t earlier = existing_.find(file.target, file.info.size);
    if (earlier != ExistingCopies::kNone) {
        // It stands in for another file of this job already.
        if (existing_.taken(earlier))
            return {};
        auto copyFingerprint = [&](const std::string &name) {
            return destination_.fingerprint(name.c_str(), false, file.info.size);
        };
        const std::optional<std::uint64_t> theirs = existing_.fingerprint(earlier, copyFingerprint);
        const std::optional<std::uint64_t> mine = fingerprintOf(file);
        if (theirs && mine && *theirs != *mine)
            return {};
    }
    if (fs::Outcome compared = compareTarget(file, same); !compared.done())
        return compared;
    if (same && earlier != ExistingCopies::kNone)
        existing_.take(earlier);
    return {};
}

// Notes the destination's files that are named as this job names its copies, with their sizes
// (`copiesToo`), and the numbers that its names hold under the prefix.
void JobRun::indexExistingCopies(bool copiesToo) {
    numbersListed_ = true;
    numbersInUse_.reset(fs::comparableName(prefix_));
    for (const std::string &given : givenNames_)
        numbersInUse_.add(given);
    fs::FolderListing listing;
    if (!destination_.list(listing).done())
        return; // the job goes on as if there were none; the copy pass meets the folder itself
    // The names of the prefix are counted first, so that the index is grown once: growing by
    // doubling would hold up to three times its size for a moment.
    std::vector<bool> hasPrefix(listing.fileCount() + listing.folderCount());
    std::size_t withPrefix = givenNames_.size();
    for (std::size_t i = 0; i < hasPrefix.size(); ++i) {
        const std::string_view name =
            i < listing.fileCount() ? listing.file(i) : listing.folder(i - listing.fileCount());
        hasPrefix[i] = fs::comparableName(name).starts_with(numbersInUse_.prefix());
        if (hasPrefix[i])
            ++withPrefix;
    }
    numbersInUse_.reserve(withPrefix);
    if (copiesToo) {
        existing_ = ExistingCopies(prefix_.size());
        existing_.reserve(withPrefix);
    }
    for (std::size_t i = 0; i < listing.folderCount(); ++i)
        if (hasPrefix[listing.fileCount() + i])
            numbersInUse_.add(fs::comparableName(listing.folder(i)));
    for (std::size_t i = 0; i < listing.fileCount(); ++i) {
        if (!hasPrefix[i])
            continue;
        const std::string_view name = listing.file(i);
        numbersInUse_.add(fs::comparableName(name));
        fs::FileInfo info;
        if (copiesToo && hasCopyName(name) && destination_.fileInfo(name.data(), info).done())
            existing_.add(std::string(name), info.size);
    }
}

// Whether a name of the destination holds the number text `digitsText` under the prefix,
// whatever its extension. The destination is listed again when the prefix changed since it was
// (or rename mode began only during the copy pass).
bool JobRun::numberInUse(const std::string &digitsText) {
    if (!numbersListed_ || numbersInUse_.prefix() != fs::comparableName(prefix_))
        indexExistingCopies(false);
    return numbersInUse_.holds(fs::comparableName(digitsText));
}

// Notes the number of a name this job gives, so that a later copy of another extension is not
// given it too.
void JobRun::noteNumberGiven(const std::string &target) {
    givenNames_.push_back(fs::comparableName(target));
    if (numbersListed_)
        numbersInUse_.add(givenNames_.back());
}

// Whether `name` is of the form the job gives its copies: the prefix, a number of at least the
// digit count, ".", and an extension of the list in upper case.
bool JobRun::hasCopyName(std::string_view name) const {
    if (!name.starts_with(prefix_))
        return false;
    name.remove_prefix(prefix_.size());
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || static_cast<std::int64_t>(dot) < digits_)
        return false;
    if (name.substr(0, dot).find_first_not_of("0123456789-") != std::string_view::npos)
        return false;
    std::string extension(name.substr(dot + 1));
    const std::string written = extension;
    return !extension.empty() && job_.extensions.estein(extension) && extension == written;
}

// A name that the destination cannot take fails before anything is written, so that a dry run
// meets it too: one longer than the destination allows, and on Windows one that Windows refuses
// (a device's name such as COM1.JPG, a trailing dot or space), which is never tried.
fs::Outcome JobRun::checkName(const Candidate &file) const {
#ifdef _WIN32
    if (const std::error_code refused = nameWindowsRefuses(file.target))
        return fs::Error{fs::Operation::NameCopy, destination_.pathOf(file.target), refused};
#endif
    if (fs::nameLength(file.target) <= maxNameLength_)
        return {};
    return fs::Error{fs::Operation::NameCopy, destination_.pathOf(file.target),
                     std::make_error_code(std::errc::filename_too_long)};
}

// Whether the destination's entry of the file's target name holds the file's bytes (`same`);
// stopped when the job is asked to stop during the comparison.
fs::Outcome JobRun::compareTarget(const Candidate &file, bool &same) {
    const fs::Folder::Comparison comparison = compare(file);
    same = comparison == fs::Folder::Comparison::Same;
    return comparison == fs::Folder::Comparison::Stopped ? fs::Outcome::stopped() : fs::Outcome();
}

// Compares the file with the destination's entry of its target name, yielding every few MiB
// like a copy.
fs::Folder::Comparison JobRun::compare(const Candidate &file) {
    std::int64_t lastYield = 0;
    return destination_.compareContent(file.target.c_str(), file.folder.folder, file.name,
                                       file.info.size, [&](std::int64_t compared) {
                                           if (compared - lastYield < kYieldBytes)
                                               return true;
                                           lastYield = compared;
                                           return yield();
                                       });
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

// Writes the file into a temporary of the destination, yielding every few MiB.
fs::Outcome JobRun::writeCopy(Candidate &file, fs::PendingCopy &copy) {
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
    const fs::Folder &source = file.folder.folder;
    std::int64_t copied = 0;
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

// Keep-name mode places the copy without replacing anything first; an entry that has taken the
// name meanwhile is looked at again, and replaced only when the job may replace it.
fs::Outcome JobRun::placeKept(Candidate &file, fs::PendingCopy &copy) {
    fs::Error error;
    switch (copy.placeNew(file.target.c_str(), error)) {
    case fs::PendingCopy::Placed::Done:
        break;
    case fs::PendingCopy::Placed::Failed:
        return error;
    case fs::PendingCopy::Placed::NameTaken: {
        bool inPlace = false;
        if (fs::Outcome checked = checkKeptName(file, inPlace); !checked.done() || inPlace)
            return checked;
        if (fs::Outcome placed = copy.placeReplacing(file.target.c_str()); !placed.done())
            return placed;
        break;
    }
    }
    if (file.info.readOnly)
        readOnlyCopies_.insert(fs::comparableName(file.target));
    return {};
}

fs::Outcome JobRun::placeNew(Candidate &file, fs::PendingCopy &copy) {
    for (;;) {
        fs::Error error;
        switch (copy.placeNew(file.target.c_str(), error)) {
        case fs::PendingCopy::Placed::Done:
            return {};
        case fs::PendingCopy::Placed::Failed:
            return error;
        case fs::PendingCopy::Placed::NameTaken: {
            // Another file took the name since it was chosen: choose again from there.
            const std::string taken = std::move(file.target);
            bool inPlace = false;
            if (fs::Outcome chosen = chooseNewName(file, StrNumar(job_.fileNo, digits_), inPlace);
                !chosen.done() || inPlace)
                return chosen;
            // The look calls free the very name the placement calls taken (a device's name on
            // Windows is one): trying it again would never end, so the file fails.
            if (file.target == taken)
                return fs::Error{fs::Operation::NameCopy, destination_.pathOf(file.target),
                                 std::make_error_code(std::errc::file_exists)};
            break;
        }
        }
    }
}

// Counts the file the copy pass is done with, then hands it over to be named (and reported)
// once its copy is on the disk; in a dry run it is reported at once.
void JobRun::reportCopied(Candidate &file) {
    // A number given in rename mode lies below fileNo from now on: only a kept name can hold a
    // number a later copy might be given.
    if (file.keepName)
        noteNumberGiven(file.target);
    ++job_.fileNo;
    job_.totalBytes = plus(job_.totalBytes, file.info.size);
    showProgress(job_.totalBytes);
    WaitingCopy waiting{std::move(file.copy),
                        file.target,
                        file.folder.folder.path(),
                        file.name,
                        file.extension,
                        file.info,
                        file.keepName,
                        fs::Outcome()};
    if (!naming_) {
        nameCopy(waiting);
        return;
    }
    naming_->add(std::move(waiting));
    naming_->poll();
}

// Reports a copy whose data is on the disk, in the job's order, giving it its name first when
// the flusher left that to the job; a copy whose flush or naming failed is reported as failed.
// A file found in place counts as copied at once; true for a copy that holds its name now, which
// counts once that name is on the disk.
bool JobRun::nameCopy(WaitingCopy &waiting) {
    const bool inPlace = !waiting.copy && !waiting.named;
    fs::Outcome named = waiting.flushed;
    if (named.done() && waiting.named && waiting.keepName && waiting.info.readOnly)
        readOnlyCopies_.insert(fs::comparableName(waiting.target));
    else if (named.done() && waiting.copy)
        named = placeWaiting(waiting);
    const std::string source = fs::joinPath(waiting.sourceFolder, waiting.sourceName);
    if (named.failed()) {
        fail(source, named.error());
        return false;
    }
    if (inPlace) {
        ++report_.filesCopied;
        report_.bytesCopied = plus(report_.bytesCopied, waiting.info.size);
    }
    window_.fileCopied(source, destination_.pathOf(waiting.target));
    return !inPlace;
}

// Gives a waiting copy the name chosen for it. When another entry has taken that name since,
// the placement rules look at it as they do for any copy, with the source's folder opened again
// by its path for a comparison they may need (the walk has left it by now).
fs::Outcome JobRun::placeWaiting(WaitingCopy &waiting) {
    fs::Error error;
    switch (waiting.copy->placeNew(waiting.target.c_str(), error)) {
    case fs::PendingCopy::Placed::Done:
        if (waiting.keepName && waiting.info.readOnly)
            readOnlyCopies_.insert(fs::comparableName(waiting.target));
        return {};
    case fs::PendingCopy::Placed::Failed:
        return error;
    case fs::PendingCopy::Placed::NameTaken:
        break;
    }
    WalkedFolder folder;
    (void)folder.folder.open(waiting.sourceFolder);
    Candidate file{folder,        0, waiting.sourceName.c_str(), waiting.extension, waiting.info,
                   waiting.target};
    fs::Outcome placed =
        waiting.keepName ? placeKept(file, *waiting.copy) : placeNew(file, *waiting.copy);
    waiting.target = file.target;
    // Placed under a number chosen again, which fileNo has not passed.
    if (placed.done() && !waiting.keepName)
        noteNumberGiven(waiting.target);
    return placed;
}

void JobRun::fail(const std::string &path, fs::Error error) {
    // A failure of the walk comes after those of the files before it.
    collectSizes(true);
    if (!failed_.insert(path).second)
        return;
    ++report_.failureCount;
    window_.fileFailed(path, error);
    if (report_.failures.size() < kMaxListedFailures)
        report_.failures.push_back(JobFailure{path, std::move(error)});
}

void JobRun::keepAlive() {
    const auto now = Clock::now();
    if (now - lastKeepAlive_ < kKeepAliveInterval)
        return;
    lastKeepAlive_ = now;
    window_.keepAlive();
    if (stopRequested())
        stopped_ = true;
}

bool JobRun::yield() {
    // Copies that wait for their age must not wait for a long copy as well.
    if (naming_)
        naming_->closeIfDue();
    window_.yield();
    return !stopRequested();
}

void JobRun::finish() {
    report_.end = JobEnd::Finished;
    window_.jobFinished(report_, destination_.path());
}

} // namespace quolbex
