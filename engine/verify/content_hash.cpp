/*
 * Wraps xxHash's 128-bit XXH3, piecewise or in one call, and turns its result into 32 hexadecimal
 * digits and back.
 */
#include "engine/verify/content_hash.h"

// Used header-only, so that there is no library to link or ship, on Windows neither.
#define XXH_INLINE_ALL
#include QUOLBEX_XXHASH_HEADER

namespace quolbex::fs {

// Defined here so that the header needs nothing of xxHash.
struct ContentHasher::State {
    XXH3_state_t xxh;
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {
    reset();
}

// Must stand where State is complete, as unique_ptr deletes it here.
ContentHasher::~ContentHasher() = default;

void ContentHasher::reset() {
    (void)XXH3_128bits_reset(&state_->xxh);
}

void ContentHasher::update(const char *data, std::size_t size) {
    // With no bytes to add, `data` is not passed on, so it may be null.
    if (size > 0)
        (void)XXH3_128bits_update(&state_->xxh, data, size);
}

// Leaves the state as it is: more bytes can follow, and a later digest covers them too.
ContentHash ContentHasher::digest() const {
    const XXH128_hash_t hash = XXH3_128bits_digest(&state_->xxh);
    return {.low = hash.low64, .high = hash.high64};
}

ContentHash ContentHasher::of(const char *data, std::size_t size) {
    const XXH128_hash_t hash = XXH3_128bits(data, size);
    return {.low = hash.low64, .high = hash.high64};
}

std::string hexText(const ContentHash &hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    // Fills both halves from their last digit: i = 0 puts the lowest four bits at 15 and 31, i =
    // 15 the highest at 0 and 16.
    for (int i = 0; i < 16; ++i) {
        text[static_cast<std::size_t>(15 - i)] = kDigits[(hash.high >> (4 * i)) & 0xF];
        text[static_cast<std::size_t>(31 - i)] = kDigits[(hash.low >> (4 * i)) & 0xF];
    }
    return text;
}

std::optional<ContentHash> parseHexHash(std::string_view text) {
    if (text.size() != 32)
        return std::nullopt;
    ContentHash hash;
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        std::uint64_t &half = i < 16 ? hash.high : hash.low;
        // Earlier digits move up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
        half = (half << 4) | digit;
    }
    return hash;
}

} // namespace quolbex::fs
