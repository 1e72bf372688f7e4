// Windows back end: wide-character Win32 calls on "\\?\" paths, so that no path is cut at 260
// characters and no name is read as a device (con.jpg) or losing its trailing dot or space.
//
// - A folder is a handle and its resolved path; its entries are reached by that path and a name.
//   Listings read the folder's handle (GetFileInformationByHandleEx), which also gives each
//   entry's attributes: entries with the hidden or system attribute are skipped like "." names.
// - Identity is the volume's serial number and the file's id (the 128-bit one where the file
//   system gives it: ReFS's 64-bit index is not unique), never the spelling, so that a
//   folder spelled in other case, through a share or a drive letter of its own is still itself.
// - A reparse point that stands for another name (a symbolic link, a junction) is a link: folders
//   behind one are not walked. Other reparse points (cloud files' folders, deduplicated files)
//   are the folders and files they hold.
// - Copies are written unnamed: a hidden file created new and marked for deletion at once, so
//   that it vanishes with its handle however the program ends; naming it takes the mark away and
//   renames it through its handle, refusing a taken name.
// - Each copy is flushed to the disk (FlushFileBuffers) before it gets its name. Flushing a whole
//   volume needs an administrator, so the job's final flush has nothing left to do: every name
//   the job gave is a file whose data and times were on the disk first. What the file system
//   keeps in its journal for the name itself reaches the disk within seconds.
// - Names are UTF-16 and may hold unpaired surrogates, which UTF-8 cannot; the engine gets such a
//   name as WTF-8 (the same encoding applied to a lone surrogate), so that every listed name
//   can be handed back.

#include "engine/fs/fs_backend.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <winioctl.h>

namespace quolbex::fs {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kListBuffer = 64 << 10;
constexpr DWORD kLargestTransfer = 1u << 30; // bytes per ReadFile or WriteFile at most
constexpr int kUnnamedAttempts = 100;
// FILETIME counts 100 ns from 1601-01-01; FileTime counts nanoseconds from 1970-01-01.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;

std::error_code lastError() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

std::error_code windowsError(DWORD code) {
    return {static_cast<int>(code), std::system_category()};
}

// ---- text ------------------------------------------------------------------------------------

void appendUtf8(std::string &out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The WTF-8 form of `length` UTF-16 units.
std::string narrow(const wchar_t *text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length) {
            const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

// The UTF-16 form of WTF-8 (UTF-8 included); false for bytes that are not.
bool widen(std::string_view text, std::wstring &out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            extra = 1;
            c = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            extra = 2;
            c = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            extra = 3;
            c = lead & 0x07u;
        } else {
            return false;
        }
        if (extra > 0 && i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3Fu);
        }
        // Shortest forms only, and nothing beyond Unicode.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
        i += extra + 1;
    }
    return true;
}

// ---- paths -----------------------------------------------------------------------------------

