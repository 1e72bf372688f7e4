// The file-system rules, written once over a back end's system calls: what a listing keeps, how
// a copy is written (temporary, data, times and permissions, placement) and checked, and what a
// failure says.

#include "engine/fs/file_system.h"

#include "engine/verify/read_back.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace quolbex::fs {

namespace {

constexpr std::int64_t kChunk = 8 << 20;   // bytes per kernel copy call
constexpr std::size_t kBuffer = 256 << 10; // bytes per read and write through memory
// Copies up to this size have their space set aside before they are written (copyFrom); a
// larger one starts its own writing every kChunk bytes.
constexpr std::int64_t kReservedUpTo = kChunk;
// A copy through memory keeps up to this many bytes of its source asked of the device ahead of
// its reads, asking again once less than kReadAhead - kReadAheadStep are: otherwise a card is
// left without a request between one file and the next, and at the start of a file, where the
// system's own read-ahead starts small. The next file is started within the same bound. Asked
// kReadAheadPiece bytes a call: Linux reads no more of one call than the device's read-ahead
// (128 KiB unless set otherwise) or its largest request. The figures: bench/HISTORY.md, "A card
// read without gaps".
constexpr std::int64_t kReadAhead = 8 << 20;
constexpr std::int64_t kReadAheadStep = 1 << 20;
constexpr std::int64_t kReadAheadPiece = 128 << 10;
constexpr std::size_t kCompareBlock = 128 << 10; // bytes per read when comparing contents
constexpr int kTemporaryAttempts = 100;          // names tried before creating a temporary fails
constexpr std::uint32_t kPermissionBits = 07777;
constexpr std::uint32_t kSetId = 06000; // set-user-id and set-group-id
constexpr std::uint32_t kWriteBits = 0222;

// Calls `call` again while the system says it was interrupted before it did anything.
template <typename Call> std::error_code retrying(Call call) {
    std::error_code ec;
    do
        ec = call();
    while (ec == std::errc::interrupted);
    return ec;
}

// Reads exactly `count` bytes of `file` at `offset` into `buffer`; false when they cannot be
// read (a failure, or the file ends before).
bool readExactly(Backend &system, Handle file, std::int64_t offset, char *buffer,
                 std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        std::size_t got = 0;
        if (retrying([&] {
                return system.readAt(file, offset + static_cast<std::int64_t>(done), buffer + done,
                                     count - done, got);
            }) ||
            got == 0)
            return false;
        done += got;
    }
    return true;
}

std::atomic<unsigned> temporaryCounter{0};

// A temporary is named ".quolbex-PID-N.tmp": the process that made it, and its count there.
// Windows' back end names its unnamed copies ".quolbex-PID-uN.tmp", which a power cut can leave
// too (the deletion mark lives in memory only).
constexpr std::string_view kTemporaryPrefix = ".quolbex-";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string newTemporaryName() {
    return temporaryNamePrefix(backend().processId()) +
           std::to_string(temporaryCounter.fetch_add(1)) + std::string(kTemporarySuffix);
}

bool isDecimal(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process that made the temporary `name`; false when `name` is not a temporary's name.
bool temporaryOwner(std::string_view name, unsigned long &owner) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
        return false;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || !isDecimal(name.substr(0, dash)))
        return false;
    std::string_view count = name.substr(dash + 1);
    if (count.starts_with('u'))
        count.remove_prefix(1);
    if (!isDecimal(count))
        return false;
    const auto parsed = std::from_chars(name.data(), name.data() + dash, owner);
    return parsed.ec == std::errc() && parsed.ptr == name.data() + dash;
}

// Whether a failure to set a copy's times or permission bits says that the file system cannot
// hold them (FAT through FUSE has no such calls; FAT refuses permission bits it cannot express),
// rather than that something failed: the copy is kept then, without them.
bool cannotHoldMetadata(const std::error_code &code) {
    return isNotSupported(code) || code == std::errc::operation_not_permitted;
}

// What a copy lost of its source's metadata, from what it holds after they were set. FAT keeps
// modification times to two seconds, so a nearer time counts as kept.
MetadataLoss lossOf(const Status &source, std::uint32_t permissions, const Status &kept) {
    constexpr FileTime kTimeGranularity = 2'000'000'000; // nanoseconds
    const FileTime drift = kept.modified - source.modified;
    return MetadataLoss{drift >= kTimeGranularity || drift <= -kTimeGranularity,
                        (kept.permissions & kPermissionBits) != permissions};
}

// What the engine keeps of a regular file's status.
FileInfo infoOf(const Status &status) {
    return FileInfo{status.size, status.id, (status.permissions & kWriteBits) == 0, status.changed,
                    status.modified};
}

char *copyBuffer() {
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer = std::make_unique<char[]>(kBuffer);
    return buffer.get();
}

// A file opened for reading, closed when it goes away.
class ReadHandle {
public:
    ReadHandle() = default;
    ~ReadHandle() {
        if (handle.isOpen())
            (void)backend().closeFile(handle);
    }
    ReadHandle(const ReadHandle &) = delete;
    ReadHandle &operator=(const ReadHandle &) = delete;
    Handle handle;
};

// Writes all of `size` bytes from `data` to `out` at `offset`, going on after short writes.
std::error_code writeAll(Handle out, const char *data, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        std::size_t put = 0;
        if (const auto ec =
                retrying([&] { return backend().writeAt(out, offset, data, size, put); }))
            return ec;
        if (put == 0)
            return std::make_error_code(std::errc::io_error);
        data += put;
        size -= put;
        offset += static_cast<std::int64_t>(put);
    }
    return {};
}

// The two ends of one copy, as types of their own, so that they cannot change places.
struct CopySource {
    Handle handle;
    const std::string &path;
};
struct CopyTarget {
    Handle handle;
    const std::string &path;
};

