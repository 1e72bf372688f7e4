#pragma once

// The engine's view of the file system: open folders, one-time folder listings, file sizes and
// copies that get their final name only once complete. The rules are written here once, over
// the system calls of a back end (fs_backend.h).

#include "engine/fs/fs_backend.h"
#include "engine/fs/fs_error.h"
#include "engine/verify/content_hash.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quolbex::fs {

// The platform's folder separator.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// Joins a folder path and a name with one separator between them.
std::string joinPath(std::string_view folder, std::string_view name);

// The length of a name as the system limits it (Folder::maxNameLength): in bytes, or on Windows
// in UTF-16 units (one per character, two for a character beyond U+FFFF).
std::size_t nameLength(std::string_view name);

// How the named temporaries of the process `processId` begin: ".quolbex-PID-"; a counter and
// ".tmp" follow.
std::string temporaryNamePrefix(unsigned long processId);

// Whether a name is hidden by its spelling (it begins with ".").
inline bool isHiddenName(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

// What a folder listing makes of an entry.
enum class EntryRole { Skipped, File, Folder };

// The listing rule. Hidden entries (by name or by attribute) are skipped before anything is
// asked of them. A file is a regular file, a link to one, or a link that leads nowhere (reading
// it then fails and is reported); a folder is a real subfolder, never a link to one; every
// other kind is skipped. `kindOf(followLinks)` tells the entry's kind, asked only when the
// listing did not say or the entry is a link: Missing for an entry that is gone, Unknown for one
// that cannot be looked at, which is taken as a file, so that its failure is reported instead of
// the entry being passed over.
EntryRole roleOf(const RawEntry &entry, const std::function<EntryKind(bool followLinks)> &kindOf);

// A folder's entries as they were when it was listed, in natural order: its files, then its
// subfolders. Names are stored back to back in one buffer.
class FolderListing {
public:
    std::size_t fileCount() const { return files_.size(); }
    std::size_t folderCount() const { return folders_.size(); }
    // Names are NUL-terminated, so that they can go to the system as they are.
    std::string_view file(std::size_t i) const { return name(files_[i]); }
    std::string_view folder(std::size_t i) const { return name(folders_[i]); }

    void clear();
    void addFile(std::string_view name) { files_.push_back(add(name)); }
    void addFolder(std::string_view name) { folders_.push_back(add(name)); }
    // Puts both lists into natural order.
    void sort();

private:
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };
    Span add(std::string_view name);
    std::string_view name(Span s) const { return {names_.data() + s.offset, s.length}; }

    std::string names_;
    std::vector<Span> files_;
    std::vector<Span> folders_;
};

struct FileInfo {
    std::int64_t size = 0;
    FileId id;
    bool readOnly = false; // grants no write permission, so its copy will not either
    FileTime changed = 0;  // when its data or status last changed (0: unknown)
    FileTime modified = 0; // when its data last changed
};

// Whether two looks at a file saw the same file, unchanged in between: its identity, its size and
// the times of its last changes.
inline bool sameFileUnchanged(const FileInfo &a, const FileInfo &b) {
    return a.id == b.id && a.size == b.size && a.changed == b.changed && a.modified == b.modified;
}

// What a folder's entry is (Folder::entryStatus).
struct EntryStatus {
    FileId id;
    EntryKind kind = EntryKind::Unknown;
    bool readOnly = false; // a regular file that grants no write permission (to this process)
};

class PendingCopy;
class MinimumSize;

// What of its source's metadata a copy could not keep, because the destination's file system
// cannot hold it.
struct MetadataLoss {
    bool times = false;       // its modification time (to the file system's own granularity)
    bool permissions = false; // its permission bits
};

// Told of, and asked about, a wait for a folder's lock that another job holds (a look and a
// rename where the file system has neither a rename that refuses a taken name nor hard links).
class LockWaiter {
public:
    virtual ~LockWaiter() = default;
    // Called on the waiting thread when it finds the lock held, before it waits.
    virtual void waitStarted() = 0;
    // Called on the waiting thread (the job's, or a helper's) every few milliseconds while
    // another job holds the lock, first before the first pause; false gives the wait up.
    virtual bool keepWaiting() = 0;
    // Called on that thread once the wait is over (the lock taken or the wait given up).
    virtual void waitEnded() = 0;
};

