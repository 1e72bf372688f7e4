#pragma once

// The system calls the file-system layer is built on. A back end does only what its system
// offers, one call each; every rule (which entries a listing keeps, how a copy is written,
// checked and named, what a failure says) lives in the layer above it, written once.
//
// Back ends: file_system_posix.cpp (descriptors relative to open folders), file_system_win32.cpp
// (wide-character Win32 handles) and file_system_portable.cpp (std::filesystem, for any other
// system). Tests may put a wrapper in front of the system's back end with useBackend().

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace quolbex::fs {

// Identity of a file: same device and same inode (or volume and file id) means the same file.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t inodeHigh = 0; // the upper half of a 128-bit file id (Windows); else 0
    friend bool operator==(const FileId &, const FileId &) = default;
};

// An open folder or file of a back end: a descriptor, a Windows handle, or a back end's own
// record. Owned by the layer above, which closes it.
struct Handle {
    std::intptr_t value = -1;
    bool isOpen() const { return value != -1; }
};

// What an entry is, as the system says without following a link.
enum class EntryKind : std::uint8_t {
    Unknown, // the listing did not say: ask entryStatus
    Missing, // there is no such entry (any more)
    Regular,
    Folder,
    Link,
    Other, // a device, pipe, socket ...
};

// An entry as a folder listing gives it.
struct RawEntry {
    const char *name = nullptr; // NUL-terminated UTF-8 (or the system's bytes)
    EntryKind kind = EntryKind::Unknown;
    bool hiddenAttribute = false; // the system marks it hidden or system (not a spelling)
};

// Nanoseconds since 1970-01-01 UTC.
using FileTime = std::int64_t;

// What the system tells of an entry or an open file.
struct Status {
    EntryKind kind = EntryKind::Unknown;
    FileId id;
    std::int64_t size = 0;
    std::int64_t allocated = -1; // bytes of disk its data takes; -1 when unknown
    std::uint32_t permissions =
        0; // the POSIX permission bits 07777, as near as the system has them
    FileTime accessed = 0;
    FileTime modified = 0;
    FileTime changed = 0; // its data or status last changed; 0 when unknown
};

// Every call returns the system's reason for a failure, or an empty code; out-values are valid
// only on success. Calls may come from several threads at once, never for the same file.
class Backend {
public:
    virtual ~Backend() = default;

    // ---- folders
    // Opens the folder at `path`, following links.
    virtual std::error_code openFolder(const std::string &path, Handle &folder, FileId &id) = 0;
    // Opens the subfolder `name` of `parent` without following a link.
    virtual std::error_code openChildFolder(Handle parent, const char *name, Handle &folder,
                                            FileId &id) = 0;
    virtual void closeFolder(Handle folder) = 0;
    // A second handle to the open folder `folder`, usable by another thread and after `folder`
    // is closed.
    virtual std::error_code duplicateFolder(Handle folder, Handle &copy) = 0;
    // Calls `entry` once for each entry of `folder`, from its beginning, in the system's order.
    // `readBefore`: the handle has been listed already, so that a back end whose handle keeps a
    // position must go back to the first entry (a new handle is at its first entry).
    virtual std::error_code listFolder(Handle folder, bool readBefore,
                                       const std::function<void(const RawEntry &)> &entry) = 0;
    // Status of the entry `name` of `folder`, of where it leads when `followLinks`.
    virtual std::error_code entryStatus(Handle folder, const char *name, bool followLinks,
                                        Status &status) = 0;
    // Whether this process is refused writing to the entry `name` beyond what its permission
    // bits say (another owner, an access list); false when it cannot tell.
    virtual bool writeRefused(Handle folder, const char *name) = 0;
    // Writes to disk what the system holds for `folder`: its entries, and where
    // folderFlushCoversFiles says so everything of the file system it is on.
    virtual std::error_code flushFolder(Handle folder) = 0;
    // Whether flushFolder of `folder` also puts the data of every file on its file system on
    // the disk; when it does not, each file is flushed with flushFile before it gets its name,
    // and the folder after the names. When it does, each file is still asked with
    // checkFileWritten whether its own data got there.
    virtual bool folderFlushCoversFiles(Handle folder) {
        (void)folder;
        return false;
    }
    // Whether a write that failed on `folder`'s file system may be told to the flush of any of
    // its files, not to the one it was for: a file system's process that writes every file
    // through one device of its own (FUSE) hears of a failed write from that device's flush,
    // once, whichever file it flushed for.
    virtual bool flushErrorsShared(Handle folder) {
        (void)folder;
        return false;
    }
    // The longest name an entry of `folder` may have, in the units nameLength() counts.
    virtual std::size_t maxNameLength(Handle folder) = 0;

