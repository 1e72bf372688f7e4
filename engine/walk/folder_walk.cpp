#include "engine/walk/folder_walk.h"

#include "engine/threads/process_limits.h"
#include "engine/threads/room_for_files.h"

#include <algorithm>
#include <utility>

namespace quolbex {

namespace {

// The walk looks at how its listings went once every this many folders. When they took more
// than kSlowListing each and waited for the device (ListingsAheadChoice), WalkLimits::
// listingThreads threads list the folders ahead from then on, for a trial of as many folders.
// Listings from the system's cache are quicker than that, and start none.
constexpr std::size_t kFoldersPerLook = 16;
constexpr auto kSlowListing = std::chrono::microseconds(200);

std::optional<std::chrono::nanoseconds>
processorSince(std::optional<std::chrono::nanoseconds> start) {
    const auto now = threadProcessorTime();
    return start && now ? std::optional(*now - *start) : std::nullopt;
}

} // namespace

FolderWalk::FolderWalk(std::string root, fs::FileId skipped, WalkLimits limits, MakeRoom makeRoom)
    : root_(std::move(root)), skipped_(skipped), limits_(limits), makeRoom_(std::move(makeRoom)),
      ahead_(kFoldersPerLook, kSlowListing) {
    limits_.openLevels = std::max<std::size_t>(limits_.openLevels, 1);
}

bool FolderWalk::next(WalkStep &step) {
    takingAhead_ = false;
    return this->step(step);
}

bool FolderWalk::nextAhead(WalkStep &step) {
    takingAhead_ = true;
    const bool taken = this->step(step);
    takingAhead_ = false;
    return taken;
}

bool FolderWalk::step(WalkStep &step) {
    step = WalkStep{};
    if (!started_) {
        started_ = true;
        switch (enter(root_.c_str(), step)) {
        case Entered::Step:
            return true;
        case Entered::Deferred:
            started_ = false;
            return false;
        case Entered::Skipped:
            break;
        }
    }
    while (!levels_.empty()) {
        Level &level = levels_.back();
        if (level.nextFolder == level.listing.folderCount()) {
            levels_.pop_back();
            continue;
        }
        if (!level.folder.isOpen()) {
            const Reopened reopened = reopen(step);
            if (reopened == Reopened::Failed)
                return true;
            if (reopened == Reopened::Deferred)
                return false;
        }
        // Nothing is pushed when the entry is deferred: `level` is still the deepest.
        switch (enter(level.listing.folder(level.nextFolder++).data(), step)) {
        case Entered::Step:
            return true;
        case Entered::Deferred:
            --levels_.back().nextFolder;
            return false;
        case Entered::Skipped:
            break;
        }
    }
    return false;
}

bool FolderWalk::roomMade() {
    if (listers_) {
        // Listing ahead only spares the walk some waiting: its threads' folders go first.
        listers_.reset();
        ahead_.refuse();
        return true;
    }
    return !takingAhead_ && makeRoom_ && makeRoom_();
}

template <typename Open> fs::Outcome FolderWalk::opening(Open open, bool &deferred) {
    deferred = false;
    for (int attempt = 0;; ++attempt) {
        fs::Outcome outcome = open();
        if (!isOutOfFiles(outcome))
            return outcome;
        if (attempt < kRoomAttempts && roomMade())
            continue;
        deferred = takingAhead_;
        return outcome;
    }
}

bool FolderWalk::fail(WalkStep &step, std::string path, fs::Error error) {
    step.failedPath = std::move(path);
    step.error = std::move(error);
    return true;
}

// Opens and lists the subfolder `name` of the deepest level (the path `name` for the root): a
// step filled, nothing to say of it (it is the skipped folder), or deferred for want of
// descriptors while taking a step ahead, with nothing changed.
FolderWalk::Entered FolderWalk::enter(const char *name, WalkStep &step) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::nanoseconds> processorAtStart;
    if (ahead_.timesEachListing())
        processorAtStart = threadProcessorTime();
    else if (ahead_.startsGroup())
        groupProcessorAtStart_ = threadProcessorTime();
    const fs::Folder *parent = levels_.empty() ? nullptr : &levels_.back().folder;
    auto walked = std::make_shared<WalkedFolder>();
    fs::Folder &folder = walked->folder;
    // A folder is never skipped for want of descriptors: they are given back and the open
    // tried again, or, ahead of need, it waits for a later step.
    bool deferred = false;
    const fs::Outcome opened = opening(
        [&] { return parent ? folder.openChild(*parent, name) : folder.open(name); }, deferred);
    if (deferred)
        return Entered::Deferred;
    if (!opened.done()) {
        fail(step, folder.path(), opened.error());
        return Entered::Step;
    }
    if (parent && folder.id() == skipped_)
        return Entered::Skipped;
    for (const Level &above : levels_) {
        if (above.folder.id() == folder.id()) {
            fail(step, folder.path(), fs::Error{fs::Operation::FolderLoop, folder.path(), {}});
            return Entered::Step;
        }
    }
    // Only a folder with subfolders stays on the walk's stack, with their names and a handle of
    // its own to open them from; it is made before anything is counted, so that a step
    // deferred leaves no trace.
    Level level;
    if (fs::Outcome listed = folder.list(walked->listing); !listed.done()) {
        fail(step, folder.path(), listed.error());
        return Entered::Step;
    }
    const std::size_t subfolders = walked->listing.folderCount();
    if (subfolders != 0) {
        const fs::Outcome duplicated =
            opening([&] { return folder.duplicate(level.folder); }, deferred);
        if (deferred)
            return Entered::Deferred;
        if (!duplicated.done()) {
            fail(step, folder.path(), duplicated.error());
            return Entered::Step;
        }
    }
    listAhead(folder, walked->listing, started, processorAtStart);
    walked->isRoot = parent == nullptr;
    walked->firstFile = filesListed_;
    filesListed_ += walked->listing.fileCount();
    if (subfolders != 0)
        pushLevel(std::move(level), *walked, parent ? name : nullptr);
    step.folder = std::move(walked);
    return Entered::Step;
}