// Moves the bytes of one copy: by the system where it can, otherwise through memory.
class DataCopy {
public:
    // `trySystem` false: the system's copy is known not to serve these two files.
    DataCopy(CopySource source, CopyTarget target, const CopyProgress &progress, bool trySystem)
        : in_(source.handle), out_(target.handle), sourcePath_(source.path),
          targetPath_(target.path), progress_(progress), useSystem_(trySystem) {}

    // Told once the whole source is asked of its device, with the read-ahead it leaves free.
    void startNextWith(const StartNextRead *next) { next_ = next; }

    // Copies the source's content as `status` gave it when opened: its stretches of data alone
    // where the system tells them apart from holes. Fails when the source grew meanwhile, and
    // with `lookAfter` when a look after the reads finds it changed.
    Outcome whole(const Status &status, bool lookAfter);

    // Hashes the bytes as they are copied into `hash`; they then go through memory.
    void hashInto(ContentHasher *hash) {
        hash_ = hash;
        useSystem_ = false;
    }

    // Copies the bytes [offset, end) of the source to the same place in the copy, or as many of
    // them as the source still holds.
    Outcome range(std::int64_t offset, std::int64_t end) {
        while (offset < end) {
            const std::int64_t want = std::min(kChunk, end - offset);
            std::size_t n = 0;
            if (useSystem_) {
                const auto ec = retrying([&] {
                    return backend().copyAt(in_, out_, offset, static_cast<std::size_t>(want), n);
                });
                if (ec && !systemMoved_ && isNotSupported(ec)) {
                    useSystem_ = false;
                    refusedAcrossFileSystems = ec == std::errc::cross_device_link;
                    continue;
                }
                if (ec)
                    return systemCopyError(offset, ec);
                if (n > 0)
                    systemMoved_ = true;
            } else {
                const auto size = static_cast<std::size_t>(
                    std::min<std::int64_t>(want, static_cast<std::int64_t>(kBuffer)));
                readAhead(offset);
                char *buffer = copyBuffer();
                if (const auto ec =
                        retrying([&] { return backend().readAt(in_, offset, buffer, size, n); }))
                    return Error{Operation::Read, sourcePath_, ec};
                if (n > 0) {
                    if (hash_)
                        hash_->update(buffer, n);
                    if (const auto ec = writeAll(out_, buffer, n, offset))
                        return Error{Operation::Write, targetPath_, ec};
                }
            }
            if (n == 0) {
                // The end of the source, early: it holds fewer bytes than it said.
                endedAt = offset;
                break;
            }
            offset += static_cast<std::int64_t>(n);
            written += static_cast<std::int64_t>(n);
            if (written - flushStarted_ >= kChunk) {
                // A large file's data goes to the disk while the rest of it is copied.
                backend().startFlushingFile(out_);
                flushStarted_ = written;
            }
            if (progress_ && !progress_(written))
                return Outcome::stopped();
        }
        return {};
    }

    std::int64_t written = 0;
    std::int64_t endedAt = -1; // where the source ended before the end it was asked for
    // The system refused to copy between the two files' file systems (and so will for any two).
    bool refusedAcrossFileSystems = false;

    std::int64_t sourceSize = 0; // as the source said when it was opened

private:
    std::int64_t flushStarted_ = 0; // `written` when the disk was last asked to start writing
    std::int64_t askedTo_ = 0;      // the source is asked of its device up to here
    const StartNextRead *next_ = nullptr;
    bool nextStarted_ = false;

    // Before a read through memory at `offset`: keeps the source's next kReadAhead bytes asked
    // of the device (one read takes a source of up to kBuffer bytes whole, as the system's own
    // read-ahead does), and once all of it is asked and at most half the read-ahead waits to be
    // read, hands the rest of the read-ahead to the next file.
    void readAhead(std::int64_t offset) {
        if (sourceSize <= static_cast<std::int64_t>(kBuffer))
            return;
        if (askedTo_ < sourceSize && askedTo_ - offset <= kReadAhead - kReadAheadStep) {
            const std::int64_t to = std::min(sourceSize, offset + kReadAhead);
            for (std::int64_t from = std::max(askedTo_, offset); from < to; from += kReadAheadPiece)
                backend().prefetchRange(in_, from, std::min(kReadAheadPiece, to - from));
            askedTo_ = to;
        }
        const std::int64_t unread = sourceSize - offset;
        if (askedTo_ >= sourceSize && unread <= kReadAhead / 2 && next_ && *next_ &&
            !std::exchange(nextStarted_, true))
            (*next_)(kReadAhead - unread);
    }

    // A failed system copy does not say which side failed: the source is asked.
    Error systemCopyError(std::int64_t offset, const std::error_code &ec) {
        char probe;
        std::size_t got = 0;
        if (const auto readError =
                retrying([&] { return backend().readAt(in_, offset, &probe, 1, got); }))
            return Error{Operation::Read, sourcePath_, readError};
        return Error{Operation::Write, targetPath_, ec};
    }

    Handle in_;
    Handle out_;
    const std::string &sourcePath_;
    const std::string &targetPath_;
    const CopyProgress &progress_;
    bool useSystem_ = true; // until the system's copy turns out not to serve these two files
    ContentHasher *hash_ = nullptr; // hashes the bytes copied, when set
    bool systemMoved_ = false;      // the system's copy moved a byte: too late to change the way
};

} // namespace

std::string temporaryNamePrefix(unsigned long processId) {
    return std::string(kTemporaryPrefix) + std::to_string(processId) + "-";
}

// ---- backend selection and errors -----------------------------------------------------------

namespace {
std::atomic<Backend *> currentWrapper{nullptr};
} // namespace

