// POSIX back end: every entry is reached relative to an open folder descriptor, data moves with
// the kernel's copy_file_range, and copies are written to an unnamed O_TMPFILE (or a hidden named
// temporary where that is not supported) that gets its final name only once complete.

#include "file_system.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <stdio.h>       // renameat2, RENAME_NOREPLACE
#include <sys/syscall.h> // SYS_getdents64
#endif

namespace quolbex::fs {

namespace {

constexpr std::int64_t kChunk = 8 << 20;           // bytes per copy call between progress reports
constexpr std::size_t kFallbackBuffer = 256 << 10; // bytes per read/write of the fallback loop

Error systemError(const char *operation, int code) {
    return Error{std::string(operation) + ": " + std::strerror(code)};
}

std::int64_t changeTime(const struct stat &st) {
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

FileId idOf(const struct stat &st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int closeRetry(int fd) {
    // Linux releases the descriptor even when close fails with EINTR: never retry it.
    return ::close(fd);
}

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0)
            closeRetry(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The result type follows the call, int for open and long for syscall, so a wide count is not cut.
// Any failure other than EINTR ends the loop with errno still set for lastError().
template <typename Call> auto retryEintr(Call call) {
    decltype(call()) result;
    do
        result = call();
    while (result == -1 && errno == EINTR);
    return result;
}

char *fallbackBuffer() {
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer = std::make_unique<char[]>(kFallbackBuffer);
    return buffer.get();
}

// Whether the process can name an unnamed temporary through /proc/self/fd.
bool canLinkUnnamed() {
    // Asked once per process and kept. X_OK on a folder means permission to look names up in it,
    // which linkat needs to reach the descriptor's entry.
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

std::atomic<unsigned> temporaryCounter{0};

std::string newTemporaryName() {
    return ".quolbex-" + std::to_string(::getpid()) + "-" +
           std::to_string(temporaryCounter.fetch_add(1)) + ".tmp";
}

// Creates a hidden named temporary in `dir`; `name` receives its name.
int createNamedTemporary(int dir, std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = newTemporaryName();
        const int fd = retryEintr([&] {
            return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            0600);
        });
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes all of `size` bytes from `data` to `fd` at `offset`, looping on short writes.
bool writeAll(int fd, const char *data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = retryEintr([&] { return ::pwrite(fd, data, size, offset); });
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

// ---- Folder ---------------------------------------------------------------------------------

struct Folder::Impl {
    UniqueFd fd;
    FileId id;
    mutable bool listed = false; // list() has read the descriptor's entries before
};

Folder::Folder() = default;
Folder::~Folder() = default;
Folder::Folder(Folder &&) noexcept = default;
Folder &Folder::operator=(Folder &&) noexcept = default;

namespace {

bool adoptFolder(std::unique_ptr<Folder::Impl> &impl, int fd, Error &error) {
    if (fd < 0) {
        error = systemError("cannot open folder", errno);
        return false;
    }
    UniqueFd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = systemError("cannot open folder", errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = systemError("cannot open folder", ENOTDIR);
        return false;
    }
    impl = std::make_unique<Folder::Impl>();
    impl->fd = std::move(owned);
    impl->id = idOf(st);
    return true;
}

} // namespace

bool Folder::open(const std::string &path, Error &error) {
    const int fd =
        retryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    return adoptFolder(impl_, fd, error);
}

bool Folder::openChild(const Folder &parent, const char *name, Error &error) {
    const int fd = retryEintr([&] {
        return ::openat(parent.impl_->fd.get(), name,
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    });
    return adoptFolder(impl_, fd, error);
}

bool Folder::isOpen() const {
    return impl_ != nullptr;
}

FileId Folder::id() const {
    return impl_ ? impl_->id : FileId{};
}

namespace {

// Sorts one directory entry into `out` by its kind, as Folder::list describes.
void addEntry(int fd, const char *name, unsigned char type, FolderListing &out) {
    // Hidden names ("." and ".." among them) are left out before anything is asked of them.
    if (name[0] == '.')
        return;
    struct stat st {};
    if (type == DT_UNKNOWN) {
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return; // gone since it was listed
        type = S_ISREG(st.st_mode)   ? DT_REG
               : S_ISDIR(st.st_mode) ? DT_DIR
               : S_ISLNK(st.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
    }
    if (type == DT_LNK) {
        // A link is a file when it leads to one, or when it leads nowhere (reading it then
        // fails and is reported); a link to a folder is not walked.
        if (::fstatat(fd, name, &st, 0) == 0)
            type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        else
            type = DT_REG;
    }
    if (type == DT_REG)
        out.addFile(name);
    else if (type == DT_DIR)
        out.addFolder(name);
}

} // namespace

#ifdef __linux__

namespace {

// The layout getdents64 fills in (glibc declares no type for it).
struct LinuxDirent64 {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

constexpr std::size_t kListBuffer = 64 << 10;

} // namespace

bool Folder::list(FolderListing &out, Error &error) const {
    out.clear();
    const int fd = impl_->fd.get();
    // The folder's own descriptor is read directly: no duplicate, no DIR stream. A folder that
    // was listed before is read again from its start.
    if (impl_->listed && ::lseek(fd, 0, SEEK_SET) != 0) {
        error = systemError("cannot list folder", errno);
        return false;
    }
    impl_->listed = true;
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer = std::make_unique<char[]>(kListBuffer);
    for (;;) {
        const long n =
            retryEintr([&] { return ::syscall(SYS_getdents64, fd, buffer.get(), kListBuffer); });
        if (n < 0) {
            error = systemError("cannot list folder", errno);
            return false;
        }
        if (n == 0)
            break;
        for (long at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer.get() + at);
            at += entry->length;
            addEntry(fd, entry->name, entry->type, out);
        }
    }
    out.sort();
    return true;
}

#else

bool Folder::list(FolderListing &out, Error &error) const {
    out.clear();
    const int dupFd = ::fcntl(impl_->fd.get(), F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) {
        error = systemError("cannot list folder", errno);
        return false;
    }
    DIR *dir = ::fdopendir(dupFd);
    if (dir == nullptr) {
        error = systemError("cannot list folder", errno);
        closeRetry(dupFd);
        return false;
    }
    ::rewinddir(dir);
    const int fd = impl_->fd.get();
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                error = systemError("cannot list folder", errno);
                ::closedir(dir);
                return false;
            }
            break;
        }
        addEntry(fd, entry->d_name, entry->d_type, out);
    }
    ::closedir(dir);
    out.sort();
    return true;
}

#endif

bool Folder::fileInfo(const char *name, FileInfo &info, Error &error) const {
    struct stat st {};
    if (::fstatat(impl_->fd.get(), name, &st, 0) != 0) {
        error = systemError("cannot read size", errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = Error{"not a regular file"};
        return false;
    }
    info.size = static_cast<std::int64_t>(st.st_size);
    info.id = idOf(st);
    info.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    info.changed = changeTime(st);
    return true;
}

bool Folder::entryId(const char *name, FileId &id, bool &isRegular) const {
    struct stat st {};
    if (::fstatat(impl_->fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    id = idOf(st);
    isRegular = S_ISREG(st.st_mode);
    return true;
}

bool Folder::isReadOnly(const char *name) const {
    struct stat st {};
    if (::fstatat(impl_->fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::faccessat(impl_->fd.get(), name, W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

bool Folder::sameContent(const char *name, const Folder &source, const char *sourceName,
                         std::int64_t size) const {
    UniqueFd mine(retryEintr([&] {
        return ::openat(impl_->fd.get(), name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }));
    UniqueFd theirs(retryEintr([&] {
        return ::openat(source.impl_->fd.get(), sourceName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    }));
    if (mine.get() < 0 || theirs.get() < 0)
        return false;
    struct stat a {};
    struct stat b {};
    if (::fstat(mine.get(), &a) != 0 || ::fstat(theirs.get(), &b) != 0 || !S_ISREG(a.st_mode) ||
        !S_ISREG(b.st_mode) || a.st_size != size || b.st_size != size)
        return false;
    constexpr std::size_t kBlock = 128 << 10;
    auto left = std::make_unique<char[]>(kBlock);
    auto right = std::make_unique<char[]>(kBlock);
    off_t offset = 0;
    for (;;) {
        const ssize_t n =
            retryEintr([&] { return ::pread(mine.get(), left.get(), kBlock, offset); });
        if (n < 0)
            return false;
        ssize_t m = 0;
        while (m < n) {
            const ssize_t r = retryEintr([&] {
                return ::pread(theirs.get(), right.get() + m, static_cast<std::size_t>(n - m),
                               offset + m);
            });
            if (r <= 0)
                return false;
            m += r;
        }
        if (n == 0) {
            // Both at their end only if the other has nothing more either.
            char probe;
            return retryEintr([&] { return ::pread(theirs.get(), &probe, 1, offset); }) == 0;
        }
        if (std::memcmp(left.get(), right.get(), static_cast<std::size_t>(n)) != 0)
            return false;
        offset += n;
    }
}

bool Folder::flush(Error &error) const {
#ifdef __linux__
    if (::syncfs(impl_->fd.get()) != 0) {
        error = systemError("cannot flush to disk", errno);
        return false;
    }
#else
    ::sync();
    (void)error;
#endif
    return true;
}

// ---- PendingCopy ----------------------------------------------------------------------------

struct PendingCopy::Impl {
    int destination = -1; // the destination folder's descriptor, owned by its Folder
    UniqueFd file;        // the temporary, open for writing
    bool unnamed = false; // an O_TMPFILE with no name yet
    std::string temporary;
    FileInfo source; // what a prepared copy was made from

    void discard() {
        file.reset();
        if (!temporary.empty())
            ::unlinkat(destination, temporary.c_str(), 0);
        temporary.clear();
    }
    ~Impl() { discard(); }
};

PendingCopy::PendingCopy() = default;
PendingCopy::~PendingCopy() = default;

const std::string &PendingCopy::temporaryName() const {
    static const std::string none;
    return impl_ ? impl_->temporary : none;
}

namespace {

// Copies the bytes [offset, end) of `in` to the same place in `out`, or up to the end of `in`
// when `end` is negative. Falls back to read/write when the kernel copy is not available for this
// pair of files before it has moved any byte.
struct CopyState {
    bool useKernel = true;    // until the kernel copy turns out not to serve these two files
    bool kernelWrote = false; // the kernel copy moved a byte, so falling back is too late
    bool abandoned = false;   // progress asked to stop
    std::int64_t written = 0;
};

bool copyRange(int in, int out, std::int64_t offset, std::int64_t end, CopyState &state,
               const CopyProgress &progress, Error &error) {
    while (end < 0 || offset < end) {
        const std::int64_t want = end < 0 ? kChunk : std::min(kChunk, end - offset);
        ssize_t n = -1;
        if (state.useKernel) {
#ifdef __linux__
            loff_t inOffset = offset;
            loff_t outOffset = offset;
            n = retryEintr([&] {
                return ::copy_file_range(in, &inOffset, out, &outOffset,
                                         static_cast<std::size_t>(want), 0);
            });
            if (n < 0 && !state.kernelWrote &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                state.useKernel = false;
                continue;
            }
            if (n > 0)
                state.kernelWrote = true;
            if (n < 0) {
                // Read and write failures look alike here; ask the source to tell them apart.
                const int code = errno;
                char probe;
                if (retryEintr([&] { return ::pread(in, &probe, 1, offset); }) < 0)
                    error = systemError("cannot read", errno);
                else
                    error = systemError("cannot write", code);
                return false;
            }
#else
            state.useKernel = false;
            continue;
#endif
        } else {
            char *buffer = fallbackBuffer();
            const auto size = static_cast<std::size_t>(
                std::min<std::int64_t>(want, static_cast<std::int64_t>(kFallbackBuffer)));
            n = retryEintr([&] { return ::pread(in, buffer, size, static_cast<off_t>(offset)); });
            if (n < 0) {
                error = systemError("cannot read", errno);
                return false;
            }
            if (n > 0 &&
                !writeAll(out, buffer, static_cast<std::size_t>(n), static_cast<off_t>(offset))) {
                error = systemError("cannot write", errno);
                return false;
            }
        }
        if (n == 0)
            break; // end of the source
        offset += n;
        state.written += n;
        if (progress && !progress(state.written)) {
            state.abandoned = true;
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// Copies the open source `in` into a new temporary of `impl`'s destination: unnamed where the
// system allows, otherwise named when `mayName`. Removes the temporary on failure.
bool copyInto(PendingCopy::Impl &impl, int in, const struct stat &st, bool mayName,
              const CopyProgress &progress, std::int64_t &copied, Error &error) {
    int out = -1;
#ifdef O_TMPFILE
    if (canLinkUnnamed()) {
        out = retryEintr([&] {
            return ::openat(impl.destination, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        });
        impl.unnamed = out >= 0;
    }
#endif
    if (out < 0 && mayName)
        out = createNamedTemporary(impl.destination, impl.temporary);
    if (out < 0) {
        error = systemError("cannot create a file in the destination", errno);
        return false;
    }
    impl.file = UniqueFd(out);

    CopyState state;
    bool ok = true;
    const std::int64_t size = static_cast<std::int64_t>(st.st_size);
    const bool sparse = static_cast<std::int64_t>(st.st_blocks) * 512 < size;
#ifdef SEEK_DATA
    if (sparse) {
        // Copy only the data extents; the holes stay holes, as the file is sized at the end.
        std::int64_t position = 0;
        while (ok && position < size) {
            const off_t data = ::lseek(in, static_cast<off_t>(position), SEEK_DATA);
            if (data < 0)
                break; // ENXIO: only a hole is left
            off_t hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0)
                hole = static_cast<off_t>(size);
            state.written += data - position;
            ok = copyRange(in, out, data, hole, state, progress, error);
            position = hole;
        }
        if (ok && ::ftruncate(out, static_cast<off_t>(size)) != 0) {
            error = systemError("cannot write", errno);
            ok = false;
        }
        if (ok)
            state.written = size;
    } else
#endif
    {
        (void)sparse;
        ok = copyRange(in, out, 0, -1, state, progress, error);
    }
    copied = state.written;
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out, st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) != 0 ||
            ::futimens(out, times) != 0) {
            error = systemError("cannot set times and permissions", errno);
            ok = false;
        }
    }
    if (ok && !impl.unnamed) {
        // A named temporary is closed before it takes its name, so that a failing close is
        // never noticed after the copy is in place.
        if (closeRetry(impl.file.release()) != 0) {
            error = systemError("cannot write", errno);
            ok = false;
        }
    }
    if (!ok) {
        if (state.abandoned)
            error = Error{};
        impl.discard();
    }
    return ok;
}

} // namespace

namespace {

// Opens the file `name` of `folder` for reading and reads its status; never blocks on a FIFO.
int openSource(const Folder::Impl &folder, const char *name, struct stat &st, Error &error) {
    UniqueFd in(retryEintr([&] {
        return ::openat(folder.fd.get(), name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }));
    if (in.get() < 0) {
        error = systemError("cannot open for reading", errno);
        return -1;
    }
    if (::fstat(in.get(), &st) != 0) {
        error = systemError("cannot read size", errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = Error{"not a regular file"};
        return -1;
    }
    return in.release();
}

} // namespace

bool PendingCopy::write(const Folder &source, const char *name, const FileId &expected,
                        const Folder &destination, const CopyProgress &progress,
                        std::int64_t &copied, Error &error) {
    impl_ = std::make_unique<Impl>();
    impl_->destination = destination.impl_->fd.get();
    copied = 0;
    error = Error{};
    struct stat st {};
    UniqueFd in(openSource(*source.impl_, name, st, error));
    if (in.get() < 0)
        return false;
    if (idOf(st) != expected) {
        error = Error{"replaced by another file while being copied"};
        return false;
    }
    return copyInto(*impl_, in.get(), st, true, progress, copied, error);
}

bool PendingCopy::prepare(const Folder &source, const char *name, const Folder &destination,
                          double minimum, std::int64_t maximum) {
    impl_ = std::make_unique<Impl>();
    impl_->destination = destination.impl_->fd.get();
    Error error;
    struct stat st {};
    UniqueFd in(openSource(*source.impl_, name, st, error));
    if (in.get() < 0 || static_cast<double>(st.st_size) < minimum || st.st_size > maximum)
        return false;
    impl_->source =
        FileInfo{static_cast<std::int64_t>(st.st_size), idOf(st), false, changeTime(st)};
    std::int64_t copied = 0;
    return copyInto(*impl_, in.get(), st, false, CopyProgress(), copied, error);
}

const FileInfo &PendingCopy::source() const {
    return impl_->source;
}

bool Folder::canHoldUnnamedCopies() const {
#ifdef O_TMPFILE
    if (!canLinkUnnamed())
        return false;
    const int fd = ::openat(impl_->fd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    closeRetry(fd);
    return true;
#else
    return false;
#endif
}

namespace {

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Closes a just-named unnamed temporary; on failure takes the name away again.
bool closeAfterLink(UniqueFd &file, int dir, const char *target, Error &error) {
    if (closeRetry(file.release()) != 0) {
        error = systemError("cannot write", errno);
        ::unlinkat(dir, target, 0);
        return false;
    }
    return true;
}

} // namespace

PendingCopy::Placed PendingCopy::placeNew(const char *target, Error &error) {
    Impl &impl = *impl_;
    if (impl.unnamed) {
        const std::string link = procPath(impl.file.get());
        if (::linkat(AT_FDCWD, link.c_str(), impl.destination, target, AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                return Placed::NameTaken;
            error = systemError("cannot name the copy", errno);
            return Placed::Failed;
        }
        impl.unnamed = false;
        return closeAfterLink(impl.file, impl.destination, target, error) ? Placed::Done
                                                                          : Placed::Failed;
    }
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(impl.destination, impl.temporary.c_str(), impl.destination, target,
                    RENAME_NOREPLACE) == 0) {
        impl.temporary.clear();
        return Placed::Done;
    }
    if (errno == EEXIST)
        return Placed::NameTaken;
    if (errno != EINVAL && errno != ENOSYS) {
        error = systemError("cannot name the copy", errno);
        return Placed::Failed;
    }
#endif
    // No atomic rename without replacing here: a hard link fails on a taken name just the same.
    if (::linkat(impl.destination, impl.temporary.c_str(), impl.destination, target, 0) == 0) {
        impl.discard();
        return Placed::Done;
    }
    if (errno == EEXIST)
        return Placed::NameTaken;
    error = systemError("cannot name the copy", errno);
    return Placed::Failed;
}

bool PendingCopy::placeReplacing(const char *target, Error &error) {
    Impl &impl = *impl_;
    if (impl.unnamed) {
        const Placed placed = placeNew(target, error);
        if (placed != Placed::NameTaken)
            return placed == Placed::Done;
        // The name is taken: give the copy a hidden name first, then rename it over the target.
        std::string name;
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = newTemporaryName();
            const std::string link = procPath(impl.file.get());
            if (::linkat(AT_FDCWD, link.c_str(), impl.destination, name.c_str(),
                         AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST) {
                error = systemError("cannot name the copy", errno);
                return false;
            }
            name.clear();
        }
        if (name.empty()) {
            error = systemError("cannot name the copy", EEXIST);
            return false;
        }
        impl.unnamed = false;
        impl.temporary = name;
        if (closeRetry(impl.file.release()) != 0) {
            error = systemError("cannot write", errno);
            impl.discard();
            return false;
        }
    }
    if (::renameat(impl.destination, impl.temporary.c_str(), impl.destination, target) != 0) {
        error = systemError("cannot replace the existing file", errno);
        impl.discard();
        return false;
    }
    impl.temporary.clear();
    return true;
}

} // namespace quolbex::fs
