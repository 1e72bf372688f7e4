#pragma once

#include "engine/fs/file_system.h"
#include "engine/threads/device_wait.h"
#include "engine/walk/listings_ahead.h"

#include <chrono>
#include <cstddef>
#include <functional>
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

// What a walk may hold open: its share of the files the process may open (DescriptorBudget).
struct WalkLimits {
    std::size_t openLevels = 128; // levels kept open at once, 1 or more
    unsigned listingThreads = 4;  // threads that may list the folders ahead (0: none)
};

// Walks a folder tree depth first: each folder's files before its subfolders, both in natural
// order, numbering the files as it lists them. Subfolders are opened relative to their parent,
// never through a link. The folder `skipped` (the destination, where the copies land) is passed
// over, and so is a folder the walk is in already (a folder mounted or linked inside itself),
// which is reported.
class FolderWalk {
public:
    // Called when a folder cannot be opened because the process holds as many files as it may:
    // gives some back where it can (or waits for some), and says whether to try the open
    // again, which is done a few times at most.
    using MakeRoom = std::function<bool()>;
    FolderWalk(std::string root, fs::FileId skipped, WalkLimits limits = {},
               MakeRoom makeRoom = {});

    // The next step of the walk; false once the tree is walked. A folder that cannot be opened
    // for want of descriptors is tried again after makeRoom as long as that gives some back.
    bool next(WalkStep &step);
    // Like next(), for a step taken ahead of need: false also when the next folder cannot be
    // opened for want of descriptors, with nothing changed, so that a later call takes it
    // (never reported as a failure).
    bool nextAhead(WalkStep &step);

private:
    // A folder of the walk whose subfolders are being visited.
    struct Level {
        fs::Folder folder; // a second handle, closed on the way down below WalkLimits::openLevels
        fs::FolderListing listing; // its subfolders
        std::string name;          // the name it was entered by (empty for the root)
        std::size_t nextFolder = 0;
    };

    enum class Entered { Step, Skipped, Deferred };
    Entered enter(const char *name, WalkStep &step);
    void pushLevel(Level level, const WalkedFolder &walked, const char *name);
    // Starts the trial of listing ahead, when the walk may hold folders for it and the system
    // gives a thread.
    void startListers();
    bool step(WalkStep &step);
    // After an open that found no descriptor: whether some were given back (the listings
    // ahead's, then makeRoom_'s, which a step ahead does not call), so that it is tried again.
    bool roomMade();
    // Runs `open`, again while it finds no descriptor and room is made; `deferred` when it
    // found none and this is a step ahead, which then waits for a later call.
    template <typename Open> fs::Outcome opening(Open open, bool &deferred);
    // After `folder` was opened and listed, from `started` on (the processor clock reading
    // `processorAtStart` then, when ahead_ has each listing timed): notes how long that took,
    // and hands its subfolders to the threads that list ahead once there are any.
    void listAhead(const fs::Folder &folder, const fs::FolderListing &listing,
                   std::chrono::steady_clock::time_point started,
                   std::optional<std::chrono::nanoseconds> processorAtStart);
    enum class Reopened { Done, Failed, Deferred };
    Reopened reopen(WalkStep &step);
    static bool fail(WalkStep &step, std::string path, fs::Error error);

    std::string root_;
    fs::FileId skipped_;
    WalkLimits limits_;
    MakeRoom makeRoom_;
    bool takingAhead_ = false; // in nextAhead(): no room is made, the step waits instead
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
