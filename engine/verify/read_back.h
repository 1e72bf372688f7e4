#pragma once

// Reading a file back to hash it: a copy once its data is on the disk, a file found in place, a
// file a checksum list names. Read from the device where the system lets the memory it holds of
// the file be dropped first, so that what is compared is what the disk gives back.

#include "engine/fs/file_system.h"
#include "engine/fs/fs_backend.h"
#include "engine/verify/content_hash.h"

#include <cstdint>
#include <system_error>

namespace quolbex::fs {

// How a file was read back.
struct ReadBack {
    ContentHash hash;
    std::int64_t size = 0;   // the bytes read, to the file's end
    bool fromDevice = false; // the memory the system held of it was dropped first
    std::error_code error;   // the read that failed; empty when the file was read to its end
};

// Hashes the open file `file` from its first byte to its end. `fromDevice`: drops the system's
// memory of its data first (its data must be on the disk already), so that the reads go to the
// device; where that cannot be done they are made all the same, and `fromDevice` in the result
// says so. The buffer is the calling thread's own, so that memory stays flat.
ReadBack readBack(Handle file, bool fromDevice);

// A file a job found in place in the destination under `target`: hashes it, read from the
// device, and when `compare` also the source file `sourceName` of the open folder `source`;
// fails with Operation::ReadBackDiffers when the two differ.
Outcome hashFoundInPlace(const Folder &source, const char *sourceName, const Folder &destination,
                         const char *target, bool compare, ContentHash &hash);

} // namespace quolbex::fs
