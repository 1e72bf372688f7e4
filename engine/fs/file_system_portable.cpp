// Portable back end: std::filesystem for folders and metadata, <cstdio> streams for the data, so
// that a build for a system without a back end of its own stays possible.
//
// It serves systems without the calls that reach an entry relative to an open folder (openat and
// the rest): every POSIX system builds file_system_posix.cpp instead. Here it is built on Linux
// too, so that its tests run.
//
// What it cannot do as the system back ends do:
// - A folder is its absolute path, resolved once when it is opened; every entry below it is
//   reached by joining names onto that path again. So that no path leads into another folder
//   than the one opened (a user who owns a folder of the path puts a link to another folder in
//   its place while a root job runs), each call about an entry of a folder first looks whether
//   the folder's path still leads to that folder: the same device and inode (where the system
//   has stat) or the same path with every link resolved. When it does not, the call does
//   nothing and says folderMovedError(). The look and the call are two steps: a swap between
//   them is not seen, so this narrows the window to a few microseconds per call, and only a
//   back end that holds its folders open (the POSIX one) closes it.
// - An entry swapped for a link between the check of its kind and its use may be followed (the
//   kind of an entry is looked at first, then its path is used). A file it opened is changed
//   through its descriptor where there is one (its size, times and permission bits), never
//   through its name again.
// - There is no inode to name a file by. A FileId is a 128-bit hash of the entry's path with its
//   folder resolved (and, where a link is followed, of the path the link resolves to): the same
//   entry always gets the same identity, but two hard links to one file count as two files, and a
//   file replaced under the same name keeps its identity. On a file system that ignores case, two
//   spellings of one name get two identities.
// - There are no unnamed files, no copies inside the system, no holes and no flush to disk;
//   the access time and the time of the last change are not known.
// - Without POSIX calls no process id is known, so it cannot tell that the process that left a
//   temporary behind has ended: such temporaries are never removed by a later job there.

#include "engine/fs/fs_backend.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>

#ifdef __unix__
#include <fcntl.h>    // fcntl: the lock that tells a temporary in use
#include <signal.h>   // kill: whether the process that left a temporary has ended
#include <sys/file.h> // flock: the folder's lock around a look and a rename
#include <sys/stat.h> // lstat, fchmod, futimens: a folder's identity, a file's metadata
#include <unistd.h>   // getpid: the temporaries carry the process id where there is one
#endif

namespace quolbex::fs {

namespace {

namespace sfs = std::filesystem;

// What the path of a folder leads to: the folder's device and inode where the system tells
// them, elsewhere the path with every link resolved.
struct FolderIdentity {
#ifdef __unix__
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
#else
    sfs::path resolved;
#endif
    friend bool operator==(const FolderIdentity &, const FolderIdentity &) = default;
};

struct PortableFolder {
    sfs::path path;          // absolute, with every link and ".." resolved
    FolderIdentity identity; // what `path` led to when the folder was opened
    int lockDescriptor = -1; // a handle of lockFolder(): the open folder that holds the lock

    sfs::path child(const char *name) const;
};

struct PortableFile {
    std::FILE *stream = nullptr; // null for an entry that was not opened (not a regular file)
    sfs::path path;
    std::int64_t position = 0; // where the stream stands
};

PortableFolder &folderOf(Handle handle) {
    return *reinterpret_cast<PortableFolder *>(handle.value);
}

PortableFile &fileOf(Handle handle) {
    return *reinterpret_cast<PortableFile *>(handle.value);
}

template <typename T> Handle handleOf(std::unique_ptr<T> object) {
    return Handle{reinterpret_cast<std::intptr_t>(object.release())};
}

std::error_code errorOf(std::errc code) {
    return std::make_error_code(code);
}

// The reason the last <cstdio> call left in errno; the C library sets it for failed opens, reads
// and writes on every system we build for, but the C standard does not promise it.
std::error_code lastStreamError() {
    const int code = errno;
    return code != 0 ? std::error_code(code, std::generic_category())
                     : errorOf(std::errc::io_error);
}

// Engine strings are UTF-8; paths are whatever the system uses natively.
sfs::path pathOf(std::string_view text) {
#ifdef _WIN32
    return sfs::path(std::u8string(text.begin(), text.end()));
#else
    return sfs::path(text);
#endif
}

sfs::path PortableFolder::child(const char *name) const {
    return path / pathOf(name);
}

// The name of `path`'s last component as engine text; false when it has none in UTF-8.
bool nameOf(const sfs::path &path, std::string &out) {
#ifdef _WIN32
    try {
        const std::u8string name = path.filename().u8string();
        out.assign(name.begin(), name.end());
    } catch (...) {
        return false;
    }
#else
    out = path.filename().native();
#endif
    return true;
}

std::uint64_t fnv1a(const sfs::path::string_type &text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto c : text) {
        // Every code unit is folded in whole, so that wide names hash all their bits.
        auto unit =
            static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<sfs::path::value_type>>(c));
        for (std::size_t byte = 0; byte < sizeof(c); ++byte) {
            hash ^= unit & 0xffu;
            hash *= 1099511628211ull;
            unit >>= 8;
        }
    }
    return hash;
}