    // ---- files
    // Opens the file `name` of `folder` for reading, following a link only when `followLinks`,
    // without waiting on a pipe, and reads the status of what it opened.
    virtual std::error_code openForReading(Handle folder, const char *name, bool followLinks,
                                           Handle &file, Status &status) = 0;
    // Creates a file in `folder` that has no name, readable and writable by its owner only;
    // std::errc::function_not_supported where the system or the folder has none.
    virtual std::error_code createUnnamed(Handle folder, Handle &file) = 0;
    // Creates the file `name` in `folder` for writing, owner only; std::errc::file_exists when
    // any entry has that name, a link included.
    virtual std::error_code createExclusive(Handle folder, const char *name, Handle &file) = 0;
    // Status of an open file, as it is now.
    virtual std::error_code fileStatus(Handle file, Status &status) = 0;
    // Closes a file, reporting whether everything written to it reached the system.
    virtual std::error_code closeFile(Handle file) = 0;
    // Reads up to `size` bytes at `offset`; `got` is 0 at the end of the file.
    virtual std::error_code readAt(Handle file, std::int64_t offset, char *buffer, std::size_t size,
                                   std::size_t &got) = 0;
    // Writes up to `size` bytes at `offset`; `put` may be less than `size`.
    virtual std::error_code writeAt(Handle file, std::int64_t offset, const char *data,
                                    std::size_t size, std::size_t &put) = 0;
    // Copies up to `size` bytes at `offset` of `in` to the same offset of `out` inside the
    // system; `moved` is 0 at the end of `in`. std::errc::function_not_supported when the system
    // cannot do it for these two files (they must then be copied through memory).
    virtual std::error_code copyAt(Handle in, Handle out, std::int64_t offset, std::size_t size,
                                   std::size_t &moved) = 0;
    // The first stretch of data at or after `from`: [dataStart, dataEnd). dataStart equals the
    // file's size when only a hole is left. std::errc::function_not_supported when the system
    // cannot tell data from holes.
    virtual std::error_code findData(Handle file, std::int64_t from, std::int64_t &dataStart,
                                     std::int64_t &dataEnd) = 0;
    // Sets the file's size, leaving a hole where it grows.
    virtual std::error_code setSize(Handle file, std::int64_t size) = 0;
    // Gives the file the access and modification times of `source` and the permission bits
    // `permissions`. Both are tried when one fails; the first failure is returned.
    virtual std::error_code setMetadata(Handle file, const Status &source,
                                        std::uint32_t permissions) = 0;
    // Writes the file's data to disk.
    virtual std::error_code flushFile(Handle file) = 0;
    // After a flushFolder that covers the files: whether everything written to `file` since it
    // was opened reached the disk, writing what is still unwritten first. A folder flush reports
    // a failed write only once for the whole file system, to whichever flush comes first, so it
    // cannot tell which files the failure hit; this tells it for one file, without another
    // flush of the disk.
    virtual std::error_code checkFileWritten(Handle file) { return flushFile(file); }
    // Starts writing the file's data to disk without waiting for it, so that the disk is at work
    // while the copying goes on and a later flush finds the data written. Only a hint: nothing
    // where the system has no such call, and no flush is spared.
    virtual void startFlushingFile(Handle file) { (void)file; }
    // Drops what the system holds in memory of the file's data, so that the next reads come
    // from the device (data not yet on the disk stays). std::errc::function_not_supported where
    // the system has no such call or keeps no such memory.
    virtual std::error_code dropCachedData(Handle file) {
        (void)file;
        return std::make_error_code(std::errc::function_not_supported);
    }
    // Starts reading the file's data into memory without waiting for it, so that the reads that
    // follow find it there or on its way. Only a hint.
    virtual void prefetchData(Handle file) { (void)file; }
    // Starts reading the `size` bytes of the file at `offset` into memory without waiting for
    // them, so that the device is at work before the reads that follow ask for them. Only a hint.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): offset then size, as pread has them
    virtual void prefetchRange(Handle file, std::int64_t offset, std::int64_t size) {
        (void)file;
        (void)offset;
        (void)size;
    }
    // Sets aside the disk space for the first `size` bytes of `file`, which is about to get
    // them, leaving its size as it is. Only a hint, asked for files written whole: a file system
    // that places the data of a file only when it writes it to the disk (ext4) then places it
    // at once and exactly, where a file still open would get more room than it needs, leaving
    // gaps that keep the disk from writing neighbouring files' data in one request. False when
    // the system has no such call for this file's file system; a failure (a full disk) is met
    // again by the writing itself.
    virtual bool reserveSpace(Handle file, std::int64_t size) {
        (void)file;
        (void)size;
        return false;
    }

