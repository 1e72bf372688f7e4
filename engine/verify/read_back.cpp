/*
 * Hashes an open file from start to end in fixed-size reads, and compares a file found in place
 * with its source by their hashes.
 */
#include "engine/verify/read_back.h"

#include <memory>

namespace quolbex::fs {

namespace {
constexpr std::size_t kReadBackBuffer = 256 << 10; // bytes per read
} // namespace

ReadBack readBack(Handle file, bool fromDevice) {
    Backend &system = backend();
    ReadBack result;
    // True only when dropping was asked for and succeeded; a failed drop does not stop the
    // reading.
    result.fromDevice = fromDevice && !system.dropCachedData(file);
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer = std::make_unique<char[]>(kReadBackBuffer);
    ContentHasher hash;
    for (;;) {
        std::size_t got = 0;
        std::error_code ec;
        // An interrupted read is repeated at the same offset, since result.size moves on only
        // after a good one.
        do
            ec = system.readAt(file, result.size, buffer.get(), kReadBackBuffer, got);
        while (ec == std::errc::interrupted);
        if (ec) {
            result.error = ec;
            return result;
        }
        // Only a read of zero bytes is the end; a short one is hashed and the loop goes on.
        if (got == 0)
            break;
        hash.update(buffer.get(), got);
        result.size += static_cast<std::int64_t>(got);
    }
    result.hash = hash.digest();
    return result;
}

Outcome hashFoundInPlace(const Folder &source, const char *sourceName, const Folder &destination,
                         const char *target, bool compare, ContentHash &hash) {
    bool fromDevice = false;
    if (Outcome hashed = destination.hashFile(target, false, hash, fromDevice); !hashed.done())
        return hashed;
    // `hash` is already the destination file's here, and stays so when the comparison below fails.
    if (!compare)
        return {};
    ContentHash sourceHash;
    if (Outcome hashed = source.hashFile(sourceName, true, sourceHash, fromDevice); !hashed.done())
        return hashed;
    if (sourceHash != hash)
        return Error{Operation::ReadBackDiffers, destination.pathOf(target), {}};
    return {};
}

} // namespace quolbex::fs
