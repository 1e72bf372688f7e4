#include "fault_backend.h"

#include <algorithm>

namespace quolbex::test {

// matched_ takes its size from the member faults_, since the parameter has been moved from by
// then; faults_ must therefore be declared before matched_. The object registers its own address,
// so it has to outlive the job that runs on it.
FaultBackend::FaultBackend(std::vector<Fault> faults)
    : inner_(fs::systemBackend()), faults_(std::move(faults)), matched_(faults_.size(), 0) {
    fs::useBackend(this);
}

FaultBackend::~FaultBackend() {
    fs::useBackend(nullptr);
}

// Refused calls count too, because decide logs a call before it picks a fault. An empty
// pathContains is found in every path and so counts all calls of the operation.
int FaultBackend::calls(FaultOp op, const std::string &pathContains) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const auto &call) {
        return call.first == op && call.second.find(pathContains) != std::string::npos;
    }));
}

std::vector<std::pair<FaultOp, std::string>> FaultBackend::log() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int FaultBackend::namedBeforeFlush() const {
    std::lock_guard lock(mutex_);
    return namedBeforeFlush_;
}

int FaultBackend::mostOpenTemporaries() const {
    std::lock_guard lock(mutex_);
    return mostOpen_;
}

int FaultBackend::injected() const {
    std::lock_guard lock(mutex_);
    return injected_;
}

std::vector<Transfer> FaultBackend::transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

int FaultBackend::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

FaultBackend::Decision FaultBackend::decide(FaultOp op, const std::string &path,
                                            std::int64_t offset, std::size_t size) {
    Decision decision;
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(op, path);
        if (op == FaultOp::Read || op == FaultOp::Prefetch)
            transfers_.push_back({op, path, offset, static_cast<std::int64_t>(size)});
        decision = pick(op, path, offset, size);
        if (decision.code || decision.cut || decision.action || decision.actionOnPath ||
            decision.hit)
            ++injected_;
        if (decision.code)
            ++failed_;
    }
    if (decision.action)
        decision.action();
    if (decision.actionOnPath)
        decision.actionOnPath(path);
    return decision;
}

FaultBackend::Decision FaultBackend::pick(FaultOp op, const std::string &path, std::int64_t offset,
                                          std::size_t size) {
    Decision decision;
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        const Fault &fault = faults_[i];
        if (fault.op != op || path.find(fault.pathContains) == std::string::npos)
            continue;
        if (fault.fromByte >= 0 && offset >= 0) {
            const auto end = offset + static_cast<std::int64_t>(size);
            if (offset >= fault.fromByte) {
                decision.code = fault.code;
            } else if (end > fault.fromByte) {
                decision.cut = true;
                decision.size = static_cast<std::size_t>(fault.fromByte - offset);
            } else {
                continue;
            }
            decision.action = fault.action;
            decision.actionOnPath = fault.actionOnPath;
            return decision;
        }
        ++matched_[i];
        if (fault.nth != 0 && (fault.andLater ? matched_[i] < fault.nth : matched_[i] != fault.nth))
            continue;
        decision.hit = true;
        if (fault.shortTransfer) {
            if (size < 2)
                continue;
            decision.cut = true;
            decision.size = size / 2;
        } else {
            decision.code = fault.code;
        }
        decision.action = fault.action;
        decision.actionOnPath = fault.actionOnPath;
        return decision;
    }
    return decision;
}

// Returns a copy, as another thread may change the map once the lock is gone. An unknown handle
// gives an empty path.
std::string FaultBackend::pathOf(fs::Handle handle) const {
    std::lock_guard lock(mutex_);
    const auto it = paths_.find(handle.value);
    return it == paths_.end() ? std::string() : it->second;
}

std::string FaultBackend::childPath(fs::Handle folder, const char *name) const {
    return pathOf(folder) + "/" + name;
}

// A new file starts as flushed, since it holds no data yet; an empty file can thus be named
// without a flush. mostOpen_ keeps the highest number of created files that were open at once.
void FaultBackend::created(fs::Handle file, std::string path) {
    std::lock_guard lock(mutex_);
    paths_[file.value] = std::move(path);
    openCreated_[file.value] = false;
    mostOpen_ = std::max(mostOpen_, static_cast<int>(openCreated_.size()));
}

void FaultBackend::remember(fs::Handle handle, std::string path) {
    std::lock_guard lock(mutex_);
    paths_[handle.value] = std::move(path);
}

void FaultBackend::forget(fs::Handle handle) {
    std::lock_guard lock(mutex_);
    paths_.erase(handle.value);
}

