#pragma once

// The engine's view of the file system: open folders, one-time folder listings, file sizes and
// atomic copies. file_system_posix.cpp implements it with POSIX calls relative to open folder
// descriptors; file_system_portable.cpp with std::filesystem for other platforms.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quolbex::fs {

// Identity of a file: same device and same inode (or file index) means the same file.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId &, const FileId &) = default;
};

// The platform's folder separator.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// Joins a folder path and a name with one separator between them.
std::string joinPath(std::string_view folder, std::string_view name);

// Whether a name is hidden by its spelling (it begins with "."). On Windows the hidden and
// system attributes are read by the listing itself.
inline bool isHiddenName(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

// A folder's entries as they were when it was listed, in natural order: its visible files, then
// its visible subfolders. Names are stored back to back in one buffer.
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

// What a failed operation says: the operation and the system's reason, e.g.
// "cannot open folder: Permission denied".
struct Error {
    std::string message;
};

struct FileInfo {
    std::int64_t size = 0;
    FileId id;
    bool readOnly = false;    // grants no write permission, so its copy will not either
    std::int64_t changed = 0; // when its data or status last changed, in nanoseconds (0: unknown)
};

class PendingCopy;

// An open folder. Children are opened relative to it, so a walk never rebuilds or re-resolves
// full paths.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(Folder &&) noexcept;
    Folder &operator=(Folder &&) noexcept;

    // Opens the folder at `path` (links followed). False with `error` set when it cannot be
    // opened or is not a folder.
    bool open(const std::string &path, Error &error);
    // Opens the subfolder `name` of `parent` without following a link.
    bool openChild(const Folder &parent, const char *name, Error &error);

    bool isOpen() const;
    FileId id() const;

    // Lists the folder once into `out`, in natural order: files are the visible entries that are
    // regular files or links to them (or links that lead nowhere, which fail when read);
    // folders are the visible real subfolders, never links. Other kinds are left out.
    bool list(FolderListing &out, Error &error) const;

    // Size and identity of the file `name` in this folder, following a link. Fails for an entry
    // that is not a regular file.
    bool fileInfo(const char *name, FileInfo &info, Error &error) const;
    // Identity of the entry `name` without following a link; false when there is none.
    bool entryId(const char *name, FileId &id, bool &isRegular) const;
    // Whether the regular file `name` may not be replaced: it grants no write permission.
    bool isReadOnly(const char *name) const;
    // Whether the regular file `name` in this folder holds exactly `size` bytes equal to those of
    // the file `sourceName` in `source`.
    bool sameContent(const char *name, const Folder &source, const char *sourceName,
                     std::int64_t size) const;

    // Whether copies can be written into this folder without a name, so that they vanish by
    // themselves when the process ends before they are placed.
    bool canHoldUnnamedCopies() const;

    // Writes everything the file system holds for this folder to disk.
    bool flush(Error &error) const;

    struct Impl;

private:
    friend class PendingCopy;
    std::unique_ptr<Impl> impl_;
};

// Called every few MiB while a copy runs, with the bytes written so far; returns false to
// abandon the copy.
using CopyProgress = std::function<bool(std::int64_t written)>;

// A copy of one source file written into a destination folder under no final name yet. Its
// temporary is removed when the object goes away without being placed.
class PendingCopy {
public:
    PendingCopy();
    ~PendingCopy();
    PendingCopy(const PendingCopy &) = delete;
    PendingCopy &operator=(const PendingCopy &) = delete;

    // Copies the file `name` of `source` into a new temporary in `destination`, keeping its
    // modification time and permission bits. `expected` is the identity the source had when it
    // was measured; a file that changed identity meanwhile fails. `copied` receives the bytes
    // written. False (temporary removed) on any failure or when `progress` returns false, then
    // `error` is empty when the copy was abandoned.
    bool write(const Folder &source, const char *name, const FileId &expected,
               const Folder &destination, const CopyProgress &progress, std::int64_t &copied,
               Error &error);

    // Copies ahead of need, from any thread: copies the file `name` of `source` into an unnamed
    // temporary in `destination` when it is a regular file of `minimum` to `maximum` bytes.
    // False when it did not (out of bounds, no unnamed temporaries, or a failure, which the
    // caller meets again when it copies the file itself). Reports no progress.
    bool prepare(const Folder &source, const char *name, const Folder &destination, double minimum,
                 std::int64_t maximum);
    // Size and identity of the source a prepared copy was made from; valid after prepare().
    const FileInfo &source() const;

    // Name of the temporary in the destination folder, or empty for an unnamed one, which
    // vanishes with the process; valid after write().
    const std::string &temporaryName() const;

    enum class Placed { Done, NameTaken, Failed };
    // Gives the copy the name `target` in the destination folder when no entry has that name;
    // NameTaken leaves the copy pending for another name.
    Placed placeNew(const char *target, Error &error);
    // Gives the copy the name `target`, replacing an existing file of that name.
    bool placeReplacing(const char *target, Error &error);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace quolbex::fs