bool startsWith(const std::wstring &text, const wchar_t *prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The absolute "\\?\" form of a path as a user writes it: relative, with "/" or "..", on a drive
// or a share.
std::error_code longPath(const std::wstring &path, std::wstring &out) {
    if (startsWith(path, L"\\\\?\\")) {
        out = path;
        return {};
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return lastError();
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (startsWith(full, L"\\\\.\\"))
        out = full; // a device: as it stands
    else if (startsWith(full, L"\\\\"))
        out = L"\\\\?\\UNC\\" + full.substr(2);
    else
        out = L"\\\\?\\" + full;
    return {};
}

// ---- records behind the handles --------------------------------------------------------------

struct FolderRecord {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path; // "\\?\" form, without a closing separator unless it is a drive's root
};

struct FileRecord {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool dirty = false;    // written since it was last flushed
    bool unnamed = false;  // to be marked for deletion: it has no name the job may use
    bool marked = false;   // the deletion mark is on
    bool readOnly = false; // read-only, with the attribute taken off while the mark is on
};

FolderRecord &folderOf(Handle handle) {
    return *reinterpret_cast<FolderRecord *>(handle.value);
}

FileRecord &fileOf(Handle handle) {
    return *reinterpret_cast<FileRecord *>(handle.value);
}

Handle handleOf(void *record) {
    return Handle{reinterpret_cast<std::intptr_t>(record)};
}

// The path of the entry `name` of `folder`; false when `name` is not WTF-8.
bool childPath(const FolderRecord &folder, const char *name, std::wstring &out) {
    std::wstring wide;
    if (!widen(name, wide))
        return false;
    out = folder.path;
    if (out.empty() || out.back() != L'\\')
        out += L'\\';
    out += wide;
    return true;
}

std::error_code badName() {
    return std::make_error_code(std::errc::illegal_byte_sequence);
}

// ---- what the system says of a file ----------------------------------------------------------

FileTime fileTimeOf(const LARGE_INTEGER &ticks) {
    return (ticks.QuadPart - kTicksFrom1601To1970) * 100;
}

LARGE_INTEGER ticksOf(FileTime time) {
    LARGE_INTEGER ticks;
    ticks.QuadPart = time / 100 + kTicksFrom1601To1970;
    return ticks;
}

// The tag of the reparse point the handle is open on. One that cannot be read counts as every
// kind of tag at once, a link included: what is behind it is not walked.
DWORD reparseTagOf(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tagInfo{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagInfo, sizeof tagInfo))
        return ~DWORD{0};
    return tagInfo.ReparseTag;
}

std::uint32_t permissionsOf(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 0777;
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
}

// The identity of the open file: its 128-bit id where the file system gives one (ReFS's 64-bit
// index is not unique), otherwise its 64-bit index.
std::error_code idOf(HANDLE handle, FileId &out) {
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        std::uint8_t bytes[16];
        static_assert(sizeof id.FileId.Identifier == sizeof bytes);
        std::memcpy(bytes, id.FileId.Identifier, sizeof bytes);
        out = windowsFileId(id.VolumeSerialNumber, bytes);
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return lastError();
    out = FileId{info.dwVolumeSerialNumber,
                 (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return {};
}

// The attributes and times of the open file.
std::error_code basicInfoOf(HANDLE handle, FILE_BASIC_INFO &basic) {
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return lastError();
    return {};
}

std::error_code statusOf(HANDLE handle, Status &status) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    FileId id;
    if (const auto ec = basicInfoOf(handle, basic))
        return ec;
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return lastError();
    if (const auto ec = idOf(handle, id))
        return ec;
    const DWORD attributes = basic.FileAttributes;
    const DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? reparseTagOf(handle) : 0;
    status = Status{};
    status.kind = windowsEntryKind(attributes, tag);
    status.id = id;
    status.size = standard.EndOfFile.QuadPart;
    status.permissions = permissionsOf(attributes);
    status.accessed = fileTimeOf(basic.LastAccessTime);
    status.modified = fileTimeOf(basic.LastWriteTime);
    status.changed = basic.ChangeTime.QuadPart != 0 ? fileTimeOf(basic.ChangeTime) : 0;
    return {};
}

// Opens the entry at `path` to look at it, without following a reparse point unless
// `followLinks`. Only its attributes are asked for, which no other program's sharing refuses.
HANDLE openForLooking(const std::wstring &path, bool followLinks) {
    return CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// Makes a folder record of an opened handle; closes the handle on failure.
std::error_code adoptFolder(HANDLE handle, std::wstring path, bool resolve, Handle &folder,
                            FileId &id) {
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    FILE_BASIC_INFO basic{};
    std::error_code ec = basicInfoOf(handle, basic);
    const DWORD attributes = basic.FileAttributes;
    if (!ec && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        ec = std::make_error_code(std::errc::not_a_directory);
    else if (!ec && !resolve && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
             windowsEntryKind(attributes, reparseTagOf(handle)) == EntryKind::Link)
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels); // as O_NOFOLLOW says
    if (!ec)
        ec = idOf(handle, id);
    if (ec) {
        CloseHandle(handle);
        return ec;
    }
    if (resolve) {
        // Where the links led: the path every entry below is reached by.
        std::wstring final(MAX_PATH, L'\0');
        DWORD length =
            GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), 0);
        if (length >= final.size()) {
            final.resize(length);
            length = GetFinalPathNameByHandleW(handle, final.data(),
                                               static_cast<DWORD>(final.size()), 0);
        }
        if (length > 0 && length < final.size() && startsWith(final, L"\\\\?\\")) {
            final.resize(length);
            path = std::move(final);
        }
    }
    // One spelling per folder: no closing separator, except on a drive's root ("\\?\C:\").
    while (path.size() > 7 && path.back() == L'\\')
        path.pop_back();
    auto record = std::make_unique<FolderRecord>();
    record->handle = handle;
    record->path = std::move(path);
    folder = handleOf(record.release());
    return {};
}

std::error_code setDeletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
        return lastError();
    return {};
}

