#include "engine/job/copy_pass.h"

#include "engine/job/byte_sum.h"
#include "engine/job/copy_ahead.h"
#include "engine/job/walk_ahead.h"
#include "engine/job_window.h"
#include "engine/naming/durable_naming.h"
#include "engine/naming/number_text.h"
#include "engine/threads/process_limits.h"
#include "engine/verify/checksum_list.h"
#include "engine/verify/read_back.h"
#include "engine/walk/extension_table.h"

#include <algorithm>
#include <new>
#include <utility>

namespace quolbex {

namespace {

// A long copy (or comparison) reports its progress and yields after this many bytes.
constexpr std::int64_t kYieldBytes = 4 << 20;
// The most threads that copy ahead from a source whose reads keep them waiting (a card, a
// network share): each keeps one read under way.
constexpr unsigned kMaxCopyAheadWorkers = 8;
// The files after a copy that are looked at for the one copied next, whose reading may start
// while this copy ends (startNextRead).
constexpr std::size_t kNextLooks = 8;

} // namespace

CopyPass::CopyPass(Job &run, Counters job, JobWindow &window, const JobOptions &options,
                   JobReport &report, const fs::Folder &destination, fs::FileId destinationId,
                   const DescriptorBudget &budget, const std::string &prefix,
                   const std::int64_t &digits, bool keepingNames)
    : run_(run), job_(job), window_(window), options_(options), report_(report),
      destination_(destination), destinationId_(destinationId), budget_(budget),
      names_(*this, destination, prefix, digits, job.fileNo, job.extensions) {
    names_.setMaxNameLength(destination_.maxNameLength());
    startNaming();
    if (!keepingNames)
        names_.indexExistingCopies(true);
    startCopyAhead();
}

CopyPass::~CopyPass() {
    // The copies made ahead go before the naming that the job's Exit may still reach.
    ahead_.reset();
    if (naming_)
        job_.naming = nullptr;
}

void CopyPass::visitFolder(const std::shared_ptr<const WalkedFolder> &walked, WalkAhead &walk) {
    const WalkedFolder &folder = *walked;
    if (folder.isRoot && folder.folder.id() == destinationId_)
        names_.noteDestinationIsSource(folder.listing);
    const std::size_t count = folder.listing.fileCount();
    for (std::size_t i = 0; i < count && !run_.stopped(); ++i) {
        if (ahead_)
            walk.feed(*ahead_, walked, i + 1, job_.extensions, run_.lastMinimumSize());
        if (copyFile(walked, i) && !run_.yield())
            run_.stop();
    }
}

bool CopyPass::finish() {
    ahead_.reset();
    return finishNaming();
}

bool CopyPass::abandon() {
    ahead_.reset();
    try {
        return finishNaming();
    } catch (const std::bad_alloc &) {
        job_.naming = nullptr;
        naming_.reset();
        return false;
    }
}

// The copies made ahead first (they only spare the job some writing), then the waiting copies,
// named now.
bool CopyPass::makeRoom() {
    bool gaveBack = false;
    if (ahead_ && ahead_->holdsFiles()) {
        ahead_->clear();
        gaveBack = true;
    }
    if (naming_ &&
        naming_->makeRoom(fs::Error{
            fs::Operation::OpenFolder, {}, std::make_error_code(std::errc::too_many_files_open)}))
        gaveBack = true;
    return gaveBack;
}

bool CopyPass::isWaitingFor(const std::string &target) const {
    return naming_ && naming_->holds(target);
}

void CopyPass::startNaming() {
    if (options_.dryRun)
        return;
    // Temporaries that a power cut or a kill left behind in this destination.
    destination_.removeStaleTemporaries();
    naming_ = std::make_unique<DurableNaming>(
        destination_, options_.batches, [this](CopyCandidate &file) { return nameCopy(file); },
        [this](const CopyCandidate &file) { tellKept(file); },
        [this] {
            if (!run_.yield())
                run_.stop();
        });
    naming_->setReadBack(options_.verify);
    job_.naming = naming_.get();
}

// Names every copy that is complete, also when the job was stopped: a stop abandons only the
// file in progress. Then flushes once more, for the names: a copy counts as copied only once
// its name is known to be on the disk.
bool CopyPass::finishNaming() {
    if (!naming_)
        return false;
    if (!run_.stopped())
        window_.flushStarted(); // the last copies' data, then their names
    naming_->finish();
    // A stopped job flushes only for the names it gave.
    if (!run_.stopped() || naming_->hasUnflushedNames()) {
        if (fs::Outcome flushed = naming_->flushNames(); flushed.failed())
            run_.destinationFailed(flushed.error());
    }
    report_.filesCopied += naming_->kept().files;
    report_.bytesCopied = plus(report_.bytesCopied, naming_->kept().bytes);
    report_.notKnownKept = naming_->notKnownKept().files;
    job_.naming = nullptr;
    naming_.reset();
    return true;
}

void CopyPass::startCopyAhead() {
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
    if (ahead_ && hashes())
        ahead_->hashSources(options_.verify);
}

// How many threads copy ahead when the job is not told: two on two processors or more, none on
// one, as bench/run --cases 6 found (bench/RESULTS.md; the series in bench/HISTORY.md). More
// are started while the source keeps them waiting (CopyAhead::take).
unsigned CopyPass::defaultCopyAheadWorkers() {
    return usableProcessors() > 1 ? 2 : 0;
}

// Copies one file when it qualifies; true when a copy was made (or the file was in place).
bool CopyPass::copyFile(const std::shared_ptr<const WalkedFolder> &walked, std::size_t i) {
    const fs::Folder &folder = walked->folder;
    const char *name = walked->listing.file(i).data();
    const fs::MinimumSize minimum = run_.minimumSize();
    std::string extension(extensionOf(name));
    if (!job_.extensions.estein(extension) || run_.alreadyFailed(folder, name))
        return false;
    const std::size_t index = walked->firstFile + i;
    fs::FileInfo info;
    std::unique_ptr<fs::PendingCopy> madeAhead;
    std::optional<bool> missed; // set when the file was queued ahead
    if (fs::Outcome looked = lookAt(folder, name, index, info, madeAhead, missed); !looked.done()) {
        run_.fileFailed(folder.pathOf(name), looked.error());
        return false;
    }
    if (!minimum.admits(info.size))
        return false;
    // From here on the file is carried as one candidate, its folder held with it.
    CopyCandidate file(std::shared_ptr<const fs::Folder>(walked, &walked->folder), name, index,
                       std::move(extension), info);
    file.copy = std::move(madeAhead);
    file.listing = &walked->listing;
    file.position = i;
    // When the system has no file to spare, the copies made ahead and the waiting copies
    // hold them: those are dropped or named, and this file is copied again.
    const fs::Outcome copied = run_.withRoom([&] { return copyOne(file); });
    if (copied.wasStopped()) {
        run_.stop();
        return false;
    }
    if (copied.failed()) {
        if (!run_.destinationLost(copied.error()))
            run_.fileFailed(folder.pathOf(name), copied.error());
        return false;
    }
    // Only a file that needed its copy tells how the copies ahead keep up: one in place does not.
    if (missed && !file.inPlace)
        ahead_->noteTake(*missed);
    reportCopied(std::move(file));
    return true;
}

// What the copy pass knows of the file `name` of `folder` (the walk's number `index`) at its
// turn, into `info`: what a worker's look ahead found, or the job's own look where no worker
// looked. A copy made ahead comes with it (`madeAhead`) only when a look now finds the file as
// it was opened for that copy: one that changed since (or while it was read) is dropped, and
// copied again. `missed` is set for a file that was queued ahead: whether its task was not done
// yet when the job came for it.
fs::Outcome CopyPass::lookAt(const fs::Folder &folder, const char *name, std::size_t index,
                             fs::FileInfo &info, std::unique_ptr<fs::PendingCopy> &madeAhead,
                             std::optional<bool> &missed) {
    if (ahead_) {
        CopyAhead::MadeAhead made = ahead_->take(index);
        if (made.queued)
            missed = !made.ready;
        if (made.copy) {
            fs::Outcome now = folder.fileInfo(name, info);
            if (now.done() && fs::sameFileUnchanged(info, made.copy->source()))
                madeAhead = std::move(made.copy);
            return now;
        }
        if (made.looked) {
            info = *made.looked;
            return {};
        }
    }
    return folder.fileInfo(name, info);
}

// Chooses the copy's name, then writes the copy (unless one was made ahead) and places it.
// Done without writing when the file is in place already, and in a dry run.
fs::Outcome CopyPass::copyOne(CopyCandidate &file) {
    const NameChoice named = chooseName(file);
    file.inPlace = named.inPlace();
    if (file.inPlace)
        file.copy.reset(); // nothing is to be named
    if (!named.outcome.done() || file.inPlace)
        return named.outcome;
    if (fs::Outcome fits = names_.checkName(file); !fits.done())
        return fits;
    if (options_.dryRun)
        return {};
    std::unique_ptr<fs::PendingCopy> copy = std::move(file.copy);
    if (!copy) {
        copy = std::make_unique<fs::PendingCopy>();
        if (hashes())
            copy->hashSource(options_.verify);
        std::int64_t copied = 0;
        if (fs::Outcome written = writeCopy(file, *copy, copied); !written.done())
            return written;
        // A source that shrank or grew while it was read was copied again as it is now: the
        // copy holds what that read gave, which is what it counts.
        file.info.size = copied;
        // Until the disk is known, the job's own small copies tell how it takes their writing.
        if (ahead_ && copied <= CopyAhead::kMaxSize)
            ahead_->noteJobCopy(*copy);
    }
    report_.timesNotKept |= copy->metadataLoss().times;
    report_.permissionsNotKept |= copy->metadataLoss().permissions;
    // Named once its data is on the disk (nameCopy).
    file.copy = std::move(copy);
    job_.currentTemporary.clear();
    return {};
}

// The target name of the file in the naming mode the window shows now: Free, or InPlace when
// the destination holds the file's content under it already.
NameChoice CopyPass::chooseName(CopyCandidate &file) {
    // The digit count is read for every copied file, in either naming mode.
    std::string number = StrNumar(job_.fileNo, run_.digits());
    file.keepName = window_.keepNames();
    return file.keepName ? names_.keepOwnName(file) : names_.chooseNewName(file, std::move(number));
}

// Compares the file with the destination's entry of its target name, yielding every few MiB
// like a copy.
fs::Folder::Comparison CopyPass::compare(const CopyCandidate &file,
                                         std::optional<fs::ContentHash> *targetHash) {
    std::int64_t lastYield = 0;
    return destination_.compareContent(
        file.target.c_str(), file.source(), file.name.c_str(), file.info.size,
        [&](std::int64_t compared) {
            if (compared - lastYield < kYieldBytes)
                return true;
            lastYield = compared;
            return run_.yield();
        },
        targetHash);
}

// Writes the file into a temporary of the destination, yielding every few MiB; `copied`
// receives the bytes the copy holds.
fs::Outcome CopyPass::writeCopy(CopyCandidate &file, fs::PendingCopy &copy, std::int64_t &copied) {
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
        if (job_.currentTemporary.empty() && !copy.temporaryName().empty())
            job_.currentTemporary = destination_.pathOf(copy.temporaryName());
        sinceYield = 0;
        // The bar reaches the file's end only once its copy is in place.
        run_.showProgress(plus(before, std::min(written, std::max<std::int64_t>(size - 1, 0))));
        return run_.yield();
    };
    const fs::Folder &source = file.source();
    const fs::StartNextRead next = [&](std::int64_t room) { startNextRead(file, room); };
    fs::Outcome written =
        copy.write(source, file.name.c_str(), file.info.id, destination_, progress, copied, next);
    if (written.failed() && written.error().isOutOfSpace() && ahead_) {
        // The copies made ahead may hold the space this one lacked: they are dropped, and this
        // copy is tried once more before it counts as failed.
        ahead_->clear();
        written =
            copy.write(source, file.name.c_str(), file.info.id, destination_, progress, copied);
    }
    if (!written.done())
        job_.currentTemporary.clear();
    return written;
}