// An open folder. Children are opened relative to it, so a walk never rebuilds or re-resolves
// full paths; its path is kept only to name it in errors.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;

    // Opens the folder at `path` (links followed). Fails when it cannot be opened or is not a
    // folder.
    Outcome open(const std::string &path);
    // Opens the subfolder `name` of `parent` without following a link.
    Outcome openChild(const Folder &parent, const char *name);

    // Closes the folder's handle, keeping its identity and path, so that a walk deeper than the
    // number of files a process may open can go on; reopen() opens it again.
    void release() { close(); }
    // Opens the released folder again as the subfolder `name` of `parent`; fails when that is no
    // longer the same folder.
    Outcome reopen(const Folder &parent, const char *name);

    bool isOpen() const { return handle_.isOpen(); }
    FileId id() const { return id_; }
    const std::string &path() const { return path_; }
    // The full path of the entry `name` in this folder.
    std::string pathOf(std::string_view name) const { return joinPath(path_, name); }

    // Whether the path this folder was opened by still leads to it: fails with
    // Operation::FolderReplaced when it leads to another folder (a link put in its place, or in
    // the place of a folder above it) or to nothing. A path that cannot be looked at passes.
    Outcome stillAtPath() const;

    // Opens `copy` as a second handle to this open folder, with the same path and identity, for
    // another owner (another thread among them); it stays open after this one is closed.
    Outcome duplicate(Folder &copy) const;

    // Lists the folder once into `out`, in natural order, by the listing rule (roleOf).
    Outcome list(FolderListing &out) const;

    // Size and identity of the file `name` in this folder, following a link. Fails for an entry
    // that is not a regular file.
    Outcome fileInfo(const char *name, FileInfo &info) const;
    // What the entry `name` is, without following a link, asked once: its identity, its kind,
    // and for a regular file whether it may not be replaced. False when there is none (or it
    // cannot be looked at); `status` is valid only when true.
    bool entryStatus(const char *name, EntryStatus &status) const;
    enum class Comparison { Same, Different, Stopped };
    // Whether the regular file `name` in this folder holds exactly `size` bytes equal to those of
    // the file `sourceName` in `source`. `progress` is called with the bytes compared so far,
    // and stops the comparison when it returns false. With `nameHash`, the file `name` is read
    // to its end also when a difference is found, and `nameHash` receives its ContentHash when
    // it held exactly `size` bytes (otherwise nothing): a file read once for a comparison need
    // not be read again to be told apart from the next file.
    Comparison compareContent(const char *name, const Folder &source, const char *sourceName,
                              std::int64_t size,
                              const std::function<bool(std::int64_t)> &progress = {},
                              std::optional<ContentHash> *nameHash = nullptr) const;
    // The ContentHash of the regular file `name` (a link followed only when `followLinks`) of
    // exactly `size` bytes; nothing when it cannot be read, holds another size, or `progress`
    // (called with the bytes read so far) returns false.
    std::optional<ContentHash> contentHash(const char *name, bool followLinks, std::int64_t size,
                                           const std::function<bool(std::int64_t)> &progress) const;

    // A fingerprint of the regular file `name` (a link followed only when `followLinks`) of
    // exactly `size` bytes: a hash of the size and the file's first and last kFingerprintBlock
    // bytes, so that files of one size that differ there are told apart with one or two short
    // reads. Equal fingerprints prove nothing: compareContent decides. Nothing when the file
    // cannot be read or holds another size.
    std::optional<std::uint64_t> fingerprint(const char *name, bool followLinks,
                                             std::int64_t size) const;
    static constexpr std::size_t kFingerprintBlock = 4096;

    // The content hash of the file `name` (a link followed only when `followLinks`), read from
    // the device where the system lets its memory of the file be dropped (`fromDevice`, set when
    // it was). Fails as opening or reading it fails.
    Outcome hashFile(const char *name, bool followLinks, ContentHash &hash, bool &fromDevice) const;

    // Starts reading the first `bytes` of the file `name` (a link followed) from its device,
    // without waiting, when it is a regular file of more than `over` bytes that `minimum`
    // admits: the file a copy takes next (StartNextRead). Only a hint: nothing when it cannot be
    // opened. Any thread.
    void startReading(const char *name, std::int64_t bytes, MinimumSize minimum,
                      std::int64_t over) const;

    // The longest name an entry of this folder may have, in the units of nameLength().
    std::size_t maxNameLength() const;

    // Whether copies can be written into this folder without a name, so that they vanish by
    // themselves when the process ends before they are placed.
    bool canHoldUnnamedCopies() const;

    // Writes to disk the folder's entries and, where flushCoversFiles(), everything its file
    // system holds.
    Outcome flush() const;
    // Whether flush() also puts the data of every file of the folder's file system on the disk
    // (Backend::folderFlushCoversFiles); when not, each copy is flushed on its own.
    bool flushCoversFiles() const;

    // Counts a failed flush of this folder or of a copy written into it, with its reason.
    void noteFlushFailure(const std::error_code &reason) const;
    // The failed flushes counted so far.
    std::uint64_t flushFailures() const { return flushFailures_.load(); }
    // Where a failed write may be told to any file's flush (Backend::flushErrorsShared): the
    // reason of the last failed flush when one failed since `failures` were counted, so that a
    // copy written before it is not taken for flushed. Empty otherwise.
    std::error_code flushFailedSince(std::uint64_t failures) const;

    // Who is told of waits for this folder's lock held by another job, and may end them
    // (nullptr: waits go on until the lock is free). Set it before other threads use the
    // folder; it must outlive their use.
    void setLockWaiter(LockWaiter *waiter) { lockWaiter_ = waiter; }
    LockWaiter *lockWaiter() const { return lockWaiter_; }

    // Whether the system's copy has refused to copy files of the file system `device` into this
    // folder's (it cannot copy between the two), so that copies from there go through memory
    // from the start. Only the last such device is remembered.
    bool refusesSystemCopyFrom(std::uint64_t device) const;
    void refuseSystemCopyFrom(std::uint64_t device) const;

    // Whether copies written into this folder and left to the flush of their batch have their
    // space set aside first (PendingCopy), so that they lie side by side and the flush writes
    // many in one request: true unless told otherwise. Not where other copies go to the disk one
    // by one as soon as they are made (CopyAhead): those lie between them anyway. Any thread.
    void placeCopiesTogether(bool together) const {
        placeTogether_.store(together, std::memory_order_relaxed);
    }

    // Removes the temporaries that processes which no longer run left in this folder (a power
    // cut or a kill in the middle of a job): regular files named as this program names its
    // temporaries, for a process the system says has ended here, whose in-use lock no open file
    // holds (a job in another process-id namespace holds it). Best effort: what cannot be
    // listed, opened, locked or removed stays, and so does everything where the file system
    // keeps no locks.
    void removeStaleTemporaries() const;