// Puts the folder just entered on the stack, with the names of its subfolders and `level`'s
// handle of its own; `name` is the one it was entered by (nullptr for the root).
void FolderWalk::pushLevel(Level level, const WalkedFolder &walked, const char *name) {
    for (std::size_t i = 0; i < walked.listing.folderCount(); ++i)
        level.listing.addFolder(walked.listing.folder(i));
    if (name != nullptr)
        level.name = name;
    levels_.push_back(std::move(level));
    // The root stays open: every folder closed on the way down is reopened from it.
    if (levels_.size() > limits_.openLevels + 1)
        levels_[levels_.size() - limits_.openLevels - 1].folder.release();
}

void FolderWalk::startListers() {
    if (limits_.listingThreads != 0)
        listers_ = std::make_unique<ListingsAhead>(limits_.listingThreads);
    if (!listers_ || listers_->threads() == 0) {
        // No descriptors to spare, or the system gave no thread: the walk lists its folders
        // itself, as before.
        ahead_.refuse();
        listers_.reset();
    }
}

void FolderWalk::listAhead(const fs::Folder &folder, const fs::FolderListing &listing,
                           std::chrono::steady_clock::time_point started,
                           std::optional<std::chrono::nanoseconds> processorAtStart) {
    if (ahead_.timesListings()) {
        const auto wall = std::chrono::steady_clock::now() - started;
        const auto processor =
            ahead_.timesEachListing() ? processorSince(processorAtStart) : std::nullopt;
        if (ahead_.listed(wall, processor)) {
            const auto groupProcessor = ahead_.needsGroupProcessor()
                                            ? processorSince(groupProcessorAtStart_)
                                            : std::nullopt;
            const ListingsAheadChoice::Ahead now = ahead_.judge(groupProcessor);
            if (now == ListingsAheadChoice::Ahead::Trying && !listers_)
                startListers();
            else if (now == ListingsAheadChoice::Ahead::Refused)
                listers_.reset();
        }
    }
    if (!listers_)
        return;
    std::vector<std::string> subfolders;
    subfolders.reserve(listing.folderCount());
    for (std::size_t i = 0; i < listing.folderCount(); ++i)
        subfolders.push_back(folder.pathOf(listing.folder(i)));
    listers_->queue(std::move(subfolders));
}

// Opens the deepest level again after the walk closed it on the way down, with the closed levels
// just above it. Failed, with the step filled and the levels from the first that is no longer
// there taken off the stack, when one of them cannot be opened again; Deferred, with the levels
// opened so far kept open, when a step ahead finds no descriptor for one.
FolderWalk::Reopened FolderWalk::reopen(WalkStep &step) {
    std::size_t open = levels_.size() - 1;
    while (!levels_[open].folder.isOpen())
        --open;
    for (std::size_t k = open + 1; k < levels_.size(); ++k) {
        Level &level = levels_[k];
        bool deferred = false;
        const fs::Outcome opened =
            opening([&] { return level.folder.reopen(levels_[k - 1].folder, level.name.c_str()); },
                    deferred);
        if (deferred)
            return Reopened::Deferred;
        if (!opened.done()) {
            fail(step, level.folder.path(), opened.error());
            levels_.resize(k);
            return Reopened::Failed;
        }
        // The one above was only a step on the way when it is outside the open window.
        if (k - 1 > 0 && k - 1 + limits_.openLevels < levels_.size())
            levels_[k - 1].folder.release();
    }
    return Reopened::Done;
}

} // namespace quolbex
