/*
 * Hashes bytes with XXH3, either piece by piece through a state kept on the heap or in one call,
 * with the same result for the same bytes, and turns the 128-bit value into hexadecimal text and
 * back.
 */
#include "content_hash.h"

// Header-only: the same code on every platform, no library to link (the Windows build included).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <array>

namespace quolbex {

struct ContentHash::State {
    XXH3_state_t xxh;
};

// XXH3 needs a reset before its first update.
ContentHash::ContentHash() : state_(std::make_unique<State>()) {
    reset();
}

// Defined here because unique_ptr can delete State only where the type is complete.
ContentHash::~ContentHash() = default;

void ContentHash::reset() {
    (void)XXH3_128bits_reset(&state_->xxh);
}

void ContentHash::add(const char *data, std::size_t size) {
    // An empty piece changes nothing, so its pointer may be null.
    if (size > 0)
        (void)XXH3_128bits_update(&state_->xxh, data, size);
}

Hash128 ContentHash::value() const {
    // The digest leaves the state as it was: more bytes can be added afterwards.
    const XXH128_hash_t hash = XXH3_128bits_digest(&state_->xxh);
    return Hash128{hash.high64, hash.low64};
}

Hash128 ContentHash::of(const char *data, std::size_t size) {
    const XXH128_hash_t hash = XXH3_128bits(data, size);
    return Hash128{hash.high64, hash.low64};
}

std::string hexText(const Hash128 &hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        // Digit i counts from the lowest four bits, so each half fills from its right end: i = 0
        // writes text[15] and text[31].
        text[static_cast<std::size_t>(15 - i)] = kDigits[(hash.high >> (4 * i)) & 0xF];
        text[static_cast<std::size_t>(31 - i)] = kDigits[(hash.low >> (4 * i)) & 0xF];
    }
    return text;
}

std::optional<Hash128> parseHexHash(std::string_view text) {
    if (text.size() != 32)
        return std::nullopt;
    Hash128 hash;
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
        // Earlier digits move up four bits: "1f" gives 1, then 16 + 15 = 31. Sixteen digits fill a
        // half exactly.
        half = (half << 4) | digit;
    }
    return hash;
}

} // namespace quolbex
