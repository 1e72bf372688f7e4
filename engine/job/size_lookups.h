#pragma once

#include "engine/fs/file_system.h"
#include "engine/job_report.h"
#include "engine/threads/worker_threads.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quolbex {

class ExtensionTable;

// Looks up the sizes of a tree's files on several threads at once: the job's thread and helper
// threads each take a folder that waits to be visited, list it, look up the sizes of its files
// whose extension qualifies and leave its subfolders for whichever thread is free next. A sum
// does not depend on the order it is added in; the failures are put back into the order of a
// depth-first walk (each folder's files before its subfolders, both in natural order) before
// they are told, so that they read as a walk on one thread would have met them.
//
// What waits is a stack, taken from the top: the threads stay near the deepest folders, as one
// depth-first walk does, so that what waits grows with the tree's depth and the width of its
// folders, never with the number of its folders. A folder waiting to be visited is opened from
// its parent, which is held open meanwhile while fewer than `maxOpen` are; from its path beyond
// that, when it is opened again from the nearest one held open above it, so that the threads
// hold `maxOpen` folders at most besides two each (the one they list, and one on the way there).
class SizeLookups {
public:
    // What the walk asks of the job whose thread runs it.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The minimum size as the window shows it now: asked between folders and every few
        // hundred files, and used by every thread from then on.
        virtual fs::MinimumSize minimumSize() = 0;
        // Lets the window live now and then; stopped() tells whether the job is to stop.
        virtual void keepAlive() = 0;
        virtual bool stopped() const = 0;
    };

    // Starts up to `helpers` helper threads (fewer when the system refuses some; with none, the
    // job's thread walks alone). `extensions` must outlive this object.
    SizeLookups(unsigned helpers, const ExtensionTable &extensions, std::size_t maxOpen);
    ~SizeLookups();
    SizeLookups(const SizeLookups &) = delete;
    SizeLookups &operator=(const SizeLookups &) = delete;

    // How many helper threads run.
    std::size_t helpers() const { return helpers_.count(); }

    // Walks the folder `root` and every folder below it, on this thread and the helpers', but
    // not into the folder `skipped` (the destination) nor into a folder it is in already (one
    // mounted or linked inside itself). Adds the sizes of the files whose extension is in the
    // table and whose size the minimum admits into `bytes` (held at the largest value), and
    // appends the files whose size could not be looked up to `failures`, in the walk's order.
    // A folder that cannot be opened or listed is passed over without a word: the copy pass
    // meets it again and tells it. Returns false when the owner stopped the job: what was
    // measured until then is added all the same. Throws std::bad_alloc when this thread or a
    // helper found no memory; the helpers are idle again before it returns or throws.
    bool measure(const std::string &root, fs::FileId skipped, Owner &owner, std::int64_t &bytes,
                 std::vector<JobFailure> &failures);

    // Whether `a` comes before `b` in a depth-first walk of the folder `root` that visits each
    // folder's files before its subfolders, both in natural order (FolderListing). Both are
    // paths of files below `root`, as Folder::pathOf builds them.
    static bool walksBefore(const std::string &root, const std::string &a, const std::string &b);

private:
    // A folder that was listed and has subfolders waiting to be visited: kept while any of them
    // waits, so that they are opened from it.
    struct Node {
        fs::Folder folder; // open, or released when too many are held
        std::string name;  // the name it was entered by (its path for the root)
        // Mutable only for ~Node, which lets go of the folders above one at a time: a deep
        // tree costs no call stack.
        mutable std::shared_ptr<const Node> parent;
        std::atomic<std::size_t> *heldOpen = nullptr; // counts it while it is held open
        Node() = default;
        Node(const Node &) = delete;
        Node &operator=(const Node &) = delete;
        ~Node();
    };
    // A folder waiting to be visited: the subfolder `name` of `parent` (the path `name` for the
    // root, which has no parent).
    struct Task {
        std::shared_ptr<const Node> parent;
        std::string name;
    };
    // What one thread found in one folder.
    struct Found {
        std::int64_t bytes = 0;
        std::vector<JobFailure> failures;
    };

    // On a helper: visits the top task; false, doing nothing, when none waits.
    bool visitNext(std::unique_lock<std::mutex> &lock);
    // Visits `task`'s folder (on any thread, without the lock) and puts its subfolders on the
    // stack; on the job's thread (`owner` given) it also lets the window live and looks at a
    // stop every few hundred files.
    void visit(Task task, Owner *owner);
    // Looks up the sizes of the listed files of `folder`; on the job's thread (`owner` given)
    // also lets the window live and looks at a stop every few hundred files.
    Found measureFiles(const fs::Folder &folder, const fs::FolderListing &listing, Owner *owner);
    // The tasks for the subfolders of `node`'s folder, entered as `task`, last first, with
    // `node` kept for them (open while fewer than maxOpen_ are); none once stopping.
    std::vector<Task> subfolders(std::shared_ptr<Node> node, Task task,
                                 const fs::FolderListing &listing);
    // Opens the task's folder, again after a short wait while the process has no descriptor
    // free, so that no folder is passed over for that alone.
    fs::Outcome open(const Task &task, fs::Folder &folder) const;
    // Opens it once: from its parent, or, when the parent was let go of, from the nearest
    // folder above that is held open, one level at a time, each checked to be the folder it
    // was (never through a link, never by a path longer than the system takes). Holds two
    // descriptors at most meanwhile.
    static fs::Outcome openOnce(const Task &task, fs::Folder &folder);
    // Whether the folder `id` is `task`'s parent or one above it.
    static bool isAbove(const Task &task, const fs::FileId &id);
    // With the lock held: wakes helpers for `added` new tasks, and the job's thread when it
    // waits for work or for the end.
    void woken(std::size_t added);
    // Ends a walk: the tasks left are dropped, and this waits for the helpers' visits.
    void finish(std::unique_lock<std::mutex> &lock);

    const ExtensionTable &extensions_;
    const std::size_t maxOpen_;
    std::atomic<std::size_t> heldOpen_{0}; // nodes held open
    std::atomic<bool> stopping_{false};    // the walk is being ended: no more files are measured
    std::atomic<fs::MinimumSize> minimum_{fs::MinimumSize{}};
    fs::FileId skipped_;
    std::string root_;

    std::mutex mutex_;
    std::condition_variable changed_; // for the job's thread: a task came, or every visit ended
    std::vector<Task> stack_;         // the next on top
    std::size_t visiting_ = 0;        // helpers in a visit
    std::size_t sleeping_ = 0;        // helpers that found no task, as far as they were not woken
    bool jobWaiting_ = false;         // the job's thread waits on changed_
    bool outOfMemory_ = false;        // a helper found no memory for its visit
    std::int64_t bytes_ = 0;
    std::vector<JobFailure> failures_;
    WorkerThreads helpers_; // last: its threads use everything above
};

} // namespace quolbex