private:
    friend class PendingCopy;
    void close();

    // Lists the handle's entries, from the first one.
    std::error_code listEntries(const std::function<void(const RawEntry &)> &entry) const;

    Handle handle_;
    FileId id_;
    std::string path_;
    mutable bool listed_ = false; // the handle has been listed
    // One more than the device refuseSystemCopyFrom() was last told of; 0: none. Copies made on
    // several threads read and set it.
    mutable std::atomic<std::uint64_t> noSystemCopyFrom_{0};
    // The system sets aside no space ahead of a copy's writing here (Backend::reserveSpace).
    mutable std::atomic<bool> reservesNoSpace_{false};
    mutable std::atomic<bool> placeTogether_{true}; // placeCopiesTogether()
    LockWaiter *lockWaiter_ = nullptr;
    // Failed flushes, and the system's reason (errno) for the last one; copies made on several
    // threads read them, the flusher sets them.
    mutable std::atomic<std::uint64_t> flushFailures_{0};
    mutable std::atomic<int> lastFlushFailure_{0};
};

// The smallest size a file must have to be copied, as the minimum field gives it: a file
// qualifies when its size is at least the minimum, compared on whole bytes.
class MinimumSize {
public:
    explicit MinimumSize(double minimum = 0);
    bool admits(std::int64_t size) const {
        return size >= 0 && static_cast<std::uint64_t>(size) >= bytes_;
    }

private:
    std::uint64_t bytes_ = 0; // 2^63 and more: no size is that large
};

