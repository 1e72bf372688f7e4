#include "copy_job.h"

#include "copy_ahead.h"
#include "escaped_text.h"
#include "file_system.h"
#include "job_window.h"
#include "number_text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace quolbex {

namespace {

using Clock = std::chrono::steady_clock;

// The bar colour: red 58, green 110, blue 165, red in the low byte.
constexpr std::uint32_t kBarColor = 58u + 256u * 110u + 65536u * 165u;
constexpr int kProgressPanel = 2;
constexpr int kProgressMarginTwips = 40;
// A long copy reports its progress and yields after this many bytes.
constexpr std::int64_t kYieldBytes = 4 << 20;
// The measuring pass lets the window repaint at about this interval.
constexpr auto kKeepAliveInterval = std::chrono::milliseconds(50);

const char *refusalText(Refusal refusal) {
    switch (refusal) {
    case Refusal::NoSource:
        return "Put the Source Folder!";
    case Refusal::NoDestination:
        return "Put the Destination Folder!";
    case Refusal::SourceMissing:
        return "The Source Folder does not exist!";
    case Refusal::DestinationMissing:
        return "The Destination Folder does not exist!";
    case Refusal::BadStart:
        return "Put a valid Start number!";
    case Refusal::BadDigits:
        return "Put a valid number of digits!";
    case Refusal::BadSize:
        return "Put a valid file size!";
    case Refusal::BadPrefix:
        return "The Name cannot contain a folder separator!";
    case Refusal::None:
        break;
    }
    return "";
}

// One line of the end-of-job failure list: the path, then the reason, each kept on the line.
std::string failureLine(const std::string &path, const std::string &reason) {
    return escapedText(path) + ": " + escapedText(reason);
}

bool holdsSeparator(std::string_view prefix) {
#ifdef _WIN32
    return prefix.find_first_of("/\\:") != std::string_view::npos;
#else
    return prefix.find('/') != std::string_view::npos;
#endif
}

} // namespace

// One run of a job: the values it keeps while both passes walk.
class JobRun {
public:
    JobRun(CopyJob &job, const JobOptions &options)
        : job_(job), window_(job.window_), options_(options) {}

    JobReport run();

private:
    enum class Pass { Measure, Copy };

    // One folder of the walk in progress: its listing and the next subfolder to visit.
    struct Level {
        fs::Folder folder;
        fs::FolderListing listing;
        std::string path;
        std::size_t nextFolder = 0;
        std::size_t nextAhead = 0; // next file to consider for copying ahead
    };

    void refuse(Refusal refusal);
    void walk(Pass pass, const std::string &root);
    bool visitFiles(Pass pass, Level &level);
    bool enter(Pass pass, Level &level, const fs::Folder *parent, const char *name);
    void measureFile(Level &level, const char *name);
    void copyAhead(Level &level, std::size_t from);
    bool copyFile(Level &level, std::size_t index);
    bool copyOne(Level &level, std::size_t index, const fs::FileInfo &info, std::string candidate,
                 std::string &target, fs::Error &error);
    void startCopyAhead();
    void finish();
    void flushDestination();

    // Reads the minimum size; a text that no longer reads keeps the last valid value.
    double minimumSize() {
        if (const auto value = parseSize(window_.minimumSizeText()))
            minimumSize_ = *value;
        return minimumSize_;
    }
    std::int64_t digits() {
        if (const auto value = parseDigits(window_.digitsText()))
            digits_ = *value;
        return digits_;
    }
    void readPrefix() {
        std::string prefix = window_.prefixText();
        if (!holdsSeparator(prefix))
            prefix_ = std::move(prefix);
    }

    void fail(const std::string &path, std::string reason);
    bool alreadyFailed(const Level &level, const char *name) const {
        return !failed_.empty() && failed_.count(fs::joinPath(level.path, name)) != 0;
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
    JobOptions options_;
    JobReport report_;

    double minimumSize_ = 0;
    std::int64_t digits_ = 0;
    std::string prefix_;
    std::int64_t range_ = 0; // the measured total: the progress bar's maximum

    fs::Folder destination_;
    std::string destinationPath_;
    fs::FileId destinationId_;
    std::unordered_set<std::string> failed_;
    std::string failureLines_; // every failure, one line each, for the list's detailed text
    std::unordered_set<std::string> readOnlyCopies_; // keep-name targets written read-only
    std::unique_ptr<CopyAhead> ahead_; // copies small files ahead during the copy pass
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
        }
    } done{*this};
    return JobRun(*this, options).run();
}

void CopyJob::discardTemporary() noexcept {
    if (!currentTemporary_.empty())
        std::remove(currentTemporary_.c_str());
    currentTemporary_.clear();
}

