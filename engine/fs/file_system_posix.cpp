// POSIX back end: every entry is reached relative to an open folder descriptor, data moves with
// the kernel's copy_file_range, and unnamed copies are O_TMPFILE files named through
// /proc/self/fd.
//
// Built on every POSIX system. What only Linux has (getdents64, syncfs, sync_file_range,
// copy_file_range, renameat2, O_TMPFILE, open file description locks) is used behind checks,
// beside the ways of the other systems: a DIR stream, sync() with an fsync of each file,
// copies through memory, hard links, named temporaries, no locks.

#include "engine/fs/fs_backend.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h> // flock
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef QUOLBEX_POSIX_WITHOUT_LINUX
// A build on Linux that stands for the other POSIX systems: the Linux-only calls are left out,
// so that the ways beside them are compiled and tested here.
#undef __linux__
#undef O_TMPFILE
#undef F_OFD_SETLK
#endif

#ifdef __linux__
#include <linux/magic.h> // FUSE_SUPER_MAGIC
#include <stdio.h>       // renameat2, RENAME_NOREPLACE
#include <sys/syscall.h> // SYS_getdents64
#include <sys/vfs.h>     // fstatfs
#endif

namespace quolbex::fs {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::error_code resultOf(int result) {
    return result == 0 ? std::error_code() : lastError();
}

template <typename Call> auto retryEintr(Call call) {
    decltype(call()) result;
    do
        result = call();
    while (result == -1 && errno == EINTR);
    return result;
}

int fdOf(Handle handle) {
    return static_cast<int>(handle.value);
}

Handle handleOf(int fd) {
    return Handle{fd};
}

FileTime nanoseconds(const struct timespec &t) {
    return static_cast<FileTime>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct timespec timespecOf(FileTime t) {
    struct timespec result {};
    result.tv_sec = static_cast<time_t>(t / 1000000000);
    result.tv_nsec = static_cast<long>(t % 1000000000);
    if (result.tv_nsec < 0) {
        result.tv_nsec += 1000000000;
        --result.tv_sec;
    }
    return result;
}

EntryKind kindOf(mode_t mode) {
    return S_ISREG(mode)   ? EntryKind::Regular
           : S_ISDIR(mode) ? EntryKind::Folder
           : S_ISLNK(mode) ? EntryKind::Link
                           : EntryKind::Other;
}

EntryKind kindOfType(unsigned char type) {
    switch (type) {
    case DT_REG:
        return EntryKind::Regular;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

Status statusOf(const struct stat &st) {
    Status status;
    status.kind = kindOf(st.st_mode);
    status.id =
        FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    status.size = static_cast<std::int64_t>(st.st_size);
    status.allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
    status.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
#ifdef __APPLE__
    status.accessed = nanoseconds(st.st_atimespec);
    status.modified = nanoseconds(st.st_mtimespec);
    status.changed = nanoseconds(st.st_ctimespec);
#else
    status.accessed = nanoseconds(st.st_atim);
    status.modified = nanoseconds(st.st_mtim);
    status.changed = nanoseconds(st.st_ctim);
#endif
    return status;
}

// Whether the process can name an unnamed temporary through /proc/self/fd.
[[maybe_unused]] bool canLinkUnnamed() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::error_code adoptFolder(int fd, Handle &folder, FileId &id) {
    if (fd < 0)
        return lastError();
    struct stat st {};
    std::error_code ec;
    if (::fstat(fd, &st) != 0)
        ec = lastError();
    else if (!S_ISDIR(st.st_mode))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        ::close(fd);
        return ec;
    }
    folder = handleOf(fd);
    id = statusOf(st).id;
    return {};
}

#ifdef __linux__
// Whether the open folder `fd` is on a FUSE file system (fuse and fuseblk alike).
bool isFuse(int fd) {
    struct statfs st {};
    return ::fstatfs(fd, &st) == 0 && st.f_type == FUSE_SUPER_MAGIC;
}

// The layout getdents64 fills in (glibc declares no type for it).
struct LinuxDirent64 {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

constexpr std::size_t kListBuffer = 64 << 10;
#endif

class PosixBackend final : public Backend {
public:
    std::error_code openFolder(const std::string &path, Handle &folder, FileId &id) override {
        const int fd =
            retryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        return adoptFolder(fd, folder, id);
    }

    std::error_code openChildFolder(Handle parent, const char *name, Handle &folder,
                                    FileId &id) override {
        const int fd = retryEintr([&] {
            return ::openat(fdOf(parent), name,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        });
        return adoptFolder(fd, folder, id);
    }

    std::error_code duplicateFolder(Handle folder, Handle &copy) override {
        const int fd = ::fcntl(fdOf(folder), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return lastError();
        copy = handleOf(fd);
        return {};
    }

    void closeFolder(Handle folder) override {
        // Linux releases the descriptor even when close fails with EINTR: never retry it.
        ::close(fdOf(folder));
    }

#ifdef __linux__
    std::error_code listFolder(Handle folder, bool readBefore,
                               const std::function<void(const RawEntry &)> &entry) override {
        // The folder's own descriptor is read directly, from its start: no duplicate, no DIR
        // stream.
        const int fd = fdOf(folder);
        if (readBefore && ::lseek(fd, 0, SEEK_SET) != 0)
            return lastError();
        thread_local std::unique_ptr<char[]> buffer;
        if (!buffer)
            buffer = std::make_unique<char[]>(kListBuffer);
        for (;;) {
            const long n = retryEintr(
                [&] { return ::syscall(SYS_getdents64, fd, buffer.get(), kListBuffer); });
            if (n < 0)
                return lastError();
            if (n == 0)
                return {};
            for (long at = 0; at < n;) {
                const auto *raw = reinterpret_cast<const LinuxDirent64 *>(buffer.get() + at);
                at += raw->length;
                entry(RawEntry{raw->name, kindOfType(raw->type), false});
            }
        }
    }
#else
    std::error_code listFolder(Handle folder, bool /*readBefore*/,
                               const std::function<void(const RawEntry &)> &entry) override {
        const int copy = ::fcntl(fdOf(folder), F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return lastError();
        DIR *dir = ::fdopendir(copy);
        if (dir == nullptr) {
            const std::error_code ec = lastError();
            ::close(copy);
            return ec;
        }
        ::rewinddir(dir);
        std::error_code ec;
        for (;;) {
            errno = 0;
            const dirent *raw = ::readdir(dir);
            if (raw == nullptr) {
                if (errno != 0)
                    ec = lastError();
                break;
            }
            entry(RawEntry{raw->d_name, kindOfType(raw->d_type), false});
        }
        ::closedir(dir);
        return ec;
    }
#endif

    std::error_code entryStatus(Handle folder, const char *name, bool followLinks,
                                Status &status) override {
        struct stat st {};
        if (::fstatat(fdOf(folder), name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
            return lastError();
        status = statusOf(st);
        return {};
    }

    bool writeRefused(Handle folder, const char *name) override {
        return ::faccessat(fdOf(folder), name, W_OK, AT_EACCESS) != 0 && errno == EACCES;
    }

    std::error_code flushFolder(Handle folder) override {
#ifdef __linux__
        // syncfs sends nothing to a FUSE file system's process: only an fsync of the folder
        // reaches it (FUSE_FSYNCDIR).
        if (isFuse(fdOf(folder)))
            return resultOf(retryEintr([&] { return ::fsync(fdOf(folder)); }));
        return resultOf(::syncfs(fdOf(folder)));
#else
        // sync() need not wait for what it starts, nor report a failure; each file is flushed
        // on its own (folderFlushCoversFiles), so what is left is the folder's names.
        return resultOf(retryEintr([&] { return ::fsync(fdOf(folder)); }));
#endif
    }

    bool folderFlushCoversFiles(Handle folder) override {
#ifdef __linux__
        // syncfs writes every file's data and waits for it, except through FUSE, where each
        // file's own fsync is the only flush that reaches the file system (FUSE_FSYNC).
        return !isFuse(fdOf(folder));
#else
        (void)folder;
        return false; // no call flushes a whole file system and waits for it
#endif
    }

    bool flushErrorsShared(Handle folder) override {
#ifdef __linux__
        return isFuse(fdOf(folder));
#else
        // No call common to these systems tells a FUSE file system (whose process may tell a
        // failed write to any file's flush) from another: taken to be one. That costs only
        // after a flush failed, when the copies begun before it fail too.
        (void)folder;
        return true;
#endif
    }

    std::size_t maxNameLength(Handle folder) override {
        const long length = ::fpathconf(fdOf(folder), _PC_NAME_MAX);
        return length > 0 ? static_cast<std::size_t>(length) : 255;
    }

    std::error_code openForReading(Handle folder, const char *name, bool followLinks, Handle &file,
                                   Status &status) override {
        const int flags =
            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
        const int fd = retryEintr([&] { return ::openat(fdOf(folder), name, flags); });
        if (fd < 0)
            return lastError();
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const std::error_code ec = lastError();
            ::close(fd);
            return ec;
        }
        file = handleOf(fd);
        status = statusOf(st);
        return {};
    }

    std::error_code createUnnamed(Handle folder, Handle &file) override {
#ifdef O_TMPFILE
        if (!canLinkUnnamed())
            return std::make_error_code(std::errc::function_not_supported);
        const int fd = retryEintr(
            [&] { return ::openat(fdOf(folder), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
        if (fd < 0)
            return lastError();
        file = handleOf(fd);
        return {};
#else
        (void)folder;
        (void)file;
        return std::make_error_code(std::errc::function_not_supported);
#endif
    }

    std::error_code createExclusive(Handle folder, const char *name, Handle &file) override {
        const int fd = retryEintr([&] {
            return ::openat(fdOf(folder), name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            0600);
        });
        if (fd < 0)
            return lastError();
        file = handleOf(fd);
        return {};
    }

    std::error_code fileStatus(Handle file, Status &status) override {
        struct stat st {};
        if (::fstat(fdOf(file), &st) != 0)
            return lastError();
        status = statusOf(st);
        return {};
    }

    std::error_code closeFile(Handle file) override {
        return resultOf(::close(fdOf(file)));
    }

    std::error_code readAt(Handle file, std::int64_t offset, char *buffer, std::size_t size,
                           std::size_t &got) override {
        const ssize_t n = ::pread(fdOf(file), buffer, size, static_cast<off_t>(offset));
        if (n < 0)
            return lastError();
        got = static_cast<std::size_t>(n);
        return {};
    }

    std::error_code writeAt(Handle file, std::int64_t offset, const char *data, std::size_t size,
                            std::size_t &put) override {
        const ssize_t n = ::pwrite(fdOf(file), data, size, static_cast<off_t>(offset));
        if (n < 0)
            return lastError();
        put = static_cast<std::size_t>(n);
        return {};
    }

    std::error_code copyAt(Handle in, Handle out, std::int64_t offset, std::size_t size,
                           std::size_t &moved) override {
#ifdef __linux__
        loff_t inOffset = offset;
        loff_t outOffset = offset;
        const ssize_t n = ::copy_file_range(fdOf(in), &inOffset, fdOf(out), &outOffset, size, 0);
        if (n < 0) {
            // These say the kernel cannot copy between these two files, not that it failed;
            // EXDEV says so for every file of the two file systems.
            if (errno == EXDEV)
                return std::make_error_code(std::errc::cross_device_link);
            if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
                return std::make_error_code(std::errc::function_not_supported);
            return lastError();
        }
        moved = static_cast<std::size_t>(n);
        return {};
#else
        (void)in;
        (void)out;
        (void)offset;
        (void)size;
        (void)moved;
        return std::make_error_code(std::errc::function_not_supported);
#endif
    }

    std::error_code findData(Handle file, std::int64_t from, std::int64_t &dataStart,
                             std::int64_t &dataEnd) override {
#ifdef SEEK_DATA
        const int fd = fdOf(file);
        const off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO)
                return errno == EINVAL ? std::make_error_code(std::errc::function_not_supported)
                                       : lastError();
            // Only a hole is left up to the end.
            struct stat st {};
            if (::fstat(fd, &st) != 0)
                return lastError();
            dataStart = dataEnd = static_cast<std::int64_t>(st.st_size);
            return {};
        }
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
            return lastError();
        dataStart = static_cast<std::int64_t>(data);
        dataEnd = static_cast<std::int64_t>(hole);
        return {};
#else
        (void)file;
        (void)from;
        (void)dataStart;
        (void)dataEnd;
        return std::make_error_code(std::errc::function_not_supported);
#endif
    }

    std::error_code setSize(Handle file, std::int64_t size) override {
        return resultOf(
            retryEintr([&] { return ::ftruncate(fdOf(file), static_cast<off_t>(size)); }));
    }

    std::error_code setMetadata(Handle file, const Status &source,
                                std::uint32_t permissions) override {
        const struct timespec times[2] = {timespecOf(source.accessed), timespecOf(source.modified)};
        // A file system that keeps times but no permission bits (or the other way round) keeps
        // what it can.
        std::error_code ec;
        if (::fchmod(fdOf(file), static_cast<mode_t>(permissions)) != 0)
            ec = lastError();
        if (::futimens(fdOf(file), times) != 0 && !ec)
            ec = lastError();
        return ec;
    }

    std::error_code flushFile(Handle file) override {
#ifdef __linux__
        return resultOf(::fdatasync(fdOf(file)));
#else
        return resultOf(::fsync(fdOf(file)));
#endif
    }

    std::error_code checkFileWritten(Handle file) override {
#ifdef __linux__
        // Waits for the file's own pages and reports the write error recorded for this open file
        // (the folder flush has written them, so this flushes nothing): where syncfs reports an
        // error once for the file system, each file keeps its own.
        return resultOf(retryEintr([&] {
            return ::sync_file_range(fdOf(file), 0, 0,
                                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                         SYNC_FILE_RANGE_WAIT_AFTER);
        }));
#else
        return flushFile(file);
#endif
    }

    void startFlushingFile(Handle file) override {
#ifdef __linux__
        (void)::sync_file_range(fdOf(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
        (void)file;
#endif
    }

    std::error_code dropCachedData(Handle file) override {
#ifdef POSIX_FADV_DONTNEED
        // Clean pages only: the data must have been flushed first.
        const int result = ::posix_fadvise(fdOf(file), 0, 0, POSIX_FADV_DONTNEED);
        return result == 0 ? std::error_code() : std::error_code(result, std::generic_category());
#else
        (void)file;
        return std::make_error_code(std::errc::function_not_supported);
#endif
    }

    void prefetchData(Handle file) override {
#ifdef POSIX_FADV_WILLNEED
        (void)::posix_fadvise(fdOf(file), 0, 0, POSIX_FADV_WILLNEED);
#else
        (void)file;
#endif
    }

    void prefetchRange(Handle file, std::int64_t offset, std::int64_t size) override {
#ifdef POSIX_FADV_WILLNEED
        (void)::posix_fadvise(fdOf(file), static_cast<off_t>(offset), static_cast<off_t>(size),
                              POSIX_FADV_WILLNEED);
#else
        (void)file;
        (void)offset;
        (void)size;
#endif
    }

    bool reserveSpace(Handle file, std::int64_t size) override {
#ifdef __linux__
        if (retryEintr([&] {
                return ::fallocate(fdOf(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
            }) == 0)
            return true;
        return errno != EOPNOTSUPP && errno != ENOSYS;
#else
        (void)file;
        (void)size;
        return false;
#endif
    }

    // The interface's order (fs_backend.h), which is linkat's: the file, then the folder that
    // names it. NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
    std::error_code nameUnnamed(Handle file, Handle folder, const char *target) override {
        const std::string link = procPath(fdOf(file));
        return resultOf(::linkat(AT_FDCWD, link.c_str(), fdOf(folder), target, AT_SYMLINK_FOLLOW));
    }

    std::error_code renameNoReplace(Handle folder, const char *from, const char *to) override {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
        if (::renameat2(fdOf(folder), from, fdOf(folder), to, RENAME_NOREPLACE) == 0)
            return {};
        if (errno == EINVAL || errno == ENOSYS)
            return std::make_error_code(std::errc::function_not_supported);
        return lastError();
#else
        (void)folder;
        (void)from;
        (void)to;
        return std::make_error_code(std::errc::function_not_supported);
#endif
    }

    std::error_code hardLink(Handle folder, const char *from, const char *to) override {
        if (::linkat(fdOf(folder), from, fdOf(folder), to, 0) == 0)
            return {};
        // What Linux says where the file system has no hard links (FAT, exFAT); the file linked
        // is always one this process made, so no other reason for it applies.
        if (errno == EPERM || errno == EOPNOTSUPP)
            return std::make_error_code(std::errc::function_not_supported);
        return lastError();
    }

    std::error_code lockFolder(Handle folder, Handle &lock) override {
        const int fd = retryEintr(
            [&] { return ::openat(fdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (fd < 0)
            return lastError();
        if (retryEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
            const int code = errno;
            ::close(fd);
            if (code == EWOULDBLOCK)
                return std::make_error_code(std::errc::resource_unavailable_try_again);
            if (code == ENOLCK || code == EINVAL || code == EOPNOTSUPP || code == ENOSYS)
                return std::make_error_code(std::errc::function_not_supported);
            return {code, std::generic_category()};
        }
        lock = handleOf(fd);
        return {};
    }

    std::error_code renameReplacing(Handle folder, const char *from, const char *to) override {
        return resultOf(::renameat(fdOf(folder), from, fdOf(folder), to));
    }

    std::error_code removeFile(Handle folder, const char *name) override {
        return resultOf(::unlinkat(fdOf(folder), name, 0));
    }

    std::error_code lockFile(Handle file, bool shared) override {
#ifdef F_OFD_SETLK
        struct flock lock {};
        lock.l_type = shared ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET; // from byte 0 to the end, however far it grows
        if (::fcntl(fdOf(file), F_OFD_SETLK, &lock) == 0)
            return {};
        if (errno == EAGAIN || errno == EACCES)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
            return std::make_error_code(std::errc::function_not_supported);
        return lastError();
#else
        // flock's locks belong to the open file as well, where the system has them (BSD,
        // macOS).
        if (::flock(fdOf(file), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0)
            return {};
        if (errno == EWOULDBLOCK)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
            return std::make_error_code(std::errc::function_not_supported);
        return lastError();
#endif
    }

    std::error_code duplicateFile(Handle file, Handle &copy) override {
        const int fd = ::fcntl(fdOf(file), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return lastError();
        copy = handleOf(fd);
        return {};
    }

    unsigned long processId() override {
        return static_cast<unsigned long>(::getpid());
    }

    bool processEnded(unsigned long id) override {
        const auto pid = static_cast<pid_t>(id);
        if (pid <= 0 || static_cast<unsigned long>(pid) != id)
            return false; // not a number a process of ours could have had
        return ::kill(pid, 0) != 0 && errno == ESRCH;
    }

    std::size_t openFileLimit() override {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 256;
        if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (1u << 20))
            return std::size_t{1} << 20;
        return static_cast<std::size_t>(limit.rlim_cur);
    }
};

} // namespace

Backend &systemBackend() {
    static PosixBackend instance;
    return instance;
}

} // namespace quolbex::fs