Backend &backend() {
    Backend *wrapper = currentWrapper.load(std::memory_order_acquire);
    return wrapper ? *wrapper : systemBackend();
}

void useBackend(Backend *wrapper) {
    currentWrapper.store(wrapper, std::memory_order_release);
}

namespace {
class FolderMovedCategory final : public std::error_category {
public:
    const char *name() const noexcept override { return "quolbex.folder"; }
    std::string message(int) const override { return "the folder is no longer at its path"; }
};
} // namespace

std::error_code folderMovedError() {
    static const FolderMovedCategory category;
    return {1, category};
}

bool isNotSupported(const std::error_code &code) {
    return code == std::errc::function_not_supported || code == std::errc::not_supported ||
           code == std::errc::operation_not_supported || code == std::errc::cross_device_link;
}

// ---- the listing rule -----------------------------------------------------------------------

EntryKind windowsEntryKind(std::uint32_t attributes, std::uint32_t reparseTag) {
    // Windows' documented values.
    constexpr std::uint32_t kDirectory = 0x10;
    constexpr std::uint32_t kDevice = 0x40;
    constexpr std::uint32_t kReparsePoint = 0x400;
    constexpr std::uint32_t kNameSurrogate = 0x20000000; // the tag's bit for "another name"
    if ((attributes & kReparsePoint) != 0 && (reparseTag & kNameSurrogate) != 0)
        return EntryKind::Link;
    if ((attributes & kDirectory) != 0)
        return EntryKind::Folder;
    if ((attributes & kDevice) != 0)
        return EntryKind::Other;
    return EntryKind::Regular;
}

FileId windowsFileId(std::uint64_t volume, const std::uint8_t (&id)[16]) {
    // The id's bytes are in the order of a little-endian number.
    const auto half = [&](int from) {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | id[from + i];
        return value;
    };
    return FileId{volume, half(0), half(8)};
}

EntryRole roleOf(const RawEntry &entry, const std::function<EntryKind(bool followLinks)> &kindOf) {
    if (entry.hiddenAttribute || isHiddenName(entry.name))
        return EntryRole::Skipped;
    EntryKind kind = entry.kind;
    if (kind == EntryKind::Unknown)
        kind = kindOf(false);
    switch (kind) {
    case EntryKind::Regular:
    case EntryKind::Unknown: // could not be looked at: its failure is met and reported later
        return EntryRole::File;
    case EntryKind::Folder:
        return EntryRole::Folder;
    case EntryKind::Link: {
        const EntryKind target = kindOf(true);
        return target == EntryKind::Regular || target == EntryKind::Missing ||
                       target == EntryKind::Unknown
                   ? EntryRole::File
                   : EntryRole::Skipped;
    }
    default:
        return EntryRole::Skipped;
    }
}

std::size_t nameLength(std::string_view name) {
#ifdef _WIN32
    std::size_t units = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            ++units; // a character begins
        if (byte >= 0xF0)
            ++units; // beyond U+FFFF: a surrogate pair
    }
    return units;
#else
    return name.size();
#endif
}

MinimumSize::MinimumSize(double minimum) {
    constexpr double kBeyondAnySize = 9223372036854775808.0; // 2^63
    if (!(minimum > 0))
        bytes_ = 0;
    else if (minimum >= kBeyondAnySize)
        bytes_ = std::uint64_t{1} << 63;
    else
        bytes_ = static_cast<std::uint64_t>(std::ceil(minimum));
}

// ---- Folder ---------------------------------------------------------------------------------

Folder::~Folder() {
    close();
}

Folder::Folder(Folder &&other) noexcept
    : handle_(std::exchange(other.handle_, Handle{})), id_(other.id_),
      path_(std::move(other.path_)), listed_(std::exchange(other.listed_, false)),
      noSystemCopyFrom_(other.noSystemCopyFrom_.exchange(0, std::memory_order_relaxed)),
      lockWaiter_(std::exchange(other.lockWaiter_, nullptr)) {}

Folder &Folder::operator=(Folder &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, Handle{});
        id_ = other.id_;
        path_ = std::move(other.path_);
        listed_ = std::exchange(other.listed_, false);
        noSystemCopyFrom_.store(other.noSystemCopyFrom_.exchange(0, std::memory_order_relaxed),
                                std::memory_order_relaxed);
        lockWaiter_ = std::exchange(other.lockWaiter_, nullptr);
    }
    return *this;
}

bool Folder::refusesSystemCopyFrom(std::uint64_t device) const {
    return noSystemCopyFrom_.load(std::memory_order_relaxed) == device + 1;
}

void Folder::refuseSystemCopyFrom(std::uint64_t device) const {
    noSystemCopyFrom_.store(device + 1, std::memory_order_relaxed);
}

void Folder::close() {
    if (handle_.isOpen())
        backend().closeFolder(handle_);
    handle_ = Handle{};
    listed_ = false;
}

std::error_code Folder::listEntries(const std::function<void(const RawEntry &)> &entry) const {
    return backend().listFolder(handle_, std::exchange(listed_, true), entry);
}

Outcome Folder::open(const std::string &path) {
    close();
    path_ = path;
    noSystemCopyFrom_.store(0, std::memory_order_relaxed);
    Handle handle;
    if (const auto ec = backend().openFolder(path, handle, id_))
        return Error{Operation::OpenFolder, path_, ec};
    handle_ = handle;
    return {};
}

Outcome Folder::openChild(const Folder &parent, const char *name) {
    close();
    path_ = parent.pathOf(name);
    Handle handle;
    if (const auto ec = backend().openChildFolder(parent.handle_, name, handle, id_))
        return Error{Operation::OpenFolder, path_, ec};
    handle_ = handle;
    return {};
}

