#include "engine/job/size_lookups.h"

#include "engine/job/byte_sum.h"
#include "engine/threads/room_for_files.h"
#include "engine/walk/extension_table.h"
#include "engine/walk/natural_order.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

namespace quolbex {

namespace {

// How long the job's thread waits for the helpers before it lets the window live again.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);
// Files between two looks at a stop (and, on the job's thread, at the window).
constexpr std::size_t kFilesPerLook = 256;

// The components of `path` below `root`, one at a time.
class Components {
public:
    // `rootLength`: the length of the root's path, with which `path` begins.
    Components(std::string_view path, std::size_t rootLength) : rest_(path) {
        rest_.remove_prefix(std::min(rootLength, rest_.size()));
        skipSeparators();
    }
    bool empty() const { return rest_.empty(); }
    std::string_view next() {
        const std::size_t end = std::min(rest_.find(fs::kSeparator), rest_.size());
        const std::string_view part = rest_.substr(0, end);
        rest_.remove_prefix(end);
        skipSeparators();
        return part;
    }

private:
    void skipSeparators() {
        while (!rest_.empty() && rest_.front() == fs::kSeparator)
            rest_.remove_prefix(1);
    }
    std::string_view rest_;
};

} // namespace

SizeLookups::Node::~Node() {
    if (heldOpen != nullptr)
        heldOpen->fetch_sub(1, std::memory_order_relaxed);
    // A node whose last owner is this one goes here, with its parent taken first: one level at
    // a time instead of one call inside the other. Nobody else can take a node of which only
    // one owner is left.
    std::shared_ptr<const Node> above = std::move(parent);
    while (above && above.use_count() == 1) {
        std::shared_ptr<const Node> next = std::move(above->parent);
        above = std::move(next);
    }
}

SizeLookups::SizeLookups(unsigned helpers, const ExtensionTable &extensions, std::size_t maxOpen)
    : extensions_(extensions), maxOpen_(maxOpen),
      helpers_(mutex_, helpers,
               [this](std::unique_lock<std::mutex> &lock) { return visitNext(lock); }) {}

SizeLookups::~SizeLookups() {
    helpers_.stop();
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): an order; (b, a) is asked as well
bool SizeLookups::walksBefore(const std::string &root, const std::string &a, const std::string &b) {
    Components left(a, root.size());
    Components right(b, root.size());
    for (;;) {
        const std::string_view l = left.next();
        const std::string_view r = right.next();
        // A file of a folder comes before everything in that folder's subfolders.
        const bool leftIsFile = left.empty();
        const bool rightIsFile = right.empty();
        if (leftIsFile != rightIsFile)
            return leftIsFile;
        if (l != r || leftIsFile)
            return naturalLess(l, r);
    }
}

bool SizeLookups::measure(const std::string &root, fs::FileId skipped, Owner &owner,
                          std::int64_t &bytes, std::vector<JobFailure> &failures) {
    std::unique_lock lock(mutex_);
    root_ = root;
    skipped_ = skipped;
    bytes_ = 0;
    failures_.clear();
    outOfMemory_ = false;
    stopping_.store(false);
    minimum_.store(owner.minimumSize());
    stack_.push_back(Task{nullptr, root});
    bool stopped = false;
    try {
        for (;;) {
            lock.unlock();
            owner.keepAlive();
            stopped = owner.stopped() || stopping_.load();
            if (!stopped)
                minimum_.store(owner.minimumSize(), std::memory_order_relaxed);
            lock.lock();
            if (stopped || outOfMemory_)
                break;
            if (!stack_.empty()) {
                Task task = std::move(stack_.back());
                stack_.pop_back();
                lock.unlock();
                visit(std::move(task), &owner);
                lock.lock();
                continue;
            }
            if (visiting_ == 0)
                break;
            // Helpers are still visiting: their subfolders may give this thread work again.
            jobWaiting_ = true;
            changed_.wait_for(lock, kWaitSlice,
                              [this] { return !stack_.empty() || visiting_ == 0 || outOfMemory_; });
            jobWaiting_ = false;
        }
    } catch (...) {
        if (!lock.owns_lock())
            lock.lock();
        finish(lock);
        throw;
    }
    finish(lock);
    if (outOfMemory_)
        throw std::bad_alloc();
    bytes = plus(bytes, bytes_);
    std::sort(failures_.begin(), failures_.end(), [this](const JobFailure &a, const JobFailure &b) {
        return walksBefore(root_, a.path, b.path);
    });
    for (JobFailure &failure : failures_)
        failures.push_back(std::move(failure));
    failures_.clear();
    return !stopped;
}

void SizeLookups::finish(std::unique_lock<std::mutex> &lock) {
    stopping_.store(true);
    stack_.clear();
    jobWaiting_ = true;
    changed_.wait(lock, [this] { return visiting_ == 0; });
    jobWaiting_ = false;
}

bool SizeLookups::visitNext(std::unique_lock<std::mutex> &lock) {
    if (stack_.empty()) {
        ++sleeping_;
        return false;
    }
    Task task = std::move(stack_.back());
    stack_.pop_back();
    ++visiting_;
    lock.unlock();
    try {
        visit(std::move(task), nullptr);
    } catch (const std::bad_alloc &) {
        lock.lock();
        outOfMemory_ = true;
        stopping_.store(true);
        --visiting_;
        changed_.notify_all();
        return true;
    }
    lock.lock();
    --visiting_;
    if (jobWaiting_ && visiting_ == 0)
        changed_.notify_all();
    return true;
}

void SizeLookups::woken(std::size_t added) {
    // A wake-up costs about as much as looking up a few files: only as many sleeping helpers as
    // there are new folders are woken, and nobody when none sleeps.
    for (; added > 0 && sleeping_ > 0; --added) {
        --sleeping_;
        helpers_.wakeOne();
    }
    if (jobWaiting_)
        changed_.notify_all();
}

bool SizeLookups::isAbove(const Task &task, const fs::FileId &id) {
    for (const Node *above = task.parent.get(); above != nullptr; above = above->parent.get())
        if (above->folder.id() == id)
            return true;
    return false;
}

fs::Outcome SizeLookups::open(const Task &task, fs::Folder &folder) const {
    return withRoomForFiles([&] { return openOnce(task, folder); }, [] { return false; });
}

fs::Outcome SizeLookups::openOnce(const Task &task, fs::Folder &folder) {
    if (!task.parent)
        return folder.open(task.name);
    if (task.parent->folder.isOpen())
        return folder.openChild(task.parent->folder, task.name.c_str());
    std::vector<const Node *> released; // from the parent up
    const Node *open = task.parent.get();
    for (; open != nullptr && !open->folder.isOpen(); open = open->parent.get())
        released.push_back(open);
    fs::Folder above;
    const fs::Folder *from = open != nullptr ? &open->folder : nullptr;
    for (auto it = released.rbegin(); it != released.rend(); ++it) {
        const Node &level = **it;
        fs::Folder next;
        // The root is opened by its path, as at the start.
        fs::Outcome opened =
            from != nullptr ? next.openChild(*from, level.name.c_str()) : next.open(level.name);
        if (!opened.done())
            return opened;
        if (next.id() != level.folder.id())
            return fs::Error{fs::Operation::FolderReplaced, level.folder.path(), {}};
        above = std::move(next);
        from = &above;
    }
    return folder.openChild(*from, task.name.c_str());
}

void SizeLookups::visit(Task task, Owner *owner) {
    if (stopping_.load(std::memory_order_relaxed))
        return;
    auto node = std::make_shared<Node>();
    fs::Folder &folder = node->folder;
    if (!open(task, folder).done())
        return;
    if (task.parent && (folder.id() == skipped_ || isAbove(task, folder.id())))
        return;
    fs::FolderListing listing;
    if (!folder.list(listing).done())
        return;
    Found found = measureFiles(folder, listing, owner);
    std::vector<Task> children = subfolders(std::move(node), std::move(task), listing);

    std::lock_guard lock(mutex_);
    bytes_ = plus(bytes_, found.bytes);
    for (JobFailure &failure : found.failures)
        failures_.push_back(std::move(failure));
    if (stopping_.load(std::memory_order_relaxed) || children.empty())
        return;
    for (Task &child : children)
        stack_.push_back(std::move(child));
    // This thread takes one of them itself.
    woken(children.size() - 1);
}

SizeLookups::Found SizeLookups::measureFiles(const fs::Folder &folder,
                                             const fs::FolderListing &listing, Owner *owner) {
    Found found;
    fs::MinimumSize minimum = minimum_.load(std::memory_order_relaxed);
    std::string extension;
    const std::size_t files = listing.fileCount();
    for (std::size_t i = 0; i < files; ++i) {
        if (i % kFilesPerLook == kFilesPerLook - 1) {
            if (owner != nullptr) {
                owner->keepAlive();
                if (owner->stopped())
                    stopping_.store(true);
                else
                    minimum_.store(owner->minimumSize(), std::memory_order_relaxed);
            }
            if (stopping_.load(std::memory_order_relaxed))
                break;
            minimum = minimum_.load(std::memory_order_relaxed);
        }
        // The extension costs nothing to test; the size costs a system call.
        const char *name = listing.file(i).data();
        extension.assign(extensionOf(name));
        if (!extensions_.estein(extension))
            continue;
        fs::FileInfo info;
        if (fs::Outcome measured = folder.fileInfo(name, info); !measured.done())
            found.failures.push_back(JobFailure{folder.pathOf(name), measured.error()});
        else if (minimum.admits(info.size))
            found.bytes = plus(found.bytes, info.size);
    }
    return found;
}

std::vector<SizeLookups::Task> SizeLookups::subfolders(std::shared_ptr<Node> node, Task task,
                                                       const fs::FolderListing &listing) {
    std::vector<Task> children;
    const std::size_t count = listing.folderCount();
    if (count == 0 || stopping_.load(std::memory_order_relaxed))
        return children;
    node->parent = std::move(task.parent);
    node->name = std::move(task.name);
    if (heldOpen_.fetch_add(1, std::memory_order_relaxed) < maxOpen_) {
        node->heldOpen = &heldOpen_;
    } else {
        heldOpen_.fetch_sub(1, std::memory_order_relaxed);
        node->folder.release();
    }
    children.reserve(count);
    const std::shared_ptr<const Node> parent = std::move(node);
    // Pushed last to first, so that the first is taken first: one thread walks in order.
    for (std::size_t k = count; k-- > 0;)
        children.push_back(Task{parent, std::string(listing.folder(k))});
    return children;
}

} // namespace quolbex
