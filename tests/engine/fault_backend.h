#pragma once

// A back end in front of the system's that makes chosen calls fail, for the faults a test run as
// root cannot make for real: a read error in the middle of a file, a disk that fills at byte N, a
// placement, flush or time update that fails, a write that stops short.

#include "engine/fs/fs_backend.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quolbex::test {

// The calls a fault can be put on.
enum class FaultOp {
    OpenFolder,     // openFolder, openChildFolder
    List,           // listFolder
    Status,         // entryStatus (the path is the entry's)
    OpenForReading, // openForReading
    Create,         // createUnnamed, createExclusive
    Read,           // readAt, and the reading side of copyAt
    Write,          // writeAt, and the writing side of copyAt
    SystemCopy,     // copyAt alone
    SetMetadata,    // setMetadata
    Close,          // closeFile
    Name,           // nameUnnamed, renameNoReplace, hardLink (the path is the target's)
    Replace,        // renameReplacing (the path is the target's)
    Flush,          // flushFolder, flushFile
    CheckWritten,   // checkFileWritten
    Lock,           // lockFolder (the path is the folder's)
    // The first readAt (at offset 0) of a file the engine created, a copy being read back, so
    // that the nth such call is the nth copy read back: the call succeeds, with one byte of what
    // it read changed, as a disk or cable that gives back other bytes than it took. The code is
    // not used.
    CorruptReadBack,
    StartWriting, // startFlushingFile: a hint, whose code is ignored (an action may delay it)
    Prefetch,     // prefetchRange: a hint, likewise
};

// A read or a prefetch, with the bytes it was about (FaultBackend::transfers).
struct Transfer {
    FaultOp op = FaultOp::Read;
    std::string path;
    std::int64_t offset = 0;
    std::int64_t size = 0;
};

struct Fault {
    FaultOp op = FaultOp::Read;
    std::error_code code;     // what the call says; empty with shortTransfer
    int nth = 1;              // the nth matching call fails; 0: every matching call
    std::string pathContains; // only calls about a path that holds this text ("": any)
    // Reads and writes only: from this byte on calls fail; a call that would cross it moves
    // the bytes before it and succeeds (short). Every crossing call counts, whatever `nth`.
    std::int64_t fromByte = -1;
    bool shortTransfer = false; // reads and writes: succeed, moving half the bytes asked
    // Runs when the fault is met, before the call goes on or fails: another process at work.
    std::function<void()> action = {};
    // The same, told the path the call is about.
    std::function<void(const std::string &)> actionOnPath = {};
    bool andLater = false; // every matching call from the nth on fails (a disk pulled)
};

// Put in front of the system's back end for as long as it lives. It also watches what a
// crash would leave: which files were written since their data last reached the disk, and
// whether any of them was given a name then.
class FaultBackend final : public fs::Backend {
public:
    explicit FaultBackend(std::vector<Fault> faults);
    ~FaultBackend() override;
    FaultBackend(const FaultBackend &) = delete;
    FaultBackend &operator=(const FaultBackend &) = delete;

    // Set before the job runs, to stand for back ends the system does not have.
    bool unnamedFiles = true;         // false: createUnnamed is not supported
    std::optional<bool> coversFiles;  // what folderFlushCoversFiles says (unset: the system's)
    std::optional<bool> errorsShared; // what flushErrorsShared says (unset: the system's)
    // A disk that takes every request to start a file's writing at once, however busy the
    // machine's own disk is: the request is not passed on (the flushes still write everything).
    bool quickHints = false;

    // How many calls of `op` were made about a path holding `pathContains`.
    int calls(FaultOp op, const std::string &pathContains = "") const;
    // Every call so far, in order, with the path it was about.
    std::vector<std::pair<FaultOp, std::string>> log() const;
    // Every readAt and prefetchRange so far, in order, with the bytes it asked for.
    std::vector<Transfer> transfers() const;
    // How many calls failed or were cut short by a fault.
    int injected() const;
    // How many calls failed by a fault.
    int failed() const;
    // How many times a file was given a name while data written to it had not been flushed.
    int namedBeforeFlush() const;
    // The most temporaries (files the engine created) that were open at once.
    int mostOpenTemporaries() const;