// Called every few MiB while a copy runs, with the bytes written so far; returns false to
// abandon the copy.
using CopyProgress = std::function<bool(std::int64_t written)>;

// Called by a copy through memory once every byte of its source is asked of the device ahead
// of its reads, with how many bytes its read-ahead leaves free: it may start reading the file
// copied next, up to that many bytes (Folder::startReading), so that the device goes on
// reading while this copy ends and the next begins. Only a hint.
using StartNextRead = std::function<void(std::int64_t room)>;

// A copy of one source file written into a destination folder under no final name yet. Its
// temporary is removed when the object goes away without being placed.
class PendingCopy {
public:
    PendingCopy() = default;
    ~PendingCopy();
    PendingCopy(const PendingCopy &) = delete;
    PendingCopy &operator=(const PendingCopy &) = delete;

    // Copies the file `name` of `source` into a new temporary in `destination`, keeping its
    // modification time and permission bits. `expected` is the identity the source had when it
    // was measured; a file that changed identity meanwhile fails. `copied` receives the bytes
    // written. Stopped when `progress` returns false; the temporary is removed unless done.
    // `next`, when set, is told when the next file may start being read (StartNextRead).
    Outcome write(const Folder &source, const char *name, const FileId &expected,
                  const Folder &destination, const CopyProgress &progress, std::int64_t &copied,
                  const StartNextRead &next = {});

    // Copies ahead of need, from any thread: copies the file `name` of `source` into an unnamed
    // temporary in `destination` when it is a regular file that `minimum` admits of at most
    // `maximum` bytes. False when it did not (out of bounds, no unnamed temporaries, or a
    // failure, which the caller meets again when it copies the file itself). No progress.
    // The caller looks at the file first (Folder::fileInfo), so that one out of bounds is not
    // opened. The copy holds what the reads gave: one that changed while it was read is told
    // only by a look at the source after them, compared with source() (sameFileUnchanged),
    // which whoever uses the copy makes, as late as it can.
    // `placeTogether`: the copy is left to the flush of its batch (no startWriting()), and its
    // space is set aside first (Backend::reserveSpace), so that the flush writes it in one
    // request with its neighbours.
    bool prepare(const Folder &source, const char *name, const Folder &destination,
                 MinimumSize minimum, std::int64_t maximum, bool placeTogether);
    // Asks the disk to start writing a prepared copy's data now, while the next files are
    // copied, so that the flush before its name finds it written. It waits for nothing, and the
    // flush still comes before the name: the copy's safety does not depend on it. It costs one
    // write request of its own per copy, where the flush of a batch sends many files' data in
    // a few large ones.
    void startWriting();
    // Before write() or prepare(): hashes the source's bytes as they are read (the copy then
    // goes through memory, never by the system's copy, and holes are written as zeros);
    // `readBack`: once its data is on the disk, flushData() or checkWritten() reads the copy back
    // from the device and fails with Operation::ReadBackDiffers unless it hashes the same.
    void hashSource(bool readBack) {
        hashing_ = true;
        readBack_ = readBack;
    }
    // For a copy to be read back whose data a folder flush has put on the disk: drops what the
    // system holds of its data and has the system start reading it back from the device, so
    // that the read-backs of a batch's copies wait on the device together rather than one after
    // the other. checkWritten() then reads what that brings. Nothing for other copies.
    void startReadBack();
    // The hash of the source's bytes as they were copied; set after write() or prepare() when
    // hashSource() was called.
    const std::optional<ContentHash> &sourceHash() const { return hash_; }