    // ---- names, all inside one folder
    // Gives the unnamed `file` the name `target` in `folder`; std::errc::file_exists when taken.
    virtual std::error_code nameUnnamed(Handle file, Handle folder, const char *target) = 0;
    // Renames `from` to `to` unless `to` exists (std::errc::file_exists);
    // std::errc::function_not_supported where the system cannot do that in one step.
    virtual std::error_code renameNoReplace(Handle folder, const char *from, const char *to) = 0;
    // Gives the file `from` the second name `to`; std::errc::file_exists when taken;
    // std::errc::function_not_supported where the file system has no hard links.
    virtual std::error_code hardLink(Handle folder, const char *from, const char *to) = 0;
    // Opens a second handle to `folder` and locks it, so that no other handle, of this process
    // or of another, holds the lock at the same time; closing `lock` (closeFolder) gives the
    // lock back. Does not wait: std::errc::resource_unavailable_try_again while another handle
    // holds it (the layer above waits, and may give up). std::errc::function_not_supported
    // where the file system (or the back end) keeps no locks.
    virtual std::error_code lockFolder(Handle folder, Handle &lock) {
        (void)folder;
        (void)lock;
        return std::make_error_code(std::errc::function_not_supported);
    }
    // Renames `from` to `to`, replacing a file named `to`.
    virtual std::error_code renameReplacing(Handle folder, const char *from, const char *to) = 0;
    // Removes the file `name`, also when it is read-only.
    virtual std::error_code removeFile(Handle folder, const char *name) = 0;

    // ---- locks that tell a file in use, seen by every process of the machine, in whatever
    // process-id namespace it runs
    // Locks the whole of the open file `file`. The lock belongs to the open file, not to the
    // process: it lasts until the last handle to that open file is closed (closing one of
    // several keeps it) and is given back when the process ends, however it ends. `shared`: a
    // lock of a file opened for reading, which only an unshared lock shuts out; otherwise one of
    // a file opened for writing, which shuts out every other. Fails with
    // std::errc::resource_unavailable_try_again when another open file holds a lock that shuts
    // this one out, and with std::errc::function_not_supported where the file system (or the
    // back end) keeps no locks.
    virtual std::error_code lockFile(Handle file, bool shared) {
        (void)file;
        (void)shared;
        return std::make_error_code(std::errc::function_not_supported);
    }
    // A second handle to the open file `file`, sharing its locks; closed with closeFile.
    virtual std::error_code duplicateFile(Handle file, Handle &copy) {
        (void)file;
        (void)copy;
        return std::make_error_code(std::errc::function_not_supported);
    }

    // A number that tells this process from the others running now.
    virtual unsigned long processId() = 0;
    // Whether the system says that no process with the number `id` (as processId gives it)
    // runs now; false when it cannot tell.
    virtual bool processEnded(unsigned long id) {
        (void)id;
        return false;
    }
    // How many files this process may hold open at once.
    virtual std::size_t openFileLimit() { return 256; }
};

// The system's back end, made once.
Backend &systemBackend();

// The form in which the system compares the names of one folder: two names with equal forms
// name the same entry. The name itself where names are compared byte for byte; an upper-case
// form where case is ignored (Windows). Defined by the Windows back end's file; the others
// share exact_names.cpp.
std::string comparableName(std::string_view name);

// The back end the engine uses: the system's, or one put in front of it by useBackend().
Backend &backend();

// Makes `wrapper` the back end the engine uses from now on (nullptr: the system's again). Only
// for tests, between jobs.
void useBackend(Backend *wrapper);

// Whether `code` says the system does not offer the call (as opposed to refusing it).
bool isNotSupported(const std::error_code &code);

// What a back end that reaches entries through their folder's path says when that path no
// longer leads to the folder it opened (the folder was moved, replaced, or swapped for a link):
// nothing was done there, as it would have been done in another folder.
std::error_code folderMovedError();

// What an entry is by what Windows tells of it: its attributes (FILE_ATTRIBUTE_*) and, for a
// reparse point, its reparse tag. Only a reparse point that stands for another name (a symbolic
// link, a junction) is a link; others, such as cloud files' folders, are what they hold.
EntryKind windowsEntryKind(std::uint32_t attributes, std::uint32_t reparseTag);

// The identity of a file by what Windows tells of it: the volume's serial number and the 16
// bytes of the file's 128-bit id, every one of which counts (ReFS's ids may differ in their
// upper half alone). An id that holds a 64-bit file index in its first 8 bytes, the rest zero
// (NTFS), gives the identity of that index.
FileId windowsFileId(std::uint64_t volume, const std::uint8_t (&id)[16]);

} // namespace quolbex::fs
