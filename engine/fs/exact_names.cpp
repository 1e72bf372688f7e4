#include "engine/fs/fs_backend.h"

namespace quolbex::fs {

// The back ends of systems that compare names byte for byte (POSIX, and the portable one, which
// keeps to what std::filesystem says).
std::string comparableName(std::string_view name) {
    return std::string(name);
}

} // namespace quolbex::fs
