#include "folder_walk.h"

#include "process_limits.h"

#include <utility>

namespace quolbex {

namespace {

// Folders of the walk kept open at most; deeper ones are closed and opened again on the way
// back, so that no depth runs out of the files a process may open.
constexpr std::size_t kOpenLevels = 128;

// The walk looks at how its listings went once every this many folders. When they spent at
// most a quarter of their time on a processor, and more than kSlowListing each on the whole,
// they waited for the device: kListingThreads threads list the folders ahead from then on, for
// a trial of as many folders (listAhead). Listings from the system's cache are quicker than
// that, and start none.
constexpr std::size_t kFoldersPerLook = 16;
constexpr auto kSlowListing = std::chrono::microseconds(200);
constexpr int kWaitedForMore = 4;
constexpr unsigned kListingThreads = 4;

} // namespace

FolderWalk::FolderWalk(std::string root, fs::FileId skipped)
    : root_(std::move(root)), skipped_(skipped) {}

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
    const auto processorAtStart =
        ahead_ == Ahead::Off || ahead_ == Ahead::Trying ? threadProcessorTime() : std::nullopt;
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
    if (ahead_ == Ahead::Refused)
        return;
    if (ahead_ != Ahead::On) {
        const auto processorAtEnd = threadProcessorTime();
        if (!processorAtStart || !processorAtEnd) {
            ahead_ = Ahead::Refused;
            return;
        }
        listingWall_ += std::chrono::steady_clock::now() - started;
        listingProcessor_ += *processorAtEnd - *processorAtStart;
        if (++foldersTimed_ == kFoldersPerLook) {
            const auto wall = std::exchange(listingWall_, {});
            const auto processor = std::exchange(listingProcessor_, {});
            foldersTimed_ = 0;
            if (ahead_ == Ahead::Off && wall >= kFoldersPerLook * kSlowListing &&
                wall >= kWaitedForMore * processor) {
                // The listings waited for the device.
                ahead_ = Ahead::Trying;
                waitedBefore_ = wall;
                listers_ = std::make_unique<ListingsAhead>(kListingThreads);
                if (listers_->threads() == 0) {
                    // The system gave no thread: the walk lists its folders itself, as before.
                    ahead_ = Ahead::Refused;
                    listers_.reset();
                }
            } else if (ahead_ == Ahead::Trying) {
                // Kept where the walk's own listings now take at most three quarters of their
                // time before, finding folders read ahead: not so where the file system lists
                // every folder anew and one process serves all of them one at a time (FUSE).
                ahead_ = wall * 4 <= waitedBefore_ * 3 ? Ahead::On : Ahead::Refused;
                if (ahead_ == Ahead::Refused)
                    listers_.reset();
            }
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
