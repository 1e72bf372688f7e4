#pragma once

#include "engine/fs/file_system.h"
#include "engine/walk/folder_walk.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace quolbex {

class CopyAhead;
class ExtensionTable;

// The copy pass's walk, with the steps it takes ahead of the job so that the copies made ahead
// (CopyAhead) do not stop at the end of each folder: the job still meets every step in the
// walk's order, failures in their turn.
class WalkAhead {
public:
    // Steps taken ahead of the job at most; fewer once the folders ahead list kMaxFilesAhead
    // files, so that what they hold stays small beside the folder being visited.
    static constexpr std::size_t kMaxStepsAhead = 16;
    static constexpr std::size_t kMaxFilesAhead = 4096;

    // Walks `root` as FolderWalk does (`skipped`, `limits`, `makeRoom`), holding at most
    // `stepsAhead` steps (their folders open) ahead of the job, and never more than
    // kMaxStepsAhead.
    WalkAhead(std::string root, fs::FileId skipped, WalkLimits limits,
              FolderWalk::MakeRoom makeRoom, std::size_t stepsAhead);

    // The walk's next step: the first of those taken ahead, or a new one; false once the tree
    // is walked.
    bool next(WalkStep &step);

    // Queues on `ahead` the next files whose extension is one of `extensions` (to be copied
    // when `minimum` admits their size), from the file `from` of the folder `current` being
    // visited on and on into the folders the walk reaches next, once half of its queue is
    // free, so that its workers are woken once for several files and find work at the start of
    // every folder; then wakes them. A file is queued once, however often this is called.
    void feed(CopyAhead &ahead, const std::shared_ptr<const WalkedFolder> &current,
              std::size_t from, const ExtensionTable &extensions, fs::MinimumSize minimum);

private:
    const std::shared_ptr<const WalkedFolder> *folderAhead(std::size_t &position);

    FolderWalk walk_;
    const std::size_t stepsAhead_;
    std::deque<WalkStep> upcoming_; // taken from the walk ahead of the job, in the walk's order
    std::size_t nextAhead_ = 0;     // the walk's number of the next file to queue
    std::size_t filesAhead_ = 0;    // files listed in the steps taken ahead
};

} // namespace quolbex
