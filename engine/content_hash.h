#pragma once

// A file's content hash: XXH3 with 128 bits (xxHash), computed as the bytes go by. Far faster
// than any disk, so that hashing a copy's bytes as they are read costs next to nothing; 128 bits,
// so that two different files with one hash are beyond any import's reach. Written as the tool
// `xxhsum -H2` writes it, so that a checksum list of this program can be checked by that tool.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quolbex {

struct Hash128 {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend bool operator==(const Hash128 &, const Hash128 &) = default;
};

// The hash as 32 lower-case hexadecimal digits, its high half first (xxhsum's form).
std::string hexText(const Hash128 &hash);
// The hash those 32 digits (either case) stand for; nothing for any other text.
std::optional<Hash128> parseHexHash(std::string_view text);

// The hash of a stream of bytes given in pieces.
class ContentHash {
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash &) = delete;
    ContentHash &operator=(const ContentHash &) = delete;

    // Starts again from no bytes.
    void reset();
    void add(const char *data, std::size_t size);
    // The hash of the bytes added since the last reset.
    Hash128 value() const;

    // The hash of `size` bytes in one piece.
    static Hash128 of(const char *data, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quolbex