Outcome Folder::reopen(const Folder &parent, const char *name) {
    const FileId was = id_;
    if (Outcome opened = openChild(parent, name); !opened.done())
        return opened;
    if (id_ != was) {
        close();
        id_ = was;
        return Error{Operation::OpenFolder, path_,
                     std::make_error_code(std::errc::no_such_file_or_directory)};
    }
    return {};
}

Outcome Folder::stillAtPath() const {
    Handle handle;
    FileId now;
    const std::error_code ec = backend().openFolder(path_, handle, now);
    if (!ec)
        backend().closeFolder(handle);
    // A path that leads nowhere now tells a move as well as one that leads elsewhere; one that
    // cannot be looked at (a device that stopped answering) tells nothing.
    const bool moved = ec ? ec == std::errc::no_such_file_or_directory ||
                                ec == std::errc::not_a_directory || ec == folderMovedError()
                          : now != id_;
    if (moved)
        return Error{Operation::FolderReplaced, path_, {}};
    return {};
}

Outcome Folder::duplicate(Folder &copy) const {
    copy.close();
    copy.path_ = path_;
    copy.id_ = id_;
    Handle handle;
    if (const auto ec = backend().duplicateFolder(handle_, handle))
        return Error{Operation::OpenFolder, path_, ec};
    copy.handle_ = handle;
    return {};
}

std::size_t Folder::maxNameLength() const {
    return backend().maxNameLength(handle_);
}

Outcome Folder::list(FolderListing &out) const {
    out.clear();
    Backend &system = backend();
    const auto ec = listEntries([&](const RawEntry &entry) {
        const auto kindOf = [&](bool followLinks) {
            Status status;
            const auto looked = system.entryStatus(handle_, entry.name, followLinks, status);
            if (!looked)
                return status.kind;
            return looked == std::errc::no_such_file_or_directory ? EntryKind::Missing
                                                                  : EntryKind::Unknown;
        };
        switch (roleOf(entry, kindOf)) {
        case EntryRole::File:
            out.addFile(entry.name);
            break;
        case EntryRole::Folder:
            out.addFolder(entry.name);
            break;
        case EntryRole::Skipped:
            break;
        }
    });
    if (ec) {
        out.clear();
        return Error{Operation::ListFolder, path_, ec};
    }
    out.sort();
    return {};
}

Outcome Folder::fileInfo(const char *name, FileInfo &info) const {
    Status status;
    if (const auto ec = backend().entryStatus(handle_, name, true, status))
        return Error{Operation::ReadSize, pathOf(name), ec};
    if (status.kind != EntryKind::Regular)
        return Error{Operation::NotRegular, pathOf(name), {}};
    info = infoOf(status);
    return {};
}

bool Folder::entryStatus(const char *name, EntryStatus &status) const {
    Status system;
    if (backend().entryStatus(handle_, name, false, system))
        return false;
    status.id = system.id;
    status.kind = system.kind;
    // Beyond its bits only where they allow writing: another owner, an access list.
    status.readOnly =
        system.kind == EntryKind::Regular &&
        ((system.permissions & kWriteBits) == 0 || backend().writeRefused(handle_, name));
    return true;
}

Folder::Comparison Folder::compareContent(const char *name, const Folder &source,
                                          const char *sourceName, std::int64_t size,
                                          const std::function<bool(std::int64_t)> &progress,
                                          std::optional<ContentHash> *nameHash) const {
    constexpr auto Different = Comparison::Different;
    if (nameHash != nullptr)
        nameHash->reset();
    Backend &system = backend();
    ReadHandle mine;
    ReadHandle theirs;
    Status a;
    Status b;
    if (system.openForReading(handle_, name, false, mine.handle, a) ||
        system.openForReading(source.handle_, sourceName, true, theirs.handle, b) ||
        a.kind != EntryKind::Regular || b.kind != EntryKind::Regular || a.size != size ||
        b.size != size)
        return Different;
    std::optional<ContentHasher> hasher;
    if (nameHash != nullptr)
        hasher.emplace();
    auto left = std::make_unique<char[]>(kCompareBlock);
    auto right = std::make_unique<char[]>(kCompareBlock);
    std::int64_t offset = 0;
    // Whether the bytes so far are equal; once they are not, only a hash still reads `name`.
    bool equal = true;
    for (;;) {
        std::size_t n = 0;
        if (retrying(
                [&] { return system.readAt(mine.handle, offset, left.get(), kCompareBlock, n); }))
            return Different;
        if (n == 0) {
            if (hasher && offset == size)
                *nameHash = hasher->digest();
            if (!equal)
                return Different;
            // Both at their end only if the other has nothing more either.
            char probe;
            std::size_t got = 0;
            const auto ec =
                retrying([&] { return system.readAt(theirs.handle, offset, &probe, 1, got); });
            return !ec && got == 0 ? Comparison::Same : Different;
        }
        if (hasher)
            hasher->update(left.get(), n);
        if (equal)
            equal = readExactly(system, theirs.handle, offset, right.get(), n) &&
                    std::memcmp(left.get(), right.get(), n) == 0;
        if (!equal && !hasher)
            return Different;
        offset += static_cast<std::int64_t>(n);
        if (progress && !progress(offset))
            return Comparison::Stopped;
    }
}

std::optional<ContentHash>
Folder::contentHash(const char *name, bool followLinks, std::int64_t size,
                    const std::function<bool(std::int64_t)> &progress) const {
    Backend &system = backend();
    ReadHandle file;
    Status status;
    if (system.openForReading(handle_, name, followLinks, file.handle, status) ||
        status.kind != EntryKind::Regular || status.size != size)
        return std::nullopt;
    ContentHasher hasher;
    auto buffer = std::make_unique<char[]>(kCompareBlock);
    std::int64_t offset = 0;
    for (;;) {
        std::size_t n = 0;
        if (retrying(
                [&] { return system.readAt(file.handle, offset, buffer.get(), kCompareBlock, n); }))
            return std::nullopt;
        if (n == 0)
            return offset == size ? std::optional(hasher.digest()) : std::nullopt;
        hasher.update(buffer.get(), n);
        offset += static_cast<std::int64_t>(n);
        if (progress && !progress(offset))
            return std::nullopt;
    }
}

