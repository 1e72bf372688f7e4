// Portable back end: std::filesystem for folders and metadata, <cstdio> streams for the data, so
// that a build for a system without POSIX calls stays possible.
//
// What it cannot do as the POSIX back end does:
// - A Folder is its absolute path, resolved once when it is opened; every entry below it is
//   reached by joining names onto that path again. A folder that is moved or renamed while a job
//   runs is no longer found, and an entry swapped for a link between the check and its use may be
//   followed (openChild, fileInfo and the copy check the entry's kind first, then use its path).
// - There is no inode to name a file by. A FileId is a 128-bit hash of the entry's path with its
//   folder resolved (and, where a link is followed, of the path the link resolves to): the same
//   entry always gets the same identity, but two hard links to one file count as two files, and a
//   file replaced under the same name keeps its identity. On a file system that ignores case, two
//   spellings of one name get two identities.
// - Data is copied byte for byte: holes of a sparse source are written out, the access time is not
//   kept, and nothing can be flushed to disk.

#include "file_system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace quolbex::fs {

namespace {

namespace sfs = std::filesystem;

constexpr std::size_t kBuffer = 256 << 10;       // bytes per read and write of a copy
constexpr std::int64_t kProgressBytes = 8 << 20; // bytes between two progress reports
constexpr std::size_t kCompareBlock = 128 << 10; // bytes per read when comparing contents
constexpr int kTemporaryAttempts = 100;          // names tried before creating a temporary fails

Error systemError(const char *operation, const std::error_code &code) {
    return Error{std::string(operation) + ": " + code.message()};
}

Error systemError(const char *operation, std::errc code) {
    return systemError(operation, std::make_error_code(code));
}

// The reason the last <cstdio> call left in errno; the C library sets it for failed opens, reads
// and writes on every system we build for, but the C standard does not promise it.
std::error_code lastStreamError() {
    const int code = errno;
    return code != 0 ? std::error_code(code, std::generic_category())
                     : std::make_error_code(std::errc::io_error);
}

// Engine strings are UTF-8; paths are whatever the system uses natively.
sfs::path pathOf(std::string_view text) {
#ifdef _WIN32
    return sfs::path(std::u8string(text.begin(), text.end()));
#else
    return sfs::path(text);
#endif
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

// Opens a file by path. The standard library offers only narrow names here: a Windows build
// opens by wide name (_wfopen) at this one place, so that every folder name is reachable.
std::FILE *openStream(const sfs::path &path, const char *mode) {
    errno = 0;
    return std::fopen(path.string().c_str(), mode);
}

struct StreamCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using UniqueStream = std::unique_ptr<std::FILE, StreamCloser>;

// Closes `file`, reporting whether everything written to it reached the system.
bool closeStream(UniqueStream &file) {
    errno = 0;
    return std::fclose(file.release()) == 0;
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

// The identity of the file `path` leads to: the path itself, or where a link leads. False when a
// link in it cannot be resolved.
bool idFollowingLinks(const sfs::path &path, FileId &id, std::error_code &ec) {
    const sfs::file_status own = sfs::symlink_status(path, ec);
    if (ec)
        return false;
    if (!sfs::is_symlink(own)) {
        id = idOfPath(path);
        return true;
    }
    const sfs::path resolved = sfs::canonical(path, ec);
    if (ec)
        return false;
    id = idOfPath(resolved);
    return true;
}

// `path` without a trailing separator, so that one folder always gets one spelling.
sfs::path withoutTrailingSeparator(sfs::path path) {
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

// Whether the folder at `path` can be read, as opening it for a listing would need.
bool canRead(const sfs::path &path, std::error_code &ec) {
    const sfs::directory_iterator probe(path, ec);
    return !ec;
}

std::atomic<std::uint64_t> temporaryCounter{[] {
    // Numbers start somewhere different in each run, so that temporaries another process left
    // behind are not met again name by name. No process id is at hand without system calls.
    static const int anchor = 0;
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    return (static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(&anchor)) %
           1000000000000ull;
}()};

std::string newTemporaryName() {
    return ".quolbex-" + std::to_string(temporaryCounter.fetch_add(1)) + ".tmp";
}

// Creates a new hidden temporary in `folder`, never opening an entry that exists; `name`
// receives its name. Null with errno set on failure.
std::FILE *createNamedTemporary(const sfs::path &folder, std::string &name) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        name = newTemporaryName();
        // "x" (C11) fails when the name is taken, links included.
        std::FILE *file = openStream(folder / name, "wbx");
        if (file != nullptr) {
            // Created with the process's default permissions; narrowed at once, so that the
            // data, written later, is readable by the owner alone until the copy is complete.
            std::error_code ec;
            sfs::permissions(folder / name, sfs::perms::owner_read | sfs::perms::owner_write,
                             sfs::perm_options::replace, ec);
            return file;
        }
        const int code = errno;
        std::error_code ec;
        const bool taken =
            code == EEXIST ||
            (code == 0 &&
             sfs::symlink_status(folder / name, ec).type() != sfs::file_type::not_found && !ec);
        if (!taken) {
            name.clear();
            errno = code;
            return nullptr; // a reason other than the name being taken
        }
    }
    name.clear();
    errno = EEXIST;
    return nullptr;
}

} // namespace

// ---- Folder ---------------------------------------------------------------------------------

struct Folder::Impl {
    sfs::path path; // absolute, with every link and ".." resolved
    FileId id;