    // Size, identity and times of the source a prepared copy was made from, as it was opened;
    // valid after prepare().
    const FileInfo &source() const { return source_; }
    // What the copy could not keep of its source's times and permission bits, where the file
    // system cannot hold them (the copy is made all the same); valid after write() and
    // prepare() succeed.
    const MetadataLoss &metadataLoss() const { return loss_; }

    // Name of the temporary in the destination folder, or empty for an unnamed one, which
    // vanishes with the process; valid after write().
    const std::string &temporaryName() const { return temporary_; }
    // Whether the copy holds a file open: an unnamed temporary always, a named one the handle
    // that keeps its lock until it is placed, and its own until flushData() or checkWritten().
    bool holdsFile() const { return file_.isOpen() || lock_.isOpen(); }

    // Puts the copy's data on the disk, for destinations whose folder flush does not
    // (Folder::flushCoversFiles); a named temporary is closed then. May run on another
    // thread than the job's, while nothing else uses this copy.
    Outcome flushData();
    // After a folder flush that covers the files: whether this copy's own data reached the
    // disk. That flush may succeed although a write of this copy failed (the failure was told
    // to an earlier flush, for other files), so each copy is asked on its own. A named
    // temporary is closed then. Threads as for flushData().
    Outcome checkWritten();

    enum class Placed { Done, NameTaken, Failed };
    // Gives the copy the name `target` in the destination folder when no entry has that name;
    // NameTaken leaves the copy pending for another name. `error` is set when Failed.
    Placed placeNew(const char *target, Error &error);
    // Gives the copy the name `target`, replacing an existing file of that name.
    Outcome placeReplacing(const char *target);

private:
    // `lookAfter`: the source is looked at after its reads, and the copy fails when it changed.
    Outcome copyFrom(Handle in, const Status &status, const std::string &sourcePath, bool mayName,
                     bool placeTogether, bool lookAfter, const CopyProgress &progress,
                     std::int64_t &copied, const StartNextRead *next = nullptr);
    // Gives the copy written to `targetPath` its source's times and permission bits, as far as
    // the file system keeps them.
    Outcome keepMetadata(const Status &status, const std::string &targetPath);
    // placeNew() where the file system has neither a rename that refuses a taken name nor hard
    // links: gives the copy the name `target` if no entry has it. file_exists when one has.
    std::error_code renameWhereFree(const char *target);
    // Takes the destination folder's lock, waiting while another job holds it (and telling
    // the folder's LockWaiter); operation_canceled when the waiter gave the wait up.
    std::error_code lockDestination(Handle &folderLock);
    Outcome createTemporary(bool mayName);
    Outcome closeFile(Operation operation, const std::string &path);
    // flushData() (`folderFlushed` false) or checkWritten().
    Outcome onTheDisk(bool folderFlushed);
    Outcome nameUnnamedAsTemporary();
    // Locks the open temporary for as long as the copy is pending, so that no clean-up of
    // another process takes it for stale (Folder::removeStaleTemporaries).
    // resource_unavailable_try_again when a clean-up took it first.
    std::error_code holdInUse();
    void releaseLock();
    // After a rename to `target`: gives the copy its source's times again where the rename took
    // them away.
    void keepTimesAfterRename(const char *target);
    void discard();

    const Folder *destination_ = nullptr;
    Handle file_;          // the temporary, open for writing until it is closed
    Handle lock_;          // a second handle to it, holding its in-use lock until it is placed
    bool unnamed_ = false; // the temporary has no name yet
    std::string temporary_;
    FileInfo source_; // what a prepared copy was made from
    MetadataLoss loss_;
    Status metadata_;                       // the times and permission bits it was given
    std::uint64_t flushFailuresBefore_ = 0; // the destination's, when it was begun
    bool hashing_ = false;                  // hashSource() was called
    bool readBack_ = false;                 // the copy is read back once on the disk
    bool readBackStarted_ = false;    // startReadBack() dropped its data and asked for it again
    std::optional<ContentHash> hash_; // of the source's bytes as copied
};

} // namespace quolbex::fs