std::optional<std::uint64_t> Folder::fingerprint(const char *name, bool followLinks,
                                                 std::int64_t size) const {
    Backend &system = backend();
    ReadHandle file;
    Status status;
    if (system.openForReading(handle_, name, followLinks, file.handle, status) ||
        status.kind != EntryKind::Regular || status.size != size || size < 0)
        return std::nullopt;
    const auto block = static_cast<std::int64_t>(kFingerprintBlock);
    const std::int64_t firstBytes = std::min(size, block);
    const std::int64_t lastBytes = std::min(size - firstBytes, block);
    std::string bytes(static_cast<std::size_t>(firstBytes + lastBytes), '\0');
    // The first block, then the last one where the file is longer than one block.
    const auto readFully = [&](std::int64_t offset, std::size_t at, std::size_t count) {
        while (count > 0) {
            std::size_t got = 0;
            if (retrying([&] {
                    return system.readAt(file.handle, offset, bytes.data() + at, count, got);
                }) ||
                got == 0)
                return false;
            offset += static_cast<std::int64_t>(got);
            at += got;
            count -= got;
        }
        return true;
    };
    if (!readFully(0, 0, static_cast<std::size_t>(firstBytes)) ||
        !readFully(size - lastBytes, static_cast<std::size_t>(firstBytes),
                   static_cast<std::size_t>(lastBytes)))
        return std::nullopt;
    const std::uint64_t hash = std::hash<std::string_view>{}(bytes);
    return hash ^ (static_cast<std::uint64_t>(size) * 0x9E3779B97F4A7C15ull);
}

Outcome Folder::hashFile(const char *name, bool followLinks, ContentHash &hash,
                         bool &fromDevice) const {
    ReadHandle file;
    Status status;
    if (const auto ec = backend().openForReading(handle_, name, followLinks, file.handle, status))
        return Error{Operation::OpenForReading, pathOf(name), ec};
    if (status.kind != EntryKind::Regular)
        return Error{Operation::NotRegular, pathOf(name), {}};
    const ReadBack read = readBack(file.handle, true);
    if (read.error)
        return Error{Operation::Read, pathOf(name), read.error};
    hash = read.hash;
    fromDevice = read.fromDevice;
    return {};
}

bool Folder::canHoldUnnamedCopies() const {
    Handle file;
    if (backend().createUnnamed(handle_, file))
        return false;
    (void)backend().closeFile(file);
    return true;
}

Outcome Folder::flush() const {
    if (const auto ec = backend().flushFolder(handle_)) {
        noteFlushFailure(ec);
        return Error{Operation::Flush, path_, ec};
    }
    return {};
}

void Folder::noteFlushFailure(const std::error_code &reason) const {
    lastFlushFailure_.store(reason.value());
    flushFailures_.fetch_add(1);
}

std::error_code Folder::flushFailedSince(std::uint64_t failures) const {
    // Asked of the system only once a flush has failed: never on a healthy disk.
    if (flushFailures_.load() == failures || !backend().flushErrorsShared(handle_))
        return {};
    return {lastFlushFailure_.load(), std::generic_category()};
}

void Folder::startReading(const char *name, std::int64_t bytes, MinimumSize minimum,
                          std::int64_t over) const {
    // Looked at before it is opened, as a file is opened only to be copied (PendingCopy::prepare).
    Status status;
    const auto fits = [&] {
        return status.kind == EntryKind::Regular && status.size > over &&
               minimum.admits(status.size);
    };
    ReadHandle in;
    if (bytes <= 0 || backend().entryStatus(handle_, name, true, status) || !fits() ||
        backend().openForReading(handle_, name, true, in.handle, status) || !fits())
        return;
    const std::int64_t end = std::min(bytes, status.size);
    for (std::int64_t from = 0; from < end; from += kReadAheadPiece)
        backend().prefetchRange(in.handle, from, std::min(kReadAheadPiece, end - from));
}

bool Folder::flushCoversFiles() const {
    return backend().folderFlushCoversFiles(handle_);
}

// A temporary is stale when the process that made it looks ended here and no open file holds
// its lock. The process id alone cannot tell: a job in another process-id namespace (a
// container, a sandbox) has a number that means another process here, or none. Its lock can:
// each named temporary is locked for as long as its copy is pending (PendingCopy::holdInUse),
// and that lock is seen from every namespace and is given back when its process ends, however
// it ends. Where the file system keeps no locks, nothing tells a live job's temporary from a
// stale one, and it stays.
void Folder::removeStaleTemporaries() const {
    Backend &system = backend();
    const unsigned long self = system.processId();
    std::vector<std::pair<std::string, unsigned long>> found;
    if (listEntries([&](const RawEntry &entry) {
            unsigned long owner = 0;
            if (entry.kind != EntryKind::Folder && temporaryOwner(entry.name, owner) &&
                owner != self)
                found.emplace_back(entry.name, owner);
        }))
        return;
    std::map<unsigned long, bool> ended; // asked once per process
    for (const auto &[name, owner] : found) {
        auto state = ended.find(owner);
        if (state == ended.end())
            state = ended.emplace(owner, system.processEnded(owner)).first;
        if (!state->second)
            continue;
        ReadHandle probe;
        Status status;
        if (system.openForReading(handle_, name.c_str(), false, probe.handle, status) ||
            status.kind != EntryKind::Regular || system.lockFile(probe.handle, true))
            continue;
        // The name is taken away while the lock is held, and only from the file that was
        // locked: a job that locks its new temporary after this lock was taken finds its name
        // gone and makes another one.
        Status named;
        if (!system.entryStatus(handle_, name.c_str(), false, named) && named.id == status.id)
            (void)system.removeFile(handle_, name.c_str());
    }
}