    std::error_code openFolder(const std::string &path, fs::Handle &folder,
                               fs::FileId &id) override;
    std::error_code openChildFolder(fs::Handle parent, const char *name, fs::Handle &folder,
                                    fs::FileId &id) override;
    void closeFolder(fs::Handle folder) override;
    std::error_code duplicateFolder(fs::Handle folder, fs::Handle &copy) override;
    std::error_code listFolder(fs::Handle folder, bool readBefore,
                               const std::function<void(const fs::RawEntry &)> &entry) override;
    std::error_code entryStatus(fs::Handle folder, const char *name, bool followLinks,
                                fs::Status &status) override;
    bool writeRefused(fs::Handle folder, const char *name) override;
    std::error_code flushFolder(fs::Handle folder) override;
    bool folderFlushCoversFiles(fs::Handle folder) override;
    bool flushErrorsShared(fs::Handle folder) override {
        return errorsShared ? *errorsShared : inner_.flushErrorsShared(folder);
    }
    std::size_t maxNameLength(fs::Handle folder) override;
    std::error_code fileStatus(fs::Handle file, fs::Status &status) override;
    std::error_code openForReading(fs::Handle folder, const char *name, bool followLinks,
                                   fs::Handle &file, fs::Status &status) override;
    std::error_code createUnnamed(fs::Handle folder, fs::Handle &file) override;
    std::error_code createExclusive(fs::Handle folder, const char *name, fs::Handle &file) override;
    std::error_code closeFile(fs::Handle file) override;
    std::error_code readAt(fs::Handle file, std::int64_t offset, char *buffer, std::size_t size,
                           std::size_t &got) override;
    std::error_code writeAt(fs::Handle file, std::int64_t offset, const char *data,
                            std::size_t size, std::size_t &put) override;
    std::error_code copyAt(fs::Handle in, fs::Handle out, std::int64_t offset, std::size_t size,
                           std::size_t &moved) override;
    std::error_code findData(fs::Handle file, std::int64_t from, std::int64_t &dataStart,
                             std::int64_t &dataEnd) override;
    std::error_code setSize(fs::Handle file, std::int64_t size) override;
    std::error_code setMetadata(fs::Handle file, const fs::Status &source,
                                std::uint32_t permissions) override;
    std::error_code flushFile(fs::Handle file) override;
    std::error_code checkFileWritten(fs::Handle file) override;
    // A hint that flushes nothing: files stay unflushed until flushFile or flushFolder.
    std::error_code dropCachedData(fs::Handle file) override { return inner_.dropCachedData(file); }
    void prefetchData(fs::Handle file) override { inner_.prefetchData(file); }
    void prefetchRange(fs::Handle file, std::int64_t offset, std::int64_t size) override {
        (void)decide(FaultOp::Prefetch, pathOf(file), offset, static_cast<std::size_t>(size));
        inner_.prefetchRange(file, offset, size);
    }
    void startFlushingFile(fs::Handle file) override {
        (void)decide(FaultOp::StartWriting, pathOf(file));
        if (!quickHints)
            inner_.startFlushingFile(file);
    }
    bool reserveSpace(fs::Handle file, std::int64_t size) override {
        return inner_.reserveSpace(file, size);
    }
    std::error_code nameUnnamed(fs::Handle file, fs::Handle folder, const char *target) override;
    std::error_code renameNoReplace(fs::Handle folder, const char *from, const char *to) override;
    std::error_code hardLink(fs::Handle folder, const char *from, const char *to) override;
    std::error_code renameReplacing(fs::Handle folder, const char *from, const char *to) override;
    std::error_code lockFolder(fs::Handle folder, fs::Handle &lock) override;
    std::error_code removeFile(fs::Handle folder, const char *name) override;
    std::error_code lockFile(fs::Handle file, bool shared) override;
    std::error_code duplicateFile(fs::Handle file, fs::Handle &copy) override;
    unsigned long processId() override;
    bool processEnded(unsigned long id) override;
    std::size_t openFileLimit() override;

private:
    // What a call is to do.
    struct Decision {
        std::error_code code; // fail with this
        std::size_t size = 0; // or move only this many bytes
        bool cut = false;     // `size` applies
        bool hit = false;     // a fault matched the call
        std::function<void()> action;
        std::function<void(const std::string &)> actionOnPath;
    };
    Decision decide(FaultOp op, const std::string &path, std::int64_t offset = -1,
                    std::size_t size = 0);
    Decision pick(FaultOp op, const std::string &path, std::int64_t offset, std::size_t size);
    std::string pathOf(fs::Handle handle) const;
    std::string childPath(fs::Handle folder, const char *name) const;
    void remember(fs::Handle handle, std::string path);
    void created(fs::Handle file, std::string path);
    void forget(fs::Handle handle);
    void written(fs::Handle file);
    void naming(bool unflushed);
    bool isUnflushed(const std::string &path) const;

    fs::Backend &inner_;
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    std::vector<int> matched_;                           // matching calls per fault
    std::map<std::intptr_t, std::string> paths_;         // open handles and what they are
    std::vector<std::pair<FaultOp, std::string>> calls_; // every call, with its path
    std::vector<Transfer> transfers_;
    int injected_ = 0;
    int failed_ = 0;
    std::map<std::intptr_t, bool> openCreated_; // created files still open: written unflushed
    std::map<std::string, bool> closedCreated_; // created files closed since, by path: likewise
    int namedBeforeFlush_ = 0;
    int mostOpen_ = 0;
};

} // namespace quolbex::test