// Sets the attributes of the open file, leaving its times as they are.
std::error_code setAttributes(HANDLE handle, DWORD attributes) {
    FILE_BASIC_INFO basic{}; // zero times: unchanged
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic))
        return lastError();
    return {};
}

// Marks the open file for deletion. Windows refuses the mark on a read-only file: its attribute
// is taken off first, and `readOnly` tells that it was.
std::error_code markForDeletion(HANDLE handle, bool &readOnly) {
    readOnly = false;
    std::error_code ec = setDeletion(handle, true);
    if (ec != windowsError(ERROR_ACCESS_DENIED))
        return ec;
    FILE_BASIC_INFO basic{};
    if (basicInfoOf(handle, basic) || (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0)
        return ec;
    if (setAttributes(handle, basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
        return ec;
    if (const auto again = setDeletion(handle, true)) {
        (void)setAttributes(handle, basic.FileAttributes);
        return again;
    }
    readOnly = true;
    return {};
}

Handle adoptFile(HANDLE handle, bool unnamed = false) {
    auto record = std::make_unique<FileRecord>();
    record->handle = handle;
    record->unnamed = unnamed;
    record->marked = unnamed;
    return handleOf(record.release());
}

// Puts the deletion mark on an unnamed file (again).
std::error_code mark(FileRecord &record) {
    bool readOnly = false;
    if (const auto ec = markForDeletion(record.handle, readOnly))
        return ec;
    record.marked = true;
    record.readOnly = record.readOnly || readOnly;
    return {};
}

// Gives a file whose read-only attribute was taken off for the mark its attribute back; the mark
// stays on.
std::error_code giveBackReadOnly(FileRecord &record) {
    if (!record.readOnly)
        return {};
    FILE_BASIC_INFO basic{};
    if (const auto ec = basicInfoOf(record.handle, basic))
        return ec;
    if (const auto ec =
            setAttributes(record.handle, basic.FileAttributes | FILE_ATTRIBUTE_READONLY))
        return ec;
    record.readOnly = false;
    record.dirty = true; // the attribute reaches the disk before the name
    return {};
}

// Renames the open file to `target`, an "\\?\" path, refusing a taken name.
std::error_code renameOpenFile(HANDLE handle, const std::wstring &target) {
    // The call wants the kernel's own form of the path: "\??\" for "\\?\".
    const std::wstring kernelPath = L"\\??\\" + target.substr(4);
    const std::size_t bytes = kernelPath.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, kernelPath.data(), bytes);
    if (!SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())))
        return lastError();
    return {};
}

std::atomic<unsigned> unnamedCounter{0};