// ---- PendingCopy ----------------------------------------------------------------------------

PendingCopy::~PendingCopy() {
    discard();
}

void PendingCopy::discard() {
    if (file_.isOpen())
        (void)backend().closeFile(file_);
    file_ = Handle{};
    unnamed_ = false;
    if (!temporary_.empty())
        (void)backend().removeFile(destination_->handle_, temporary_.c_str());
    temporary_.clear();
    releaseLock();
}

void PendingCopy::keepTimesAfterRename(const char *target) {
    // FAT through fusefat gives a renamed file the time of the rename.
    Backend &system = backend();
    Status named;
    if (system.entryStatus(destination_->handle_, target, false, named) ||
        !lossOf(metadata_, metadata_.permissions, named).times)
        return;
    ReadHandle file;
    if (!system.openForReading(destination_->handle_, target, false, file.handle, named))
        (void)system.setMetadata(file.handle, metadata_, metadata_.permissions);
}

void PendingCopy::releaseLock() {
    if (lock_.isOpen())
        (void)backend().closeFile(lock_);
    lock_ = Handle{};
}

std::error_code PendingCopy::holdInUse() {
    Backend &system = backend();
    std::error_code ec = system.lockFile(file_, false);
    if (isNotSupported(ec))
        return {}; // no locks here: no clean-up takes a temporary for stale either
    if (ec)
        return ec;
    if (!temporary_.empty()) {
        // Between its creation and its lock, another process's clean-up may have locked it and
        // taken its name away.
        Status mine;
        Status named;
        if (system.fileStatus(file_, mine) ||
            system.entryStatus(destination_->handle_, temporary_.c_str(), false, named) ||
            named.id != mine.id)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    // The lock stays with this second handle until the copy has its name, however early the
    // temporary itself is closed.
    return system.duplicateFile(file_, lock_);
}

Outcome PendingCopy::createTemporary(bool mayName) {
    Backend &system = backend();
    const Handle folder = destination_->handle_;
    flushFailuresBefore_ = destination_->flushFailures();
    std::error_code ec = system.createUnnamed(folder, file_);
    if (!ec) {
        unnamed_ = true;
        return {};
    }
    if (mayName) {
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            temporary_ = newTemporaryName();
            ec = system.createExclusive(folder, temporary_.c_str(), file_);
            if (ec == std::errc::file_exists)
                continue;
            if (ec)
                break;
            ec = holdInUse();
            if (!ec)
                break;
            const bool takenForStale = ec == std::errc::resource_unavailable_try_again;
            // Its name goes while it is still open (and locked where the lock was taken); the
            // name of one a clean-up took is that clean-up's to remove.
            if (!takenForStale)
                (void)system.removeFile(folder, temporary_.c_str());
            (void)system.closeFile(file_);
            file_ = Handle{};
            if (!takenForStale)
                break;
        }
        if (ec)
            temporary_.clear();
    }
    if (ec) {
        file_ = Handle{};
        return Error{Operation::CreateTemporary, destination_->path(), ec};
    }
    return {};
}

Outcome PendingCopy::closeFile(Operation operation, const std::string &path) {
    const auto ec = backend().closeFile(file_);
    file_ = Handle{};
    if (ec)
        return Error{operation, path, ec};
    return {};
}

Outcome DataCopy::whole(const Status &status, bool lookAfter) {
    sourceSize = status.size;
    // A hashed copy reads every byte, holes as zeros.
    const bool sparse = !hash_ && status.allocated >= 0 && status.allocated < status.size;
    std::int64_t position = 0;
    bool extents = sparse;
    while (extents && position < status.size) {
        // Only the stretches of data are copied; the holes stay holes, as the copy is sized
        // at the end.
        std::int64_t start = 0;
        std::int64_t end = 0;
        if (const auto ec = backend().findData(in_, position, start, end)) {
            if (position == 0 && isNotSupported(ec)) {
                extents = false;
                break;
            }
            return Error{Operation::Read, sourcePath_, ec};
        }
        if (start >= status.size)
            break; // only a hole is left
        written += start - position;
        if (Outcome moved = range(start, end); !moved.done())
            return moved;
        if (endedAt >= 0)
            break; // the copy holds what the reads returned, never padding
        position = end;
    }
    if (extents) {
        const std::int64_t size = endedAt >= 0 ? endedAt : status.size;
        if (const auto ec = backend().setSize(out_, size))
            return Error{Operation::Write, targetPath_, ec};
        written = size;
    } else if (Outcome moved = range(0, status.size); !moved.done()) {
        return moved;
    } else if (endedAt < 0) {
        // Copied up to the size it had when opened: anything beyond means it grew, and a
        // file that grows for ever would never be copied to its end.
        char probe;
        std::size_t got = 0;
        if (const auto ec =
                retrying([&] { return backend().readAt(in_, status.size, &probe, 1, got); }))
            return Error{Operation::Read, sourcePath_, ec};
        if (got > 0)
            return Error{Operation::Changed, sourcePath_, {}};
    }
    // A source written to while it was read gives a copy that is neither its old nor its
    // new content.
    if (!lookAfter)
        return {};
    Status after;
    if (const auto ec = backend().fileStatus(in_, after))
        return Error{Operation::Read, sourcePath_, ec};
    if (after.size != status.size || after.modified != status.modified ||
        after.changed != status.changed)
        return Error{Operation::Changed, sourcePath_, {}};
    return {};
}

