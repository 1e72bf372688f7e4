#include "content_hash.h"

// Used header-only, so that there is no library to link or ship, on Windows neither.
#define XXH_INLINE_ALL
#include QUOLBEX_XXHASH_HEADER

namespace quolbex::fs {

struct ContentHasher::State {
    XXH3_state_t xxh;
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {
    (void)XXH3_128bits_reset(&state_->xxh);
}

ContentHasher::~ContentHasher() = default;

void ContentHasher::update(const char *data, std::size_t size) {
    (void)XXH3_128bits_update(&state_->xxh, data, size);
}

ContentHash ContentHasher::digest() const {
    const XXH128_hash_t hash = XXH3_128bits_digest(&state_->xxh);
    return {hash.low64, hash.high64};
}

} // namespace quolbex::fs