// Starts reading, up to `room` bytes, the file of `file`'s folder that the job copies after it,
// while `file`'s copy ends: the first of the next few whose extension qualifies. Not one that
// the workers copy ahead, which read it themselves; not one of another folder.
void CopyPass::startNextRead(const CopyCandidate &file, std::int64_t room) {
    if (file.listing == nullptr)
        return;
    const fs::FolderListing &listing = *file.listing;
    const std::size_t last = std::min(listing.fileCount(), file.position + 1 + kNextLooks);
    for (std::size_t i = file.position + 1; i < last; ++i) {
        const char *name = listing.file(i).data();
        std::string extension(extensionOf(name));
        if (!job_.extensions.estein(extension) || run_.alreadyFailed(file.source(), name))
            continue;
        file.source().startReading(name, room, run_.lastMinimumSize(),
                                   ahead_ && ahead_->copiesAhead() ? CopyAhead::kMaxSize : 0);
        return;
    }
}

// Counts the file the copy pass is done with, then hands it over to be named once its copy is
// on the disk, and reported once that name is; in a dry run it is reported at once.
void CopyPass::reportCopied(CopyCandidate file) {
    // A number given in rename mode lies below fileNo from now on: only a kept name can hold a
    // number a later copy might be given.
    if (file.keepName)
        names_.noteNumberGiven(file.target);
    // In rename mode a copy found in place takes no number: the number it holds is an earlier
    // job's. Keep-name mode counts every copy.
    if (file.keepName || !file.inPlace)
        ++job_.fileNo;
    job_.totalBytes = plus(job_.totalBytes, file.info.size);
    run_.showProgress(job_.totalBytes);
    file.hash = file.copy ? file.copy->sourceHash() : std::nullopt;
    if (!naming_) {
        if (nameCopy(file)) {
            ++report_.filesCopied;
            report_.bytesCopied = plus(report_.bytesCopied, file.info.size);
            tellKept(file);
        }
        return;
    }
    naming_->add(std::move(file));
    naming_->poll();
}

