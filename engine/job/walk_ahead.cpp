#include "engine/job/walk_ahead.h"

#include "engine/job/copy_ahead.h"
#include "engine/walk/extension_table.h"

#include <algorithm>
#include <utility>

namespace quolbex {

WalkAhead::WalkAhead(std::string root, fs::FileId skipped, WalkLimits limits,
                     FolderWalk::MakeRoom makeRoom, std::size_t stepsAhead)
    : walk_(std::move(root), skipped, limits, std::move(makeRoom)),
      stepsAhead_(std::min(kMaxStepsAhead, stepsAhead)) {}

bool WalkAhead::next(WalkStep &step) {
    if (upcoming_.empty())
        return walk_.next(step);
    step = std::move(upcoming_.front());
    upcoming_.pop_front();
    if (step.folder)
        filesAhead_ -= step.folder->listing.fileCount();
    return true;
}

// The size is left to the worker, against the last minimum the job read.
void WalkAhead::feed(CopyAhead &ahead, const std::shared_ptr<const WalkedFolder> &current,
                     std::size_t from, const ExtensionTable &extensions, fs::MinimumSize minimum) {
    nextAhead_ = std::max(nextAhead_, current->firstFile + from);
    std::size_t room = ahead.room();
    if (room < ahead.capacity() / 2)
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
        if (extensions.estein(extension)) {
            ahead.submit(nextAhead_, *folder, file, minimum);
            --room;
        }
        ++nextAhead_;
    }
    ahead.wake();
}

// The next folder among the walk's steps from `position` on, taking steps from the walk ahead of
// the job up to stepsAhead_ (or kMaxFilesAhead); nullptr when there is none within them.
// Failures stay among the steps, to be reported in their turn.
const std::shared_ptr<const WalkedFolder> *WalkAhead::folderAhead(std::size_t &position) {
    for (;;) {
        if (position < upcoming_.size()) {
            const WalkStep &step = upcoming_[position++];
            if (step.folder)
                return &step.folder;
            continue;
        }
        WalkStep step;
        if (upcoming_.size() >= stepsAhead_ || filesAhead_ >= kMaxFilesAhead ||
            !walk_.nextAhead(step))
            return nullptr;
        if (step.folder)
            filesAhead_ += step.folder->listing.fileCount();
        upcoming_.push_back(std::move(step));
    }
}

} // namespace quolbex