void JobRun::refuse(Refusal refusal) {
    report_.end = JobEnd::Refused;
    report_.refusal = refusal;
    report_.message = refusalText(refusal);
    window_.showMessage(report_.message);
}

JobReport JobRun::run() {
    // The start number is the job's very first read; the empty tests come before anything else
    // is said about it.
    const auto start = parseStartNumber(window_.startText());
    if (start)
        job_.fileNo = *start;
    const std::string source = window_.sourceFolder();
    if (source.empty()) {
        refuse(Refusal::NoSource);
        return report_;
    }
    if (window_.destinationFolder().empty()) {
        refuse(Refusal::NoDestination);
        return report_;
    }

    fs::Error error;
    fs::Folder sourceFolder;
    if (!sourceFolder.open(source, error)) {
        refuse(Refusal::SourceMissing);
        return report_;
    }
    destinationPath_ = window_.destinationFolder();
    if (!destination_.open(destinationPath_, error)) {
        refuse(Refusal::DestinationMissing);
        return report_;
    }
    const auto digits = parseDigits(window_.digitsText());
    const auto size = parseSize(window_.minimumSizeText());
    if (!start) {
        refuse(Refusal::BadStart);
        return report_;
    }
    if (!digits) {
        refuse(Refusal::BadDigits);
        return report_;
    }
    if (!size) {
        refuse(Refusal::BadSize);
        return report_;
    }
    digits_ = *digits;
    minimumSize_ = *size;
    prefix_ = window_.prefixText();
    if (!window_.keepNames() && holdsSeparator(prefix_)) {
        refuse(Refusal::BadPrefix);
        return report_;
    }
    destinationId_ = destination_.id();

    job_.totalBytes = 0;
    job_.extensions.reset();
    job_.extensions.extensii(window_.extensionText());

    window_.setStatusText("Preparing ...");
    walk(Pass::Measure, window_.sourceFolder());
    report_.measuredBytes = job_.totalBytes;
    if (stopped_) {
        report_.end = JobEnd::Stopped;
        return report_;
    }

    range_ = job_.totalBytes;
    window_.setProgressRange(range_);
    window_.attachProgressBar(kProgressPanel, kProgressMarginTwips);
    window_.setBarColor(kBarColor);
    window_.setProgressValue(0);
    window_.setStatusText("Processing ...");
    job_.totalBytes = 0;

    const std::string copySource = window_.sourceFolder();
    const std::string copyDestination = window_.destinationFolder();
    if (copyDestination != destinationPath_) {
        destinationPath_ = copyDestination;
        if (!destination_.open(destinationPath_, error)) {
            fail(destinationPath_, error.message);
            finish();
            return report_;
        }
        destinationId_ = destination_.id();
    }
    startCopyAhead();
    walk(Pass::Copy, copySource);
    ahead_.reset();
    if (stopped_) {
        report_.end = JobEnd::Stopped;
        return report_;
    }
    if (!options_.dryRun)
        flushDestination();
    if (stopped_) {
        report_.end = JobEnd::Stopped;
        return report_;
    }
    finish();
    return report_;
}

void JobRun::walk(Pass pass, const std::string &root) {
    // An explicit stack, so that a deep tree costs memory for its depth, never the call stack.
    std::vector<Level> levels;
    levels.emplace_back();
    levels.back().path = root;
    if (!enter(pass, levels.back(), nullptr, nullptr))
        return;
    while (!levels.empty() && !stopped_) {
        Level &level = levels.back();
        if (level.nextFolder == level.listing.folderCount()) {
            levels.pop_back();
            continue;
        }
        const char *name = level.listing.folder(level.nextFolder++).data();
        Level child;
        child.path = fs::joinPath(level.path, name);
        if (enter(pass, child, &level.folder, name))
            levels.push_back(std::move(child));
    }
}

// Opens and lists one folder and handles its files; false when there is nothing below it to
// visit (it is the destination, it could not be listed, or the job stops).
bool JobRun::enter(Pass pass, Level &level, const fs::Folder *parent, const char *name) {
    fs::Error error;
    const bool opened = parent ? level.folder.openChild(*parent, name, error)
                               : level.folder.open(level.path, error);
    if (!opened) {
        fail(level.path, error.message);
        return false;
    }
    // The copies land in the destination: walking it would meet them again.
    if (parent && level.folder.id() == destinationId_)
        return false;
    if (!level.folder.list(level.listing, error)) {
        fail(level.path, error.message);
        return false;
    }
    if (pass == Pass::Copy)
        readPrefix();
    return visitFiles(pass, level);
}

