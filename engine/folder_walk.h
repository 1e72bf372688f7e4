#pragma once

#include "device_wait.h"
#include "file_system.h"
#include "listings_ahead.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quolbex {

// A folder the walk has reached: a handle of its own and its listing, kept for as long as
// anything needs its files (a copy made ahead of the job among them), whatever the walk does
// meanwhile.
struct WalkedFolder {
    fs::Folder folder;
    fs::FolderListing listing;
    bool isRoot = false;
    std::size_t firstFile = 0; // the walk's number of the listing's first file

    // The walk's number of the file after the listing's last.
    std::size_t fileEnd() const { return firstFile + listing.fileCount(); }
};

// What the walk meets next: a folder to visit, or one it could not enter, reported in its turn.
struct WalkStep {
    std::shared_ptr<const WalkedFolder> folder; // null for a failure
    std::string failedPath;
    fs::Error error; // why it could not be entered, for a failure
};

// Walks a folder tree depth first: each folder's files before its subfolders, both in natural
// order, numbering the files as it lists them. Subfolders are opened relative to their parent,
// never through a link. The folder `skipped` (the destination, where the copies land) is passed
// over, and so is a folder the walk is in already (a folder mounted or linked inside itself),
// which is reported.
class FolderWalk {
public:
    FolderWalk(std::string root, fs::FileId skipped);

    // The next step of the walk; false once the tree is walked.
    bool next(WalkStep &step);

private:
    // A folder of the walk whose subfolders are being visited.
    struct Level {
        fs::Folder folder;         // a second handle, closed on the way down below kOpenLevels
        fs::FolderListing listing; // its subfolders
        std::string name;          // the name it was entered by (empty for the root)
        std::size_t nextFolder = 0;
    };

    bool enter(const char *name, WalkStep &step);
    // After `folder` was opened and listed, from `started` on (the processor clock reading
    // `processorAtStart` then, when ahead_ has each listing timed): notes how long that took,
    // and hands its subfolders to the threads that list ahead once there are any.
    void listAhead(const fs::Folder &folder, const fs::FolderListing &listing,
                   std::chrono::steady_clock::time_point started,
                   std::optional<std::chrono::nanoseconds> processorAtStart);
    bool reopen(WalkStep &step);
    static bool fail(WalkStep &step, std::string path, fs::Error error);

    std::string root_;
    fs::FileId skipped_;
    bool started_ = false;
    std::vector<Level> levels_; // an explicit stack: a deep tree costs memory, never call stack
    std::size_t filesListed_ = 0;
    // Whether the folders ahead are listed on threads of their own as well, from how the
    // walk's listings went.
    ListingsAheadChoice ahead_;
    // The processor clock's reading at the start of the group of listings being timed.
    std::optional<std::chrono::nanoseconds> groupProcessorAtStart_;
    std::unique_ptr<ListingsAhead> listers_;
};

} // namespace quolbex