class Win32Backend final : public Backend {
public:
    std::error_code openFolder(const std::string &path, Handle &folder, FileId &id) override {
        std::wstring wide;
        if (!widen(path, wide))
            return badName();
        // Win32 would take a name of spaces alone for the current folder.
        if (wide.find_first_not_of(L' ') == std::wstring::npos)
            return windowsError(ERROR_PATH_NOT_FOUND);
        std::wstring full;
        if (const auto ec = longPath(wide, full))
            return ec;
        const HANDLE handle =
            CreateFileW(full.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        return adoptFolder(handle, std::move(full), true, folder, id);
    }

    std::error_code openChildFolder(Handle parent, const char *name, Handle &folder,
                                    FileId &id) override {
        std::wstring path;
        if (!childPath(folderOf(parent), name, path))
            return badName();
        const HANDLE handle =
            CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return adoptFolder(handle, std::move(path), false, folder, id);
    }

    std::error_code duplicateFolder(Handle folder, Handle &copy) override {
        const FolderRecord &original = folderOf(folder);
        auto record = std::make_unique<FolderRecord>();
        record->path = original.path;
        const HANDLE process = GetCurrentProcess();
        if (!DuplicateHandle(process, original.handle, process, &record->handle, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return lastError();
        copy = handleOf(record.release());
        return {};
    }

    void closeFolder(Handle folder) override {
        std::unique_ptr<FolderRecord> record(&folderOf(folder));
        CloseHandle(record->handle);
    }

    std::error_code listFolder(Handle folder, bool /*readBefore*/,
                               const std::function<void(const RawEntry &)> &entry) override {
        const HANDLE handle = folderOf(folder).handle;
        thread_local std::unique_ptr<unsigned char[]> buffer;
        if (!buffer)
            buffer = std::make_unique<unsigned char[]>(kListBuffer);
        std::string name;
        // The first call starts from the folder's beginning, however often it was listed.
        for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;;
             kind = FileIdBothDirectoryInfo) {
            if (!GetFileInformationByHandleEx(handle, kind, buffer.get(), kListBuffer)) {
                const DWORD code = GetLastError();
                return code == ERROR_NO_MORE_FILES ? std::error_code() : windowsError(code);
            }
            for (std::size_t at = 0;;) {
                const auto *raw =
                    reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(buffer.get() + at);
                const std::size_t units = raw->FileNameLength / sizeof(wchar_t);
                const std::wstring_view wide(raw->FileName, units);
                if (wide != L"." && wide != L"..") {
                    name = narrow(raw->FileName, units);
                    // For a reparse point, EaSize holds its tag.
                    const DWORD tag =
                        (raw->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? raw->EaSize : 0;
                    const bool hidden = (raw->FileAttributes &
                                         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
                    entry(
                        RawEntry{name.c_str(), windowsEntryKind(raw->FileAttributes, tag), hidden});
                }
                if (raw->NextEntryOffset == 0)
                    break;
                at += raw->NextEntryOffset;
            }
        }
    }

    std::error_code entryStatus(Handle folder, const char *name, bool followLinks,
                                Status &status) override {
        std::wstring path;
        if (!childPath(folderOf(folder), name, path))
            return badName();
        const HANDLE handle = openForLooking(path, followLinks);
        if (handle == INVALID_HANDLE_VALUE)
            return lastError();
        const std::error_code ec = statusOf(handle, status);
        CloseHandle(handle);
        return ec;
    }

    bool writeRefused(Handle folder, const char *name) override {
        // An access list is answered for by an attempt to open for writing, which writes nothing.
        std::wstring path;
        if (!childPath(folderOf(folder), name, path))
            return false;
        const HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_DATA, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return GetLastError() == ERROR_ACCESS_DENIED;
        CloseHandle(handle);
        return false;
    }

    std::error_code flushFolder(Handle) override {
        // Each copy was flushed before it was named (see the top of this file); a whole volume
        // could be flushed only by an administrator.
        return {};
    }

    std::size_t maxNameLength(Handle folder) override {
        DWORD length = 0;
        if (!GetVolumeInformationByHandleW(folderOf(folder).handle, nullptr, 0, nullptr, &length,
                                           nullptr, nullptr, 0) ||
            length == 0)
            length = 255;
        return length;
    }

    std::error_code openForReading(Handle folder, const char *name, bool followLinks, Handle &file,
                                   Status &status) override {
        std::wstring path;
        if (!childPath(folderOf(folder), name, path))
            return badName();
        // Others may go on reading, writing and renaming it: the copy is checked afterwards.
        const HANDLE handle =
            CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN |
                            (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                        nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return lastError();
        if (const auto ec = statusOf(handle, status)) {
            CloseHandle(handle);
            return ec;
        }
        file = adoptFile(handle);
        return {};
    }

    std::error_code createUnnamed(Handle folder, Handle &file) override {
        const FolderRecord &record = folderOf(folder);
        std::wstring path;
        for (int attempt = 0; attempt < kUnnamedAttempts; ++attempt) {
            const std::string name = ".quolbex-" + std::to_string(GetCurrentProcessId()) + "-u" +
                                     std::to_string(unnamedCounter.fetch_add(1)) + ".tmp";
            childPath(record, name.c_str(), path); // an ASCII name: always a path
            const HANDLE handle = createNew(path, true);
            if (handle == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_EXISTS)
                    continue;
                return lastError();
            }
            if (setDeletion(handle, true)) {
                // A file system without the mark cannot have unnamed copies.
                CloseHandle(handle);
                DeleteFileW(path.c_str());
                return std::make_error_code(std::errc::function_not_supported);
            }
            file = adoptFile(handle, true);
            return {};
        }
        return windowsError(ERROR_FILE_EXISTS);
    }

    std::error_code createExclusive(Handle folder, const char *name, Handle &file) override {
        std::wstring path;
        if (!childPath(folderOf(folder), name, path))
            return badName();
        const HANDLE handle = createNew(path, name[0] == '.');
        if (handle == INVALID_HANDLE_VALUE)
            return lastError();
        file = adoptFile(handle);
        return {};
    }

    std::error_code fileStatus(Handle file, Status &status) override {
        return statusOf(fileOf(file).handle, status);
    }

    std::error_code closeFile(Handle file) override {
        std::unique_ptr<FileRecord> record(&fileOf(file));
        std::error_code ec;
        // An unnamed file whose mark was refused before is tried once more: it must go.
        if (record->unnamed && !record->marked)
            (void)mark(*record);
        // A file marked for deletion goes with its handle: nothing of it need reach the disk.
        if (record->dirty && !record->unnamed && !FlushFileBuffers(record->handle))
            ec = lastError();
        if (!CloseHandle(record->handle) && !ec)
            ec = lastError();
        return ec;
    }

    std::error_code readAt(Handle file, std::int64_t offset, char *buffer, std::size_t size,
                           std::size_t &got) override {
        OVERLAPPED at = overlappedAt(offset);
        DWORD count = 0;
        if (!ReadFile(fileOf(file).handle, buffer, clamp(size), &count, &at)) {
            if (GetLastError() != ERROR_HANDLE_EOF)
                return lastError();
            count = 0;
        }
        got = count;
        return {};
    }

    std::error_code writeAt(Handle file, std::int64_t offset, const char *data, std::size_t size,
                            std::size_t &put) override {
        FileRecord &record = fileOf(file);
        OVERLAPPED at = overlappedAt(offset);
        DWORD count = 0;
        record.dirty = true;
        if (!WriteFile(record.handle, data, clamp(size), &count, &at))
            return lastError();
        put = count;
        return {};
    }

    std::error_code copyAt(Handle, Handle, std::int64_t, std::size_t, std::size_t &) override {
        return std::make_error_code(std::errc::function_not_supported);
    }

    std::error_code findData(Handle, std::int64_t, std::int64_t &, std::int64_t &) override {
        // Sizes are told as allocated = unknown, so the layer never asks for holes.
        return std::make_error_code(std::errc::function_not_supported);
    }

    std::error_code setSize(Handle file, std::int64_t size) override {
        FileRecord &record = fileOf(file);
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = size;
        record.dirty = true;
        if (!SetFileInformationByHandle(record.handle, FileEndOfFileInfo, &end, sizeof end))
            return lastError();
        return {};
    }

    std::error_code setMetadata(Handle file, const Status &source,
                                std::uint32_t permissions) override {
        FileRecord &record = fileOf(file);
        FILE_BASIC_INFO basic{};
        // Zero leaves the creation and change times to the system.
        basic.LastAccessTime = ticksOf(source.accessed);
        basic.LastWriteTime = ticksOf(source.modified);
        // A copy is new data (archive); without write permission it is read-only. The hidden
        // attribute of the temporary goes.
        basic.FileAttributes =
            FILE_ATTRIBUTE_ARCHIVE | ((permissions & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : 0);
        record.dirty = true;
        if (!SetFileInformationByHandle(record.handle, FileBasicInfo, &basic, sizeof basic))
            return lastError();
        return {};
    }

    std::error_code flushFile(Handle file) override {
        FileRecord &record = fileOf(file);
        if (!FlushFileBuffers(record.handle))
            return lastError();
        record.dirty = false;
        return {};
    }

    std::error_code nameUnnamed(Handle file, Handle folder, const char *target) override {
        FileRecord &record = fileOf(file);
        std::wstring path;
        if (!childPath(folderOf(folder), target, path))
            return badName();
        // The data and attributes first, then the name.
        if (const auto ec = giveBackReadOnly(record))
            return ec;
        if (record.dirty) {
            if (const auto ec = flushFile(file))
                return ec;
        }
        if (const auto ec = setDeletion(record.handle, false))
            return ec;
        record.marked = false;
        if (const auto ec = renameOpenFile(record.handle, path)) {
            // Not named: it must vanish again with its handle, read-only or not.
            (void)mark(record);
            return ec;
        }
        record.unnamed = false;
        return {};
    }

    std::error_code renameNoReplace(Handle folder, const char *from, const char *to) override {
        return betweenNames(folder, from, to, [](const wchar_t *source, const wchar_t *target) {
            return MoveFileExW(source, target, 0);
        });
    }

    std::error_code hardLink(Handle folder, const char *from, const char *to) override {
        return betweenNames(folder, from, to, [](const wchar_t *source, const wchar_t *target) {
            return CreateHardLinkW(target, source, nullptr);
        });
    }

    std::error_code renameReplacing(Handle folder, const char *from, const char *to) override {
        return betweenNames(folder, from, to, [](const wchar_t *source, const wchar_t *target) {
            return MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING);
        });
    }

    std::error_code removeFile(Handle folder, const char *name) override {
        std::wstring path;
        if (!childPath(folderOf(folder), name, path))
            return badName();
        if (DeleteFileW(path.c_str()))
            return {};
        const DWORD code = GetLastError();
        if (code != ERROR_ACCESS_DENIED)
            return windowsError(code);
        // A read-only file is removed once the attribute is taken away.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
            !SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
            return windowsError(code);
        if (DeleteFileW(path.c_str()))
            return {};
        const DWORD again = GetLastError();
        SetFileAttributesW(path.c_str(), attributes);
        return windowsError(again);
    }

    std::error_code lockFile(Handle file, bool shared) override {
        // All of it, however far it grows. The lock belongs to the open file: a handle made by
        // duplicateFile holds it too, and it goes when the last of them is closed.
        OVERLAPPED at{};
        const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
        if (LockFileEx(fileOf(file).handle, flags, 0, MAXDWORD, MAXDWORD, &at))
            return {};
        const DWORD code = GetLastError();
        if (code == ERROR_LOCK_VIOLATION)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION)
            return std::make_error_code(std::errc::function_not_supported);
        return windowsError(code);
    }

    std::error_code duplicateFile(Handle file, Handle &copy) override {
        const HANDLE process = GetCurrentProcess();
        HANDLE second = INVALID_HANDLE_VALUE;
        if (!DuplicateHandle(process, fileOf(file).handle, process, &second, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return lastError();
        copy = adoptFile(second);
        return {};
    }

    unsigned long processId() override { return GetCurrentProcessId(); }

    bool processEnded(unsigned long id) override {
        const auto pid = static_cast<DWORD>(id);
        if (pid == 0 || pid != id)
            return false; // not a number a process of ours could have had
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process == nullptr)
            return GetLastError() == ERROR_INVALID_PARAMETER; // no process has that number
        // A process that has ended keeps its number while anyone holds a handle to it.
        const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        CloseHandle(process);
        return ended;
    }

private:
    // Calls `call` with the paths of the entries `from` and `to` of `folder`.
    template <typename Call>
    static std::error_code betweenNames(Handle folder, const char *from, const char *to,
                                        Call call) {
        std::wstring source;
        std::wstring target;
        if (!childPath(folderOf(folder), from, source) || !childPath(folderOf(folder), to, target))
            return badName();
        if (!call(source.c_str(), target.c_str()))
            return lastError();
        return {};
    }

    static OVERLAPPED overlappedAt(std::int64_t offset) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        return at;
    }

    static DWORD clamp(std::size_t size) {
        return size > kLargestTransfer ? kLargestTransfer : static_cast<DWORD>(size);
    }

    // A file created new, for writing (and reading back) and for renaming through its handle;
    // `hidden` gives it the hidden attribute, as a name that begins with "." has on other systems.
    static HANDLE createNew(const std::wstring &path, bool hidden) {
        return CreateFileW(path.c_str(),
                           GENERIC_READ | GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL, nullptr);
    }
};

} // namespace

Backend &systemBackend() {
    static Win32Backend instance;
    return instance;
}

std::string comparableName(std::string_view name) {
    // Windows' file systems ignore case in names: the destination compares upper-case forms.
    std::wstring wide;
    if (!widen(name, wide) || wide.empty())
        return std::string(name);
    const int length = static_cast<int>(wide.size());
    std::wstring upper(wide.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), length, upper.data(),
                      length, nullptr, nullptr, 0) != length)
        return std::string(name);
    return narrow(upper.data(), upper.size());
}

} // namespace quolbex::fs
