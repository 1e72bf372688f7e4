#include "folder_walk.h"

#include "process_limits.h"

#include <utility>

namespace quolbex {

namespace {

// Folders of the walk kept open at most; deeper ones are closed and opened again on the way
// back, so that no depth runs out of the files a process may open.
constexpr std::size_t kOpenLevels = 128;

// The walk looks at how its listings went once every this many folders. When they took more
// than kSlowListing each and waited for the device (ListingsAheadChoice), kListingThreads
// threads list the folders ahead from then on, for a trial of as many folders. Listings from the
// system's cache are quicker than that, and start none.
constexpr std::size_t kFoldersPerLook = 16;
constexpr auto kSlowListing = std::chrono::microseconds(200);
constexpr unsigned kListingThreads = 4;

std::optional<std::chrono::nanoseconds> processorSince(std::optional<std::chrono::nanoseconds> start) {
    const auto now = threadProcessorTime();
    return start && now ? std::optional(*now - *start) : std::nullopt;
}

} // namespace

FolderWalk::FolderWalk(std::string root, fs::FileId skipped)
    : root_(std::move(root)), skipped_(skipped), ahead_(kFoldersPerLook, kSlowListing) {}

bool FolderWalk::next(WalkStep &step) {
    step = WalkStep{};
    if (!started_) {
        started_ = true;
        if (enter(root_.c_str(), step))
            return true;
    }
    while (!levels_.empty()) {
        Level &level = levels_.back();
        if (level.nextFolder == level.listing.folderCount()) {
            levels_.pop_back();
            continue;
        }
        if (!level.folder.isOpen() && !reopen(step))
            return true;
        if (enter(level.listing.folder(level.nextFolder++).data(), step))
            return true;
    }
    return false;
}

bool FolderWalk::fail(WalkStep &step, std::string path, fs::Error error) {
    step.failedPath = std::move(path);
    step.error = std::move(error);
    return true;
}

// Opens and lists the subfolder `name` of the deepest level (the path `name` for the root); true
// with the step filled, false when there is nothing to say of it: it is the skipped folder.
bool FolderWalk::enter(const char *name, WalkStep &step) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::nanoseconds> processorAtStart;
    if (ahead_.timesEachListing())
        processorAtStart = threadProcessorTime();
    else if (ahead_.startsGroup())
        groupProcessorAtStart_ = threadProcessorTime();
    const fs::Folder *parent = levels_.empty() ? nullptr : &levels_.back().folder;
    auto walked = std::make_shared<WalkedFolder>();
    fs::Folder &folder = walked->folder;
    fs::Outcome opened = parent ? folder.openChild(*parent, name) : folder.open(name);
    if (!opened.done())
        return fail(step, folder.path(), opened.error());
    if (parent && folder.id() == skipped_)
        return false;
    for (const Level &above : levels_) {
        if (above.folder.id() == folder.id()) {
            return fail(step, folder.path(),
                        fs::Error{fs::Operation::FolderLoop, folder.path(), {}});
        }
    }
    if (fs::Outcome listed = folder.list(walked->listing); !listed.done())
        return fail(step, folder.path(), listed.error());
    listAhead(folder, walked->listing, started, processorAtStart);
    walked->isRoot = parent == nullptr;
    walked->firstFile = filesListed_;
    filesListed_ += walked->listing.fileCount();

    // Only a folder with subfolders stays on the walk's stack, with their names and a handle of
    // its own to open them from.
    if (const std::size_t subfolders = walked->listing.folderCount(); subfolders != 0) {
        Level level;
        if (fs::Outcome duplicated = folder.duplicate(level.folder); !duplicated.done())
            return fail(step, folder.path(), duplicated.error());
        for (std::size_t i = 0; i < subfolders; ++i)
            level.listing.addFolder(walked->listing.folder(i));
        if (parent)
            level.name = name;
        levels_.push_back(std::move(level));
        // The root stays open: every folder closed on the way down is reopened from it.
        if (levels_.size() > kOpenLevels + 1)
            levels_[levels_.size() - kOpenLevels - 1].folder.release();
    }
    step.folder = std::move(walked);
    return true;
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
                listers_ = std::make_unique<ListingsAhead>(kListingThreads);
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
// just above it; false, with the step filled and the levels from the first that is no longer
// there taken off the stack, when one of them cannot be opened again.
bool FolderWalk::reopen(WalkStep &step) {
    std::size_t open = levels_.size() - 1;
    while (!levels_[open].folder.isOpen())
        --open;
    for (std::size_t k = open + 1; k < levels_.size(); ++k) {
        Level &level = levels_[k];
        if (fs::Outcome opened = level.folder.reopen(levels_[k - 1].folder, level.name.c_str());
            !opened.done()) {
            fail(step, level.folder.path(), opened.error());
            levels_.resize(k);
            return false;
        }
        // The one above was only a step on the way when it is outside the open window.
        if (k - 1 > 0 && k - 1 + kOpenLevels < levels_.size())
            levels_[k - 1].folder.release();
    }
    return true;
}

} // namespace quolbex