Outcome PendingCopy::keepMetadata(const Status &status, const std::string &targetPath) {
    Backend &system = backend();
    // A copy must not become set-user-id or set-group-id.
    const std::uint32_t permissions = status.permissions & kPermissionBits & ~kSetId;
    if (const auto ec = system.setMetadata(file_, status, permissions);
        ec && !cannotHoldMetadata(ec))
        return Error{Operation::SetMetadata, targetPath, ec};
    // A file system may also keep less than it was given and say nothing (exFAT through
    // FUSE keeps no permission bits): what the copy holds now tells.
    Status kept;
    if (const auto ec = system.fileStatus(file_, kept))
        return Error{Operation::SetMetadata, targetPath, ec};
    loss_ = lossOf(status, permissions, kept);
    metadata_ = status;
    metadata_.permissions = permissions;
    // The copy stays open until its data is known to be on the disk (flushData() or
    // checkWritten()): a failed write is told to the files open at the time. A named
    // temporary is closed then, before it takes its name, so that a failing close is never
    // noticed after the copy is in place.
    return {};
}

Outcome PendingCopy::copyFrom(Handle in, const Status &status, const std::string &sourcePath,
                              bool mayName, bool placeTogether, bool lookAfter,
                              const CopyProgress &progress, std::int64_t &copied,
                              const StartNextRead *next) {
    if (Outcome created = createTemporary(mayName); !created.done())
        return created;
    const std::string targetPath =
        unnamed_ ? destination_->path() : destination_->pathOf(temporary_);
    // A small copy left to its batch's flush has its space set aside first, so that the file
    // system places it at once and exactly, beside the copies before it, and the flush writes
    // many copies in one request: on ext4 an open file is otherwise given more room than it
    // holds, and one request a copy goes to the disk (bench/RESULTS.md, "Round 4"). Not for a
    // sparse source: its holes stay holes.
    if (placeTogether && destination_->placeTogether_.load(std::memory_order_relaxed) &&
        status.size > 0 && status.size <= kReservedUpTo && status.allocated >= status.size &&
        !destination_->reservesNoSpace_.load(std::memory_order_relaxed) &&
        !backend().reserveSpace(file_, status.size))
        destination_->reservesNoSpace_.store(true, std::memory_order_relaxed);
    DataCopy data(CopySource{in, sourcePath}, CopyTarget{file_, targetPath}, progress,
                  !destination_->refusesSystemCopyFrom(status.id.device));
    data.startNextWith(next);
    hash_.reset();
    std::unique_ptr<ContentHasher> hash = hashing_ ? std::make_unique<ContentHasher>() : nullptr;
    if (hash)
        data.hashInto(hash.get());
    Outcome outcome = data.whole(status, lookAfter);
    if (outcome.done() && hash)
        hash_ = hash->digest();
    if (outcome.done())
        outcome = keepMetadata(status, targetPath);
    copied = data.written;
    if (data.refusedAcrossFileSystems)
        destination_->refuseSystemCopyFrom(status.id.device);
    if (!outcome.done())
        discard();
    return outcome;
}

Outcome PendingCopy::write(const Folder &source, const char *name, const FileId &expected,
                           const Folder &destination, const CopyProgress &progress,
                           std::int64_t &copied, const StartNextRead &next) {
    destination_ = &destination;
    // A source that changed while it was read is copied once more; if it changes again, it is
    // in use and fails.
    Outcome outcome;
    for (int attempt = 0; attempt < 2; ++attempt) {
        discard();
        copied = 0;
        ReadHandle in;
        Status status;
        if (const auto ec = backend().openForReading(source.handle_, name, true, in.handle, status))
            return Error{Operation::OpenForReading, source.pathOf(name), ec};
        if (status.kind != EntryKind::Regular)
            return Error{Operation::NotRegular, source.pathOf(name), {}};
        if (status.id != expected)
            return Error{Operation::Replaced, source.pathOf(name), {}};
        outcome = copyFrom(in.handle, status, source.pathOf(name), true, true, true, progress,
                           copied, &next);
        if (!outcome.failed() || outcome.error().operation != Operation::Changed)
            break;
    }
    return outcome;
}

bool PendingCopy::prepare(const Folder &source, const char *name, const Folder &destination,
                          MinimumSize minimum, std::int64_t maximum, bool placeTogether) {
    discard();
    destination_ = &destination;
    Status status;
    ReadHandle in;
    if (backend().openForReading(source.handle_, name, true, in.handle, status) ||
        status.kind != EntryKind::Regular || !minimum.admits(status.size) || status.size > maximum)
        return false;
    source_ = infoOf(status);
    // Whoever takes the copy looks at the source later, which tells a change while it was read
    // as well: a look after the reads here would be a second one.
    std::int64_t copied = 0;
    return copyFrom(in.handle, status, std::string(), false, placeTogether, false, CopyProgress(),
                    copied)
        .done();
}

void PendingCopy::startWriting() {
    if (file_.isOpen())
        backend().startFlushingFile(file_);
}

void PendingCopy::startReadBack() {
    if (!readBack_ || !file_.isOpen())
        return;
    Backend &system = backend();
    if (system.dropCachedData(file_))
        return; // read back as it is, later
    system.prefetchData(file_);
    readBackStarted_ = true;
}

Outcome PendingCopy::flushData() {
    return onTheDisk(false);
}

Outcome PendingCopy::checkWritten() {
    return onTheDisk(true);
}