    sfs::path child(const char *name) const { return path / pathOf(name); }
};

Folder::Folder() = default;
Folder::~Folder() = default;
Folder::Folder(Folder &&) noexcept = default;
Folder &Folder::operator=(Folder &&) noexcept = default;

namespace {

bool adoptFolder(std::unique_ptr<Folder::Impl> &impl, sfs::path path, Error &error) {
    std::error_code ec;
    if (!canRead(path, ec)) {
        error = systemError("cannot open folder", ec);
        return false;
    }
    impl = std::make_unique<Folder::Impl>();
    impl->id = idOfPath(path);
    impl->path = std::move(path);
    return true;
}

} // namespace

bool Folder::open(const std::string &path, Error &error) {
    std::error_code ec;
    const sfs::path resolved = sfs::canonical(pathOf(path), ec);
    if (ec) {
        error = systemError("cannot open folder", ec);
        return false;
    }
    const sfs::file_status status = sfs::status(resolved, ec);
    if (ec) {
        error = systemError("cannot open folder", ec);
        return false;
    }
    if (!sfs::is_directory(status)) {
        error = systemError("cannot open folder", std::errc::not_a_directory);
        return false;
    }
    return adoptFolder(impl_, withoutTrailingSeparator(resolved), error);
}

bool Folder::openChild(const Folder &parent, const char *name, Error &error) {
    sfs::path path = parent.impl_->child(name);
    std::error_code ec;
    const sfs::file_status status = sfs::symlink_status(path, ec);
    if (ec) {
        error = systemError("cannot open folder", ec);
        return false;
    }
    if (sfs::is_symlink(status)) {
        // What opening a link without following it says on POSIX systems.
        error = systemError("cannot open folder", std::errc::too_many_symbolic_link_levels);
        return false;
    }
    if (!sfs::is_directory(status)) {
        error = systemError("cannot open folder", std::errc::not_a_directory);
        return false;
    }
    // The parent is resolved and this entry is no link, so the joined path is resolved too.
    return adoptFolder(impl_, std::move(path), error);
}

bool Folder::isOpen() const {
    return impl_ != nullptr;
}

FileId Folder::id() const {
    return impl_ ? impl_->id : FileId{};
}

bool Folder::list(FolderListing &out, Error &error) const {
    out.clear();
    std::error_code ec;
    sfs::directory_iterator it(impl_->path, ec);
    if (ec) {
        error = systemError("cannot list folder", ec);
        return false;
    }
    std::string name;
    for (; it != sfs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const sfs::directory_entry &entry = *it;
        if (!nameOf(entry.path(), name))
            continue; // not a name the engine can hand back to the system
        // Hidden names are left out before anything is asked of them. A Windows build also
        // leaves out entries with the hidden or system attribute here.
        if (isHiddenName(name))
            continue;
        std::error_code entryError;
        sfs::file_type type = entry.symlink_status(entryError).type();
        if (entryError)
            continue; // gone since it was listed
        if (type == sfs::file_type::symlink) {
            // A link is a file when it leads to one, or when it leads nowhere (reading it then
            // fails and is reported); a link to a folder is not walked.
            const sfs::file_type target = entry.status(entryError).type();
            type = entryError || target == sfs::file_type::regular ||
                           target == sfs::file_type::not_found
                       ? sfs::file_type::regular
                       : sfs::file_type::unknown;
        }
        if (type == sfs::file_type::regular)
            out.addFile(name);
        else if (type == sfs::file_type::directory)
            out.addFolder(name);
    }
    if (ec) {
        error = systemError("cannot list folder", ec);
        out.clear();
        return false;
    }
    out.sort();
    return true;
}

bool Folder::fileInfo(const char *name, FileInfo &info, Error &error) const {
    const sfs::path path = impl_->child(name);
    std::error_code ec;
    const sfs::file_status status = sfs::status(path, ec);
    if (ec) {
        error = systemError("cannot read size", ec);
        return false;
    }
    if (!sfs::is_regular_file(status)) {
        error = Error{"not a regular file"};
        return false;
    }
    const std::uintmax_t size = sfs::file_size(path, ec);
    if (ec) {
        error = systemError("cannot read size", ec);
        return false;
    }
    FileId id;
    if (!idFollowingLinks(path, id, ec)) {
        error = systemError("cannot read size", ec);
        return false;
    }
    constexpr sfs::perms kWrite =
        sfs::perms::owner_write | sfs::perms::group_write | sfs::perms::others_write;
    info.size = static_cast<std::int64_t>(size);
    info.id = id;
    info.readOnly = (status.permissions() & kWrite) == sfs::perms::none;
    return true;
}

bool Folder::entryId(const char *name, FileId &id, bool &isRegular) const {
    const sfs::path path = impl_->child(name);
    std::error_code ec;
    const sfs::file_status status = sfs::symlink_status(path, ec);
    if (ec || !sfs::exists(status))
        return false;
    id = idOfPath(path);
    isRegular = sfs::is_regular_file(status);
    return true;
}

bool Folder::isReadOnly(const char *name) const {
    std::error_code ec;
    const sfs::file_status status = sfs::symlink_status(impl_->child(name), ec);
    if (ec || !sfs::is_regular_file(status))
        return false;
    // Only the permission bits: there is no portable way to ask whether this process may write
    // where the bits allow someone to (an access control list or another owner).
    constexpr sfs::perms kWrite =
        sfs::perms::owner_write | sfs::perms::group_write | sfs::perms::others_write;
    return (status.permissions() & kWrite) == sfs::perms::none;
}

bool Folder::sameContent(const char *name, const Folder &source, const char *sourceName,
                         std::int64_t size) const {
    const sfs::path minePath = impl_->child(name);
    const sfs::path theirsPath = source.impl_->child(sourceName);
    std::error_code ec;
    // Kinds first: opening a pipe for reading would wait for a writer.
    if (!sfs::is_regular_file(sfs::symlink_status(minePath, ec)) || ec ||
        !sfs::is_regular_file(sfs::status(theirsPath, ec)) || ec)
        return false;
    const std::uintmax_t mineSize = sfs::file_size(minePath, ec);
    if (ec)
        return false;
    const std::uintmax_t theirsSize = sfs::file_size(theirsPath, ec);
    if (ec || size < 0 || mineSize != static_cast<std::uintmax_t>(size) || theirsSize != mineSize)
        return false;
    UniqueStream mine(openStream(minePath, "rb"));
    UniqueStream theirs(openStream(theirsPath, "rb"));
    if (!mine || !theirs)
        return false;
    auto left = std::make_unique<char[]>(kCompareBlock);
    auto right = std::make_unique<char[]>(kCompareBlock);
    for (;;) {
        const std::size_t n = std::fread(left.get(), 1, kCompareBlock, mine.get());
        if (std::ferror(mine.get()))
            return false;
        if (n > 0 && (std::fread(right.get(), 1, n, theirs.get()) != n ||
                      std::memcmp(left.get(), right.get(), n) != 0))
            return false;
        if (n < kCompareBlock) {
            // Both at their end only if the other has nothing more either.
            return std::fgetc(theirs.get()) == EOF && !std::ferror(theirs.get());
        }
    }
}

bool Folder::flush(Error &error) const {
    // The standard library has no way to ask for a folder's data to reach the disk; the copies
    // are complete and closed, so the system writes them out in its own time.
    (void)error;
    return true;
}

bool Folder::canHoldUnnamedCopies() const {
    // Every temporary here has a name, which a program that ends early would leave behind.
    return false;
}

// ---- PendingCopy ----------------------------------------------------------------------------

struct PendingCopy::Impl {
    sfs::path destination; // the destination folder's path
    std::string temporary; // name of the unplaced temporary, empty once placed or removed
    FileInfo source;       // never set: nothing is copied ahead here

