#pragma once

// A hash of a file's whole content: XXH3 with 128 bits (xxHash), computed as the bytes go by.
// Far faster than any disk, so that hashing a copy's bytes as they are read costs next to nothing.
// Two uses: an earlier copy's hash tells two files of one size and one fingerprint apart without
// reading both again (equal hashes still prove nothing there, unequal ones prove the contents
// differ); and a copy read back is compared with its source's bytes as they were copied. Written
// as the tool `xxhsum -H2` writes it, so that a checksum list of this program can be checked by
// that tool.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quolbex::fs {

struct ContentHash {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const ContentHash &, const ContentHash &) = default;
};

// The hash as 32 lower-case hexadecimal digits, its high half first (xxhsum's form).
std::string hexText(const ContentHash &hash);
// The hash those 32 digits (either case) stand for; nothing for any other text.
std::optional<ContentHash> parseHexHash(std::string_view text);

// Hashes bytes given piece by piece; the pieces' sizes do not change the hash.
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher &) = delete;
    ContentHasher &operator=(const ContentHasher &) = delete;

    // Starts again from no bytes.
    void reset();
    void update(const char *data, std::size_t size);
    // The hash of every byte given since the last reset.
    ContentHash digest() const;

    // The hash of `size` bytes in one piece.
    static ContentHash of(const char *data, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quolbex::fs