Outcome PendingCopy::onTheDisk(bool folderFlushed) {
    if (!file_.isOpen())
        return {};
    const std::string path = unnamed_ ? destination_->path() : destination_->pathOf(temporary_);
    Backend &system = backend();
    std::error_code ec = folderFlushed ? system.checkFileWritten(file_) : system.flushFile(file_);
    if (ec)
        destination_->noteFlushFailure(ec);
    else if (!folderFlushed)
        // A flush that failed since this copy was begun may have been told of its data.
        ec = destination_->flushFailedSince(flushFailuresBefore_);
    if (ec)
        return Error{Operation::Flush, path, ec};
    if (readBack_) {
        // Its data is on the disk now: what the device gives back must be what was read from
        // the source.
        const ReadBack read = readBack(file_, !readBackStarted_);
        if (read.error)
            return Error{Operation::Read, path, read.error};
        if (!hash_ || read.hash != *hash_)
            return Error{Operation::ReadBackDiffers, path, {}};
    }
    if (!unnamed_)
        return closeFile(Operation::Write, path);
    return {};
}

PendingCopy::Placed PendingCopy::placeNew(const char *target, Error &error) {
    Backend &system = backend();
    const Handle folder = destination_->handle_;
    if (unnamed_) {
        if (const auto ec = system.nameUnnamed(file_, folder, target)) {
            if (ec == std::errc::file_exists)
                return Placed::NameTaken;
            error = Error{Operation::NameCopy, destination_->pathOf(target), ec};
            return Placed::Failed;
        }
        unnamed_ = false;
        if (Outcome closed = closeFile(Operation::Write, destination_->pathOf(target));
            !closed.done()) {
            // Its data may not all have reached the system: the name is taken away again.
            (void)system.removeFile(folder, target);
            error = closed.error();
            return Placed::Failed;
        }
        return Placed::Done;
    }
    std::error_code ec = system.renameNoReplace(folder, temporary_.c_str(), target);
    if (!ec) {
        temporary_.clear();
        releaseLock();
        return Placed::Done;
    }
    if (isNotSupported(ec)) {
        // A hard link fails on a taken name just the same; the temporary's name goes after it.
        ec = system.hardLink(folder, temporary_.c_str(), target);
        if (!ec) {
            discard();
            return Placed::Done;
        }
    }
    if (isNotSupported(ec)) {
        ec = renameWhereFree(target);
        if (!ec)
            return Placed::Done;
    }
    if (ec == std::errc::file_exists)
        return Placed::NameTaken;
    error = Error{Operation::NameCopy, destination_->pathOf(target), ec};
    return Placed::Failed;
}

std::error_code PendingCopy::lockDestination(Handle &folderLock) {
    // Another job holds it for a look and a rename, which take milliseconds, unless that job
    // is held up itself (suspended, or its disk stalls): the wait is said, and may be ended.
    constexpr auto kLockPoll = std::chrono::milliseconds(10);
    LockWaiter *waiter = destination_->lockWaiter();
    bool waited = false;
    std::error_code locked;
    for (;;) {
        locked = backend().lockFolder(destination_->handle_, folderLock);
        if (locked != std::errc::resource_unavailable_try_again)
            break;
        if (!waited && waiter)
            waiter->waitStarted();
        waited = true;
        if (waiter && !waiter->keepWaiting()) {
            locked = std::make_error_code(std::errc::operation_canceled);
            break;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    if (waited && waiter)
        waiter->waitEnded();
    return locked;
}

std::error_code PendingCopy::renameWhereFree(const char *target) {
    // No hard links either (FAT and exFAT through FUSE, some network shares): look, then
    // rename, holding the folder's lock, which every job of this program takes there for the
    // same two steps, so that no other job's copy takes the name between them. A program that
    // keeps no such lock could still put a file there in between.
    Backend &system = backend();
    const Handle folder = destination_->handle_;
    Handle folderLock;
    const auto locked = lockDestination(folderLock);
    if (locked && !isNotSupported(locked))
        return locked;
    Status status;
    std::error_code ec = system.entryStatus(folder, target, false, status);
    if (!ec)
        ec = std::make_error_code(std::errc::file_exists);
    else if (ec == std::errc::no_such_file_or_directory)
        ec = system.renameReplacing(folder, temporary_.c_str(), target);
    if (folderLock.isOpen())
        system.closeFolder(folderLock);
    if (ec)
        return ec;
    temporary_.clear();
    releaseLock();
    keepTimesAfterRename(target);
    return {};
}

Outcome PendingCopy::nameUnnamedAsTemporary() {
    Backend &system = backend();
    // Locked before it has a name, so that no clean-up ever finds it unlocked.
    std::error_code ec = holdInUse();
    if (ec)
        return Error{Operation::NameCopy, destination_->path(), ec};
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        temporary_ = newTemporaryName();
        ec = system.nameUnnamed(file_, destination_->handle_, temporary_.c_str());
        if (ec != std::errc::file_exists)
            break;
    }
    if (ec) {
        temporary_.clear();
        return Error{Operation::NameCopy, destination_->path(), ec};
    }
    unnamed_ = false;
    return closeFile(Operation::Write, destination_->pathOf(temporary_));
}

Outcome PendingCopy::placeReplacing(const char *target) {
    if (unnamed_) {
        Error error;
        switch (placeNew(target, error)) {
        case Placed::Done:
            return {};
        case Placed::Failed:
            return error;
        case Placed::NameTaken:
            break;
        }
        // The name is taken: the copy gets a hidden name first, then is renamed over the target.
        if (Outcome named = nameUnnamedAsTemporary(); !named.done()) {
            discard();
            return named;
        }
    }
    if (const auto ec =
            backend().renameReplacing(destination_->handle_, temporary_.c_str(), target)) {
        discard();
        return Error{Operation::ReplaceExisting, destination_->pathOf(target), ec};
    }
    temporary_.clear();
    releaseLock();
    keepTimesAfterRename(target);
    return {};
}

} // namespace quolbex::fs