// The identity of the entry at `path`, whose folders are resolved already. Two unrelated hashes
// fill both halves, so that two paths share an identity about once in 2^128 pairs.
FileId idOfPath(const sfs::path &path) {
    const auto &text = path.native();
    return FileId{fnv1a(text),
                  static_cast<std::uint64_t>(std::hash<sfs::path::string_type>{}(text))};
}

EntryKind kindOf(sfs::file_type type) {
    switch (type) {
    case sfs::file_type::regular:
        return EntryKind::Regular;
    case sfs::file_type::directory:
        return EntryKind::Folder;
    case sfs::file_type::symlink:
        return EntryKind::Link;
    case sfs::file_type::not_found:
        return EntryKind::Missing;
    case sfs::file_type::none:
    case sfs::file_type::unknown:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

FileTime fileTimeOf(sfs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
}

[[maybe_unused]] sfs::file_time_type fileTimeFrom(FileTime time) {
    const std::chrono::sys_time<std::chrono::nanoseconds> system{std::chrono::nanoseconds(time)};
    return std::chrono::file_clock::from_sys(system);
}

// Status of the entry at `path`, of where it leads when `followLinks`.
std::error_code statusAt(const sfs::path &path, bool followLinks, Status &status) {
    std::error_code ec;
    const sfs::file_status own = sfs::symlink_status(path, ec);
    if (ec)
        return ec;
    if (own.type() == sfs::file_type::not_found)
        return errorOf(std::errc::no_such_file_or_directory);
    sfs::file_status target = own;
    FileId id = idOfPath(path);
    if (followLinks && sfs::is_symlink(own)) {
        target = sfs::status(path, ec);
        if (ec)
            return ec;
        const sfs::path resolved = sfs::canonical(path, ec);
        if (ec)
            return ec;
        id = idOfPath(resolved);
    }
    Status result;
    result.kind = kindOf(target.type());
    result.id = id;
    result.permissions = static_cast<std::uint32_t>(target.permissions() & sfs::perms::mask);
    if (result.kind == EntryKind::Regular) {
        const std::uintmax_t size = sfs::file_size(path, ec);
        if (ec)
            return ec;
        result.size = static_cast<std::int64_t>(size);
    }
    if (result.kind != EntryKind::Link) {
        const sfs::file_time_type modified = sfs::last_write_time(path, ec);
        if (ec)
            return ec;
        result.modified = fileTimeOf(modified);
    }
    status = result;
    return {};
}

// Whether the folder at `path` can be read, as opening it for a listing would need.
std::error_code canRead(const sfs::path &path) {
    std::error_code ec;
    const sfs::directory_iterator probe(path, ec);
    return ec;
}

// `path` without a trailing separator, so that one folder always gets one spelling.
sfs::path withoutTrailingSeparator(sfs::path path) {
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

// What the folder at `path` is: its last component is not followed when it is a link, so that a
// link put in the folder's place never has the folder's identity.
std::error_code identityAt(const sfs::path &path, FolderIdentity &identity) {
#ifdef __unix__
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {errno, std::generic_category()};
    if (!S_ISDIR(st.st_mode))
        return errorOf(std::errc::not_a_directory);
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
#else
    std::error_code ec;
    identity.resolved = sfs::canonical(path, ec);
    if (ec)
        return ec;
#endif
    return {};
}

// Whether the path of `folder` still leads to the folder that was opened: folderMovedError()
// when it leads to another one or to none, the system's reason when it cannot be looked at.
std::error_code stillThere(const PortableFolder &folder) {
    FolderIdentity now;
    const std::error_code ec = identityAt(folder.path, now);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return folderMovedError();
    if (ec)
        return ec;
    return now == folder.identity ? std::error_code() : folderMovedError();
}

// The path of the entry `name` of the open folder `folder`, once the folder is known to be
// still there.
std::error_code entryPath(Handle folder, const char *name, sfs::path &path) {
    const PortableFolder &record = folderOf(folder);
    if (const auto ec = stillThere(record))
        return ec;
    path = record.child(name);
    return {};
}

std::error_code adoptFolder(sfs::path path, Handle &folder, FileId &id) {
    if (const auto ec = canRead(path))
        return ec;
    FolderIdentity identity;
    if (const auto ec = identityAt(path, identity))
        return ec;
    id = idOfPath(path);
    auto record = std::make_unique<PortableFolder>();
    record->identity = identity;
    record->path = std::move(path);
    folder = handleOf(std::move(record));
    return {};
}

std::FILE *openStream(const sfs::path &path, const char *mode) {
    errno = 0;
    return std::fopen(path.string().c_str(), mode);
}

// Puts the stream of `file` at `offset`.
std::error_code seekTo(PortableFile &file, std::int64_t offset) {
    if (file.position == offset)
        return {};
    if (std::fseek(file.stream, static_cast<long>(offset), SEEK_SET) != 0)
        return lastStreamError();
    file.position = offset;
    return {};
}

class PortableBackend final : public Backend {
public:
    std::error_code openFolder(const std::string &path, Handle &folder, FileId &id) override {
        std::error_code ec;
        const sfs::path resolved = sfs::canonical(pathOf(path), ec);
        if (ec)
            return ec;
        const sfs::file_status status = sfs::status(resolved, ec);
        if (ec)
            return ec;
        if (!sfs::is_directory(status))
            return errorOf(std::errc::not_a_directory);
        return adoptFolder(withoutTrailingSeparator(resolved), folder, id);
    }

    std::error_code openChildFolder(Handle parent, const char *name, Handle &folder,
                                    FileId &id) override {
        sfs::path path;
        if (const auto moved = entryPath(parent, name, path))
            return moved;
        std::error_code ec;
        const sfs::file_status status = sfs::symlink_status(path, ec);
        if (ec)
            return ec;
        if (sfs::is_symlink(status)) // what opening a link without following it says
            return errorOf(std::errc::too_many_symbolic_link_levels);
        if (!sfs::is_directory(status))
            return errorOf(std::errc::not_a_directory);
        // The parent is resolved and this entry is no link, so the joined path is resolved too.
        return adoptFolder(std::move(path), folder, id);
    }

    std::error_code duplicateFolder(Handle folder, Handle &copy) override {
        auto record = std::make_unique<PortableFolder>(folderOf(folder));
        record->lockDescriptor = -1; // a lock stays with the handle that took it
        copy = handleOf(std::move(record));
        return {};
    }

    void closeFolder(Handle folder) override {
        auto *record = reinterpret_cast<PortableFolder *>(folder.value);
#ifdef __unix__
        if (record->lockDescriptor >= 0)
            ::close(record->lockDescriptor);
#endif
        delete record;
    }

    std::error_code listFolder(Handle folder, bool /*readBefore*/,
                               const std::function<void(const RawEntry &)> &entry) override {
        if (const auto moved = stillThere(folderOf(folder)))
            return moved;
        std::error_code ec;
        sfs::directory_iterator it(folderOf(folder).path, ec);
        if (ec)
            return ec;
        std::string name;
        for (; it != sfs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            if (!nameOf(it->path(), name))
                continue; // not a name the engine can hand back to the system
            std::error_code entryError;
            const sfs::file_type type = it->symlink_status(entryError).type();
            entry(RawEntry{name.c_str(), entryError ? EntryKind::Missing : kindOf(type), false});
        }
        return ec;
    }

    std::error_code entryStatus(Handle folder, const char *name, bool followLinks,
                                Status &status) override {
        sfs::path path;
        if (const auto moved = entryPath(folder, name, path))
            return moved;
        return statusAt(path, followLinks, status);
    }

    bool writeRefused(Handle, const char *) override {
        // There is no portable way to ask whether this process may write where the permission
        // bits allow someone to (an access control list or another owner).
        return false;
    }

    std::error_code flushFolder(Handle) override {
        // The standard library has no way to ask for a folder's data to reach the disk; the
        // copies are complete and closed, so the system writes them out in its own time.
        return {};
    }

    std::size_t maxNameLength(Handle) override {
        return 255; // what the common file systems allow; a longer name fails when it is made
    }

    std::error_code openForReading(Handle folder, const char *name, bool followLinks, Handle &file,
                                   Status &status) override {
        sfs::path path;
        if (const auto moved = entryPath(folder, name, path))
            return moved;
        Status found;
        if (const auto ec = statusAt(path, followLinks, found))
            return ec;
        if (!followLinks && found.kind == EntryKind::Link)
            return errorOf(std::errc::too_many_symbolic_link_levels);
        auto record = std::make_unique<PortableFile>();
        record->path = path;
        // The kind is looked at before opening: opening a pipe for reading would wait for a
        // writer. Anything but a regular file is left unopened, for the caller to refuse.
        if (found.kind == EntryKind::Regular) {
#ifdef __unix__
            // A link put in the entry's place after the look is not followed when links are
            // not to be (the job sets a copy's times through what it opens here), nor is a pipe
            // waited on.
            int fd = -1;
            do
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                              (followLinks ? 0 : O_NOFOLLOW));
            while (fd < 0 && errno == EINTR);
            if (fd < 0)
                return {errno, std::generic_category()};
            record->stream = ::fdopen(fd, "rb");
            if (record->stream == nullptr) {
                const std::error_code ec(errno, std::generic_category());
                ::close(fd);
                return ec;
            }
#else
            record->stream = openStream(path, "rb");
            if (record->stream == nullptr)
                return lastStreamError();
#endif
        }
        status = found;
        file = handleOf(std::move(record));
        return {};
    }

    std::error_code createUnnamed(Handle, Handle &) override {
        return errorOf(std::errc::function_not_supported);
    }

    std::error_code createExclusive(Handle folder, const char *name, Handle &file) override {
        sfs::path path;
        if (const auto moved = entryPath(folder, name, path))
            return moved;
        // "x" (C11) fails when the name is taken, links included.
        std::FILE *stream = openStream(path, "w+bx"); // read back too
        if (stream == nullptr) {
            const int code = errno;
            std::error_code ec;
            if (code == EEXIST ||
                (code == 0 && sfs::symlink_status(path, ec).type() != sfs::file_type::not_found &&
                 !ec))
                return errorOf(std::errc::file_exists);
            return code != 0 ? std::error_code(code, std::generic_category())
                             : errorOf(std::errc::io_error);
        }
        // Unbuffered: every chunk goes to the system at once, so a full disk is met by the write
        // that hits it, with its reason still in errno.
        std::setvbuf(stream, nullptr, _IONBF, 0);
        // Created with the process's default permissions; narrowed at once, so that the data,
        // written later, is readable by the owner alone until the copy is complete.
#ifdef __unix__
        (void)::fchmod(::fileno(stream), 0600); // the file made, whatever its name leads to now
#else
        std::error_code ignored;
        sfs::permissions(path, sfs::perms::owner_read | sfs::perms::owner_write,
                         sfs::perm_options::replace, ignored);
#endif
        auto record = std::make_unique<PortableFile>();
        record->stream = stream;
        record->path = path;
        file = handleOf(std::move(record));
        return {};
    }

    std::error_code fileStatus(Handle file, Status &status) override {
        return statusAt(fileOf(file).path, true, status);
    }

    std::error_code closeFile(Handle file) override {
        std::unique_ptr<PortableFile> record(&fileOf(file));
        if (record->stream == nullptr)
            return {};
        errno = 0;
        return std::fclose(record->stream) == 0 ? std::error_code() : lastStreamError();
    }

    std::error_code readAt(Handle handle, std::int64_t offset, char *buffer, std::size_t size,
                           std::size_t &got) override {
        PortableFile &file = fileOf(handle);
        if (const auto ec = seekTo(file, offset))
            return ec;
        errno = 0;
        const std::size_t n = std::fread(buffer, 1, size, file.stream);
        file.position += static_cast<std::int64_t>(n);
        if (std::ferror(file.stream)) {
            std::clearerr(file.stream);
            return lastStreamError();
        }
        got = n;
        return {};
    }

    std::error_code writeAt(Handle handle, std::int64_t offset, const char *data, std::size_t size,
                            std::size_t &put) override {
        PortableFile &file = fileOf(handle);
        if (const auto ec = seekTo(file, offset))
            return ec;
        errno = 0;
        const std::size_t n = std::fwrite(data, 1, size, file.stream);
        file.position += static_cast<std::int64_t>(n);
        // Unbuffered, so a short count is the system refusing the rest, never a retry.
        if (n != size)
            return lastStreamError();
        put = n;
        return {};
    }

    std::error_code copyAt(Handle, Handle, std::int64_t, std::size_t, std::size_t &) override {
        return errorOf(std::errc::function_not_supported);
    }

    std::error_code findData(Handle, std::int64_t, std::int64_t &, std::int64_t &) override {
        return errorOf(std::errc::function_not_supported);
    }

    std::error_code setSize(Handle file, std::int64_t size) override {
#ifdef __unix__
        if (fileOf(file).stream != nullptr) {
            int result = -1;
            do
                result = ::ftruncate(::fileno(fileOf(file).stream), static_cast<off_t>(size));
            while (result != 0 && errno == EINTR);
            return result == 0 ? std::error_code()
                               : std::error_code(errno, std::generic_category());
        }
#endif
        std::error_code ec;
        sfs::resize_file(fileOf(file).path, static_cast<std::uintmax_t>(size), ec);
        return ec;
    }

    std::error_code setMetadata(Handle handle, const Status &source,
                                std::uint32_t permissions) override {
        PortableFile &file = fileOf(handle);
        if (std::fflush(file.stream) != 0)
            return lastStreamError();
#ifdef __unix__
        // Through the descriptor: the name may lead to another file by now.
        const int fd = ::fileno(file.stream);
        struct timespec times[2] = {};
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(source.modified / 1000000000);
        times[1].tv_nsec = static_cast<long>(source.modified % 1000000000);
        if (times[1].tv_nsec < 0) {
            times[1].tv_nsec += 1000000000;
            --times[1].tv_sec;
        }
        std::error_code ec;
        if (::futimens(fd, times) != 0)
            ec = {errno, std::generic_category()};
        if (::fchmod(fd, static_cast<mode_t>(permissions & 07777)) != 0 && !ec)
            ec = {errno, std::generic_category()};
        return ec;
#else
        std::error_code ec;
        sfs::last_write_time(file.path, fileTimeFrom(source.modified), ec);
        if (!ec)
            sfs::permissions(file.path, static_cast<sfs::perms>(permissions) & sfs::perms::mask,
                             sfs::perm_options::replace, ec);
        return ec;
#endif
    }

    std::error_code flushFile(Handle file) override {
        return std::fflush(fileOf(file).stream) == 0 ? std::error_code() : lastStreamError();
    }

    std::error_code nameUnnamed(Handle, Handle, const char *) override {
        return errorOf(std::errc::function_not_supported);
    }

    std::error_code renameNoReplace(Handle, const char *, const char *) override {
        return errorOf(std::errc::function_not_supported);
    }

    std::error_code hardLink(Handle folder, const char *from, const char *to) override {
        if (const auto moved = stillThere(folderOf(folder)))
            return moved;
        std::error_code ec;
        sfs::create_hard_link(folderOf(folder).child(from), folderOf(folder).child(to), ec);
        if (ec && ec != std::errc::file_exists) {
            // The library does not tell a file system without hard links from other refusals:
            // the caller's way without them decides.
            return errorOf(std::errc::function_not_supported);
        }
        return ec;
    }

    std::error_code renameReplacing(Handle folder, const char *from, const char *to) override {
        if (const auto moved = stillThere(folderOf(folder)))
            return moved;
        std::error_code ec;
        sfs::rename(folderOf(folder).child(from), folderOf(folder).child(to), ec);
        return ec;
    }

    std::error_code removeFile(Handle folder, const char *name) override {
        sfs::path path;
        if (const auto moved = entryPath(folder, name, path))
            return moved;
        std::error_code ec;
        sfs::remove(path, ec);
        return ec;
    }

#if defined(__unix__) && defined(F_OFD_SETLK)
    std::error_code lockFile(Handle file, bool shared) override {
        if (fileOf(file).stream == nullptr)
            return errorOf(std::errc::bad_file_descriptor);
        struct flock lock {};
        lock.l_type = shared ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET; // the whole file, however far it grows
        if (::fcntl(::fileno(fileOf(file).stream), F_OFD_SETLK, &lock) == 0)
            return {};
        if (errno == EAGAIN || errno == EACCES)
            return errorOf(std::errc::resource_unavailable_try_again);
        if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
            return errorOf(std::errc::function_not_supported);
        return {errno, std::generic_category()};
    }

    // The folder's path opened once more, for a lock that every job of this program takes around
    // a look and a rename there.
    std::error_code lockFolder(Handle folder, Handle &lock) override {
        int fd = -1;
        do
            fd = ::open(folderOf(folder).path.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return errno == ELOOP || errno == ENOENT || errno == ENOTDIR
                       ? folderMovedError()
                       : std::error_code(errno, std::generic_category());
        // The lock belongs to the folder that was opened, or to none.
        struct stat st {};
        if (::fstat(fd, &st) != 0 ||
            FolderIdentity{static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino)} != folderOf(folder).identity) {
            ::close(fd);
            return folderMovedError();
        }
        int locked = -1;
        do
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int code = errno;
            ::close(fd);
            if (code == EWOULDBLOCK)
                return errorOf(std::errc::resource_unavailable_try_again);
            if (code == ENOLCK || code == EINVAL || code == EOPNOTSUPP || code == ENOSYS)
                return errorOf(std::errc::function_not_supported);
            return {code, std::generic_category()};
        }
        auto record = std::make_unique<PortableFolder>(folderOf(folder));
        record->lockDescriptor = fd;
        lock = handleOf(std::move(record));
        return {};
    }

    std::error_code duplicateFile(Handle file, Handle &copy) override {
        const PortableFile &original = fileOf(file);
        if (original.stream == nullptr)
            return errorOf(std::errc::bad_file_descriptor);
        const int fd = ::fcntl(::fileno(original.stream), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return {errno, std::generic_category()};
        const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
        std::FILE *stream = ::fdopen(fd, access == O_RDONLY   ? "rb"
                                         : access == O_WRONLY ? "wb"
                                                              : "r+b");
        if (stream == nullptr) {
            const std::error_code ec(errno, std::generic_category());
            ::close(fd);
            return ec;
        }
        auto record = std::make_unique<PortableFile>();
        record->stream = stream;
        record->path = original.path;
        copy = handleOf(std::move(record));
        return {};
    }
#endif

    bool processEnded(unsigned long id) override {
#ifdef __unix__
        const auto pid = static_cast<pid_t>(id);
        if (pid <= 0 || static_cast<unsigned long>(pid) != id)
            return false;
        return ::kill(pid, 0) != 0 && errno == ESRCH;
#else
        (void)id; // its numbers are no process ids
        return false;
#endif
    }

    std::size_t openFileLimit() override {
        // The C library's own limit on open streams: 512 by default on Windows.
        return 512;
    }

    unsigned long processId() override {
#ifdef __unix__
        return static_cast<unsigned long>(::getpid());
#else
        // No process id is at hand without system calls: a number that differs from run to run
        // keeps the temporaries of two processes apart just the same.
        static const unsigned long anchor = [] {
            static const int address = 0;
            const auto now = std::chrono::system_clock::now().time_since_epoch().count();
            return static_cast<unsigned long>(
                (static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(&address)) %
                1000000000ull);
        }();
        return anchor;
#endif
    }
};

} // namespace

Backend &systemBackend() {
    static PortableBackend instance;
    return instance;
}

} // namespace quolbex::fs