bool JobRun::visitFiles(Pass pass, Level &level) {
    const std::size_t count = level.listing.fileCount();
    for (std::size_t i = 0; i < count && !stopped_; ++i) {
        if (pass == Pass::Measure) {
            measureFile(level, level.listing.file(i).data());
            if ((i & 255) == 255)
                keepAlive();
            continue;
        }
        if (ahead_)
            copyAhead(level, i + 1);
        if (copyFile(level, i) && !yield())
            stopped_ = true;
    }
    if (pass == Pass::Measure)
        keepAlive();
    else if (ahead_)
        ahead_->clear(); // the copies made ahead refer to this folder's listing
    return !stopped_;
}

void JobRun::startCopyAhead() {
    // Only unnamed temporaries may be made ahead: a program that ends inside a yield leaves
    // none of them behind.
    const unsigned cores = std::thread::hardware_concurrency();
    if (options_.dryRun || cores < 2 || !destination_.canHoldUnnamedCopies())
        return;
    ahead_ = std::make_unique<CopyAhead>(destination_, std::min(cores - 1, 4u));
}

// Queues the files from `from` on whose extension qualifies, while there is room; the size is
// left to the worker, against the last minimum the job read.
void JobRun::copyAhead(Level &level, std::size_t from) {
    std::size_t &next = level.nextAhead;
    next = std::max(next, from);
    const std::size_t count = level.listing.fileCount();
    while (next < count && ahead_->hasRoom()) {
        const char *name = level.listing.file(next).data();
        std::string candidate(extensionOf(name));
        if (job_.extensions.estein(candidate))
            ahead_->submit(next, level.folder, name, minimumSize_);
        ++next;
    }
}

void JobRun::measureFile(Level &level, const char *name) {
    const double minimum = minimumSize();
    // The extension costs nothing to test; the size costs a system call.
    std::string candidate(extensionOf(name));
    if (!job_.extensions.estein(candidate))
        return;
    fs::FileInfo info;
    fs::Error error;
    if (!level.folder.fileInfo(name, info, error)) {
        fail(fs::joinPath(level.path, name), error.message);
        return;
    }
    if (minimum > static_cast<double>(info.size))
        return;
    job_.totalBytes += info.size;
}

// Copies one file when it qualifies; true when a copy was made (or the file was in place).
bool JobRun::copyFile(Level &level, std::size_t index) {
    const char *name = level.listing.file(index).data();
    const double minimum = minimumSize();
    std::string candidate(extensionOf(name));
    if (!job_.extensions.estein(candidate))
        return false;
    if (alreadyFailed(level, name))
        return false;
    fs::FileInfo info;
    fs::Error error;
    if (!level.folder.fileInfo(name, info, error)) {
        fail(fs::joinPath(level.path, name), error.message);
        return false;
    }
    if (minimum > static_cast<double>(info.size))
        return false;

    std::string target;
    if (!copyOne(level, index, info, std::move(candidate), target, error)) {
        if (!stopped_)
            fail(fs::joinPath(level.path, name), error.message);
        return false;
    }
    ++job_.fileNo;
    job_.totalBytes += info.size;
    ++report_.filesCopied;
    report_.bytesCopied += info.size;
    showProgress(job_.totalBytes);
    window_.fileCopied(fs::joinPath(level.path, name), fs::joinPath(destinationPath_, target));
    return true;
}