// Takes a copy whose data is on the disk, in the job's order, giving it its name first when the
// flusher left that to the job; a copy whose flush or naming failed is reported as failed. True
// for a file that holds its name now (or was found in place): it counts, and is told, once that
// name is known to be on the disk (tellKept).
bool CopyPass::nameCopy(CopyCandidate &file) {
    const bool inPlace = !file.copy && !file.named;
    fs::Outcome named = file.flushed;
    if (named.done() && !file.named && file.copy)
        named = placeWaiting(file);
    if (named.done() && file.named)
        names_.noteCopyNamed(file.target, file.keepName, file.info);
    if (named.failed() && named.error().code == std::errc::operation_canceled &&
        run_.stopRequested()) {
        // A stop ended its wait for the destination's lock: it goes with the copy in progress,
        // neither named nor a failure.
        return false;
    }
    if (named.done() && inPlace && hashes() && !options_.dryRun) {
        // Found in place: read back and compared as a copy is.
        fs::ContentHash hash;
        named = fs::hashFoundInPlace(file.source(), file.name.c_str(), destination_,
                                     file.target.c_str(), options_.verify, hash);
        file.hash = hash;
    }
    if (named.failed()) {
        if (!run_.destinationLost(named.error()))
            run_.fileFailed(file.sourcePath(), named.error());
        return false;
    }
    return true;
}

// The checksum list is told of a file only once its name is known to be on the disk.
void CopyPass::tellKept(const CopyCandidate &file) {
    if (options_.checksums && file.hash)
        options_.checksums->add(file.target, *file.hash);
    window_.fileCopied(file.sourcePath(), destination_.pathOf(file.target));
}

// Gives a waiting copy the name chosen for it. When another entry has taken that name since,
// the placement rules look at it as they do for any copy, comparing it with the source in the
// folder the walk opened (held by the file until it is named, wherever that folder is now).
fs::Outcome CopyPass::placeWaiting(CopyCandidate &file) {
    FreeNamePlacement free = placeUnderFreeName(*file.copy, file.target);
    file.named = free.placed();
    if (!free.nameTaken)
        return std::move(free.outcome);
    const NameChoice placed = names_.placeTaken(file);
    file.named = placed.outcome.done() && placed.verdict == NameVerdict::Free;
    return placed.outcome;
}

} // namespace quolbex