void FaultBackend::written(fs::Handle file) {
    std::lock_guard lock(mutex_);
    // Only files created through this back end are tracked; a handle that is not among them is
    // ignored.
    const auto it = openCreated_.find(file.value);
    if (it != openCreated_.end())
        it->second = true;
}

void FaultBackend::naming(bool unflushed) {
    std::lock_guard lock(mutex_);
    if (unflushed)
        ++namedBeforeFlush_;
}

// Renames and links know the file by its name, not by a handle. A file already closed is looked up
// by path in closedCreated_; one still open is found by matching the path its handle was
// remembered under.
bool FaultBackend::isUnflushed(const std::string &path) const {
    std::lock_guard lock(mutex_);
    const auto closed = closedCreated_.find(path);
    if (closed != closedCreated_.end() && closed->second)
        return true;
    for (const auto &[handle, unflushed] : openCreated_) {
        const auto open = paths_.find(handle);
        if (unflushed && open != paths_.end() && open->second == path)
            return true;
    }
    return false;
}

std::error_code FaultBackend::openFolder(const std::string &path, fs::Handle &folder,
                                         fs::FileId &id) {
    // A fault returns before the system is touched, so the folder is not opened and no path is
    // remembered. The other operations that check d.code first work the same way.
    if (const auto d = decide(FaultOp::OpenFolder, path); d.code)
        return d.code;
    const auto ec = inner_.openFolder(path, folder, id);
    if (!ec)
        remember(folder, path);
    return ec;
}

std::error_code FaultBackend::openChildFolder(fs::Handle parent, const char *name,
                                              fs::Handle &folder, fs::FileId &id) {
    const std::string path = childPath(parent, name);
    if (const auto d = decide(FaultOp::OpenFolder, path); d.code)
        return d.code;
    const auto ec = inner_.openChildFolder(parent, name, folder, id);
    if (!ec)
        remember(folder, path);
    return ec;
}

std::error_code FaultBackend::duplicateFolder(fs::Handle folder, fs::Handle &copy) {
    const auto ec = inner_.duplicateFolder(folder, copy);
    // The copy is a handle of its own and needs its own path, or faults and the log would see an
    // empty one. pathOf has released the lock before remember takes it.
    if (!ec)
        remember(copy, pathOf(folder));
    return ec;
}

void FaultBackend::closeFolder(fs::Handle folder) {
    // Forgotten before it is closed: the system may give the same handle value to another thread
    // at once, and erasing afterwards would drop the path of that new handle.
    forget(folder);
    inner_.closeFolder(folder);
}

std::error_code FaultBackend::listFolder(fs::Handle folder, bool readBefore,
                                         const std::function<void(const fs::RawEntry &)> &entry) {
    if (const auto d = decide(FaultOp::List, pathOf(folder)); d.code)
        return d.code;
    return inner_.listFolder(folder, readBefore, entry);
}

std::error_code FaultBackend::entryStatus(fs::Handle folder, const char *name, bool followLinks,
                                          fs::Status &status) {
    if (const auto d = decide(FaultOp::Status, childPath(folder, name)); d.code)
        return d.code;
    return inner_.entryStatus(folder, name, followLinks, status);
}

bool FaultBackend::writeRefused(fs::Handle folder, const char *name) {
    return inner_.writeRefused(folder, name);
}

std::error_code FaultBackend::flushFolder(fs::Handle folder) {
    if (const auto d = decide(FaultOp::Flush, pathOf(folder)); d.code)
        return d.code;
    const auto ec = inner_.flushFolder(folder);
    if (!ec && folderFlushCoversFiles(folder)) {
        std::lock_guard lock(mutex_);
        for (auto &entry : openCreated_)
            entry.second = false;
        for (auto &entry : closedCreated_)
            entry.second = false;
    }
    return ec;
}

bool FaultBackend::folderFlushCoversFiles(fs::Handle folder) {
    return coversFiles ? *coversFiles : inner_.folderFlushCoversFiles(folder);
}

std::size_t FaultBackend::maxNameLength(fs::Handle folder) {
    return inner_.maxNameLength(folder);
}

std::error_code FaultBackend::fileStatus(fs::Handle file, fs::Status &status) {
    return inner_.fileStatus(file, status);
}

std::error_code FaultBackend::openForReading(fs::Handle folder, const char *name, bool followLinks,
                                             fs::Handle &file, fs::Status &status) {
    const std::string path = childPath(folder, name);
    if (const auto d = decide(FaultOp::OpenForReading, path); d.code)
        return d.code;
    const auto ec = inner_.openForReading(folder, name, followLinks, file, status);
    if (!ec)
        remember(file, path);
    return ec;
}