    void discard() {
        if (!temporary.empty()) {
            std::error_code ec;
            sfs::remove(destination / pathOf(temporary), ec);
        }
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

char *copyBuffer() {
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer = std::make_unique<char[]>(kBuffer);
    return buffer.get();
}

// Copies `in` from where it stands to its end into `out`. `abandoned` is set when `progress`
// asked to stop.
bool copyStream(std::FILE *in, std::FILE *out, const CopyProgress &progress, std::int64_t &written,
                bool &abandoned, Error &error) {
    char *buffer = copyBuffer();
    std::int64_t reported = 0;
    for (;;) {
        errno = 0;
        const std::size_t n = std::fread(buffer, 1, kBuffer, in);
        if (std::ferror(in)) {
            error = systemError("cannot read", lastStreamError());
            return false;
        }
        if (n > 0) {
            errno = 0;
            // Unbuffered, so a short count is the system refusing the rest, never a retry.
            if (std::fwrite(buffer, 1, n, out) != n) {
                error = systemError("cannot write", lastStreamError());
                return false;
            }
            written += static_cast<std::int64_t>(n);
        }
        const bool atEnd = n < kBuffer;
        if ((atEnd && written > reported) || written - reported >= kProgressBytes) {
            reported = written;
            if (progress && !progress(written)) {
                abandoned = true;
                return false;
            }
        }
        if (atEnd)
            return true;
    }
}

// Gives the closed temporary `temporary` the modification time and permission bits of `source`.
bool copyMetadata(const sfs::path &source, const sfs::path &temporary, Error &error) {
    std::error_code ec;
    const sfs::file_status status = sfs::status(source, ec);
    const sfs::file_time_type modified =
        ec ? sfs::file_time_type{} : sfs::last_write_time(source, ec);
    if (!ec)
        sfs::last_write_time(temporary, modified, ec);
    // A copy must not become set-user-id or set-group-id.
    if (!ec)
        sfs::permissions(temporary,
                         status.permissions() & sfs::perms::mask &
                             ~(sfs::perms::set_uid | sfs::perms::set_gid),
                         sfs::perm_options::replace, ec);
    if (ec) {
        error = systemError("cannot set times and permissions", ec);
        return false;
    }
    return true;
}

} // namespace

bool PendingCopy::write(const Folder &source, const char *name, const FileId &expected,
                        const Folder &destination, const CopyProgress &progress,
                        std::int64_t &copied, Error &error) {
    impl_ = std::make_unique<Impl>();
    impl_->destination = destination.impl_->path;
    copied = 0;
    error = Error{};

    const sfs::path sourcePath = source.impl_->child(name);
    std::error_code ec;
    // The kind is checked before opening: opening a pipe for reading would wait for a writer.
    const sfs::file_status status = sfs::status(sourcePath, ec);
    if (ec) {
        error = systemError("cannot open for reading", ec);
        return false;
    }
    if (!sfs::is_regular_file(status)) {
        error = Error{"not a regular file"};
        return false;
    }
    UniqueStream in(openStream(sourcePath, "rb"));
    if (!in) {
        error = systemError("cannot open for reading", lastStreamError());
        return false;
    }
    FileId id;
    if (!idFollowingLinks(sourcePath, id, ec)) {
        error = systemError("cannot read size", ec);
        return false;
    }
    if (id != expected) {
        error = Error{"replaced by another file while being copied"};
        return false;
    }

    UniqueStream out(createNamedTemporary(impl_->destination, impl_->temporary));
    if (!out) {
        error = systemError("cannot create a file in the destination", lastStreamError());
        return false;
    }
    // Unbuffered: every chunk goes to the system at once, so a full disk is met by the write
    // that hits it, with its reason still in errno.
    std::setvbuf(out.get(), nullptr, _IONBF, 0);

    bool abandoned = false;
    bool ok = copyStream(in.get(), out.get(), progress, copied, abandoned, error);
    in.reset();
    // Closed before its times are set and before it takes its name, so that a failing close is
    // never noticed after the copy is in place.
    if (!closeStream(out) && ok) {
        error = systemError("cannot write", lastStreamError());
        ok = false;
    }
    if (ok)
        ok = copyMetadata(sourcePath, impl_->destination / pathOf(impl_->temporary), error);
    if (!ok) {
        if (abandoned)
            error = Error{};
        impl_->discard();
    }
    return ok;
}

PendingCopy::Placed PendingCopy::placeNew(const char *target, Error &error) {
    Impl &impl = *impl_;
    const sfs::path from = impl.destination / pathOf(impl.temporary);
    const sfs::path to = impl.destination / pathOf(target);
    std::error_code ec;
    // A hard link fails on a taken name, so it names the copy without replacing anything.
    sfs::create_hard_link(from, to, ec);
    if (!ec) {
        impl.discard();
        return Placed::Done;
    }
    if (ec == std::errc::file_exists)
        return Placed::NameTaken;
    // Hard links are not to be had here (FAT, some network shares): look, then rename. An entry
    // that takes the name between the look and the rename is replaced.
    if (sfs::symlink_status(to, ec).type() != sfs::file_type::not_found) {
        if (ec) {
            error = systemError("cannot name the copy", ec);
            return Placed::Failed;
        }
        return Placed::NameTaken;
    }
    sfs::rename(from, to, ec);
    if (ec) {
        error = systemError("cannot name the copy", ec);
        return Placed::Failed;
    }
    impl.temporary.clear();
    return Placed::Done;
}

bool PendingCopy::placeReplacing(const char *target, Error &error) {
    Impl &impl = *impl_;
    std::error_code ec;
    sfs::rename(impl.destination / pathOf(impl.temporary), impl.destination / pathOf(target), ec);
    if (ec) {
        error = systemError("cannot replace the existing file", ec);
        impl.discard();
        return false;
    }
    impl.temporary.clear();
    return true;
}

bool PendingCopy::prepare(const Folder &, const char *, const Folder &, double, std::int64_t) {
    // Copying ahead needs unnamed temporaries (see Folder::canHoldUnnamedCopies).
    return false;
}

const FileInfo &PendingCopy::source() const {
    static const FileInfo none;
    return impl_ ? impl_->source : none;
}

} // namespace quolbex::fs