bool JobRun::copyOne(Level &level, std::size_t index, const fs::FileInfo &info,
                     std::string candidate, std::string &target, fs::Error &error) {
    const char *name = level.listing.file(index).data();
    const std::string number = StrNumar(job_.fileNo, digits());
    const bool keepNames = window_.keepNames();

    fs::FileId existing;
    bool existingIsRegular = false;
    if (keepNames) {
        target = name;
        if (destination_.entryId(target.c_str(), existing, existingIsRegular)) {
            if (existing == info.id)
                return true; // the source itself: it is already in place
            // A read-only copy this job made itself is replaced like any other of its copies.
            if (existingIsRegular && destination_.isReadOnly(target.c_str()) &&
                readOnlyCopies_.count(target) == 0) {
                error.message =
                    "the existing " + fs::joinPath(destinationPath_, target) + " is read-only";
                return false;
            }
        }
    }

    // In rename mode, finds the first name from fileNo on that is free or already holds this
    // very content; true with `settled` when no copy needs to be written.
    const auto chooseName = [&](bool &settled) {
        settled = false;
        std::string digitsText = number;
        for (;;) {
            target = prefix_;
            target += digitsText;
            target += '.';
            target += candidate;
            if (!destination_.entryId(target.c_str(), existing, existingIsRegular))
                return;
            if (existing == info.id ||
                (existingIsRegular &&
                 destination_.sameContent(target.c_str(), level.folder, name, info.size))) {
                settled = true;
                return;
            }
            ++job_.fileNo; // a different file holds this name: pass over its number
            digitsText = StrNumar(job_.fileNo, digits_);
        }
    };

    bool settled = false;
    if (!keepNames) {
        chooseName(settled);
        if (settled)
            return true;
    }
    if (options_.dryRun)
        return true;

    std::unique_ptr<fs::PendingCopy> ready = ahead_ ? ahead_->take(index) : nullptr;
    // A copy made ahead serves only if the file has not changed since: same file, same size,
    // same time of its last change.
    if (ready && (ready->source().id != info.id || ready->source().size != info.size ||
                  ready->source().changed != info.changed))
        ready.reset();
    fs::PendingCopy own;
    fs::PendingCopy &copy = ready ? *ready : own;
    const std::int64_t before = job_.totalBytes;
    std::int64_t sinceYield = 0;
    std::int64_t lastWritten = 0;
    const fs::CopyProgress progress = [&](std::int64_t written) {
        sinceYield += written - lastWritten;
        lastWritten = written;
        if (sinceYield < kYieldBytes)
            return true;
        // The window may end the program inside this yield: it needs the temporary's name.
        if (job_.currentTemporary_.empty() && !copy.temporaryName().empty())
            job_.currentTemporary_ = fs::joinPath(destinationPath_, copy.temporaryName());
        sinceYield = 0;
        // The bar reaches the file's end only once its copy is in place.
        showProgress(before + std::min(written, std::max<std::int64_t>(info.size - 1, 0)));
        return yield();
    };

    std::int64_t copied = 0;
    bool written = ready != nullptr ||
                   copy.write(level.folder, name, info.id, destination_, progress, copied, error);
    if (!written && !error.message.empty() && ahead_) {
        // The copies made ahead may hold the space this one lacked (a full disk): they are
        // dropped, and this copy tried once more before it counts as failed.
        ahead_->clear();
        written = copy.write(level.folder, name, info.id, destination_, progress, copied, error);
    }
    if (!written) {
        if (error.message.empty())
            stopped_ = true;
        job_.currentTemporary_.clear();
        return false;
    }
    if (keepNames) {
        const bool placed = copy.placeReplacing(target.c_str(), error);
        job_.currentTemporary_.clear();
        if (placed && info.readOnly)
            readOnlyCopies_.insert(target);
        return placed;
    }
    for (;;) {
        switch (copy.placeNew(target.c_str(), error)) {
        case fs::PendingCopy::Placed::Done:
            job_.currentTemporary_.clear();
            return true;
        case fs::PendingCopy::Placed::Failed:
            job_.currentTemporary_.clear();
            return false;
        case fs::PendingCopy::Placed::NameTaken:
            // Another file took the name since it was chosen: choose again from there.
            chooseName(settled);
            if (settled) {
                job_.currentTemporary_.clear();
                return true;
            }
            break;
        }
    }
}

void JobRun::fail(const std::string &path, std::string reason) {
    if (!failed_.insert(path).second)
        return;
    ++report_.failureCount;
    window_.fileFailed(path, reason);
    failureLines_ += failureLine(path, reason);
    failureLines_ += '\n';
    if (report_.failures.size() < kMaxListedFailures)
        report_.failures.push_back(JobFailure{path, std::move(reason)});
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
    window_.yield();
    return !stopRequested();
}

void JobRun::flushDestination() {
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
    fs::Error error;
    bool flushed = false;
    std::thread flusher([&] {
        const bool ok = destination_.flush(error);
        std::lock_guard lock(mutex);
        flushed = ok;
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(mutex);
    while (!doneSignal.wait_for(lock, std::chrono::milliseconds(15), [&] { return done; })) {
        lock.unlock();
        if (!yield())
            stopped_ = true;
        lock.lock();
    }
    lock.unlock();
    flusher.join();
    if (!flushed)
        fail(destinationPath_, error.message);
}

void JobRun::finish() {
    report_.end = JobEnd::Finished;
    if (report_.failureCount == 0) {
        window_.setStatusText("Finish!");
        return;
    }
    window_.setStatusText("Finish! (" + std::to_string(report_.failureCount) + " not copied)");
    std::string message;
    for (const JobFailure &failure : report_.failures) {
        message += failureLine(failure.path, failure.reason);
        message += '\n';
    }
    const auto unlisted = report_.failureCount - static_cast<std::int64_t>(report_.failures.size());
    if (unlisted > 0)
        message += "... and " + std::to_string(unlisted) + " more\n";
    message.pop_back();
    failureLines_.pop_back();
    window_.showMessageWithDetails(message, failureLines_);
}

} // namespace quolbex