std::error_code FaultBackend::createUnnamed(fs::Handle folder, fs::Handle &file) {
    // Refused before decide, so the attempt is neither logged nor counted. A fault on the nth
    // Create then counts only the named temporaries.
    if (!unnamedFiles)
        return std::make_error_code(std::errc::function_not_supported);
    // The file has no name yet, so its path ends at the slash; isUnflushed cannot find it under a
    // name, and nameUnnamed goes by the handle instead.
    const std::string path = pathOf(folder) + "/";
    if (const auto d = decide(FaultOp::Create, path); d.code)
        return d.code;
    const auto ec = inner_.createUnnamed(folder, file);
    if (!ec)
        created(file, path);
    return ec;
}

std::error_code FaultBackend::createExclusive(fs::Handle folder, const char *name,
                                              fs::Handle &file) {
    const std::string path = childPath(folder, name);
    if (const auto d = decide(FaultOp::Create, path); d.code)
        return d.code;
    const auto ec = inner_.createExclusive(folder, name, file);
    if (!ec)
        created(file, path);
    return ec;
}

// An injected error does not keep the file open: it is closed in any case, and the injected code
// is reported in place of the system's own result.
std::error_code FaultBackend::closeFile(fs::Handle file) {
    const std::string path = pathOf(file);
    const auto d = decide(FaultOp::Close, path);
    {
        std::lock_guard lock(mutex_);
        const auto it = openCreated_.find(file.value);
        if (it != openCreated_.end()) {
            // The mark moves from the handle to the path, because a temporary may be renamed after
            // it is closed, when its handle means nothing any more.
            closedCreated_[path] = it->second;
            openCreated_.erase(it);
        }
    }
    forget(file);
    // The file is closed either way, as a failing close still releases it.
    const auto ec = inner_.closeFile(file);
    return d.code ? d.code : ec;
}

std::error_code FaultBackend::readAt(fs::Handle file, std::int64_t offset, char *buffer,
                                     std::size_t size, std::size_t &got) {
    const auto d = decide(FaultOp::Read, pathOf(file), offset, size);
    if (d.code)
        return d.code;
    bool created = false;
    {
        std::lock_guard lock(mutex_);
        created = openCreated_.count(file.value) != 0;
    }
    if (created && offset == 0 && decide(FaultOp::CorruptReadBack, pathOf(file)).hit) {
        const auto ec = inner_.readAt(file, offset, buffer, d.cut ? d.size : size, got);
        if (!ec && got > 0)
            buffer[got / 2] = static_cast<char>(buffer[got / 2] ^ 0x20);
        return ec;
    }
    return inner_.readAt(file, offset, buffer, d.cut ? d.size : size, got);
}

std::error_code FaultBackend::writeAt(fs::Handle file, std::int64_t offset, const char *data,
                                      std::size_t size, std::size_t &put) {
    const auto d = decide(FaultOp::Write, pathOf(file), offset, size);
    if (d.code)
        return d.code;
    const auto ec = inner_.writeAt(file, offset, data, d.cut ? d.size : size, put);
    if (!ec)
        written(file);
    return ec;
}

// One system copy both reads and writes, so faults on Read and Write apply here as well as those
// on SystemCopy. The checks run in this order, and the first error ends them.
std::error_code FaultBackend::copyAt(fs::Handle in, fs::Handle out, std::int64_t offset,
                                     std::size_t size, std::size_t &moved) {
    for (const auto &[op, path] :
         {std::pair{FaultOp::SystemCopy, pathOf(in)}, std::pair{FaultOp::Read, pathOf(in)},
          std::pair{FaultOp::Write, pathOf(out)}}) {
        const auto d = decide(op, path, offset, size);
        if (d.code)
            return d.code;
        // The next check sees the reduced size: if SystemCopy and Read are both halved, 100 bytes
        // become 50 and then 25.
        if (d.cut)
            size = d.size;
    }
    const auto ec = inner_.copyAt(in, out, offset, size, moved);
    if (!ec)
        written(out);
    return ec;
}

std::error_code FaultBackend::findData(fs::Handle file, std::int64_t from, std::int64_t &dataStart,
                                       std::int64_t &dataEnd) {
    return inner_.findData(file, from, dataStart, dataEnd);
}

// A change of size has to reach the disk like written data, so it marks the file as unflushed.
std::error_code FaultBackend::setSize(fs::Handle file, std::int64_t size) {
    const auto ec = inner_.setSize(file, size);
    if (!ec)
        written(file);
    return ec;
}

std::error_code FaultBackend::setMetadata(fs::Handle file, const fs::Status &source,
                                          std::uint32_t permissions) {
    if (const auto d = decide(FaultOp::SetMetadata, pathOf(file)); d.code)
        return d.code;
    return inner_.setMetadata(file, source, permissions);
}

std::error_code FaultBackend::checkFileWritten(fs::Handle file) {
    if (const auto d = decide(FaultOp::CheckWritten, pathOf(file)); d.code)
        return d.code;
    return inner_.checkFileWritten(file);
}

std::error_code FaultBackend::flushFile(fs::Handle file) {
    if (const auto d = decide(FaultOp::Flush, pathOf(file)); d.code)
        return d.code;
    const auto ec = inner_.flushFile(file);
    // Clears the mark of this file alone. After a failed flush, injected or real, the mark stays,
    // and a name given to the file then is counted.
    if (!ec) {
        std::lock_guard lock(mutex_);
        const auto it = openCreated_.find(file.value);
        if (it != openCreated_.end())
            it->second = false;
    }
    return ec;
}

std::error_code FaultBackend::nameUnnamed(fs::Handle file, fs::Handle folder, const char *target) {
    if (const auto d = decide(FaultOp::Name, childPath(folder, target)); d.code)
        return d.code;
    // The mark is read before the call but counted only once the name was really given, so a
    // refused name does no harm to the count.
    bool unflushed = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = openCreated_.find(file.value);
        unflushed = it != openCreated_.end() && it->second;
    }
    const auto ec = inner_.nameUnnamed(file, folder, target);
    if (!ec)
        naming(unflushed);
    return ec;
}

std::error_code FaultBackend::renameNoReplace(fs::Handle folder, const char *from, const char *to) {
    // Faults and the log go by the new name, while the unflushed mark is looked up under the old
    // one, where the data was written.
    if (const auto d = decide(FaultOp::Name, childPath(folder, to)); d.code)
        return d.code;
    const bool unflushed = isUnflushed(childPath(folder, from));
    const auto ec = inner_.renameNoReplace(folder, from, to);
    if (!ec)
        naming(unflushed);
    return ec;
}

std::error_code FaultBackend::hardLink(fs::Handle folder, const char *from, const char *to) {
    if (const auto d = decide(FaultOp::Name, childPath(folder, to)); d.code)
        return d.code;
    const bool unflushed = isUnflushed(childPath(folder, from));
    const auto ec = inner_.hardLink(folder, from, to);
    if (!ec)
        naming(unflushed);
    return ec;
}

std::error_code FaultBackend::lockFolder(fs::Handle folder, fs::Handle &lock) {
    if (const auto d = decide(FaultOp::Lock, pathOf(folder)); d.code)
        return d.code;
    return inner_.lockFolder(folder, lock);
}

std::error_code FaultBackend::renameReplacing(fs::Handle folder, const char *from, const char *to) {
    // Logged as Replace, so a count or fault for Name leaves it out. It still gives a name to
    // data, and namedBeforeFlush_ counts it like the others.
    if (const auto d = decide(FaultOp::Replace, childPath(folder, to)); d.code)
        return d.code;
    const bool unflushed = isUnflushed(childPath(folder, from));
    const auto ec = inner_.renameReplacing(folder, from, to);
    if (!ec)
        naming(unflushed);
    return ec;
}

std::error_code FaultBackend::removeFile(fs::Handle folder, const char *name) {
    const std::string path = childPath(folder, name);
    {
        std::lock_guard lock(mutex_);
        // Without this, the mark of a removed file would stay under its path, and isUnflushed
        // would report a later file of the same name as unflushed even after its flush.
        closedCreated_.erase(path);
    }
    return inner_.removeFile(folder, name);
}

std::error_code FaultBackend::lockFile(fs::Handle file, bool shared) {
    return inner_.lockFile(file, shared);
}

// The duplicate gets the path of the original but no entry in openCreated_, so mostOpen_ does not
// count it as another temporary.
std::error_code FaultBackend::duplicateFile(fs::Handle file, fs::Handle &copy) {
    const auto ec = inner_.duplicateFile(file, copy);
    if (!ec)
        remember(copy, pathOf(file));
    return ec;
}

unsigned long FaultBackend::processId() {
    return inner_.processId();
}

bool FaultBackend::processEnded(unsigned long id) {
    return inner_.processEnded(id);
}

std::size_t FaultBackend::openFileLimit() {
    return inner_.openFileLimit();
}

} // namespace quolbex::test
