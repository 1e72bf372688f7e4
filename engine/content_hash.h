#pragma once

// A hash of a file's whole content (XXH3-128), so that two files of one size and one fingerprint
// are told apart without reading both again: equal hashes still prove nothing, unequal ones
// prove the contents differ.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quolbex::fs {

struct ContentHash {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const ContentHash &, const ContentHash &) = default;
};

// Hashes bytes given piece by piece; the pieces' sizes do not change the hash.
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher &) = delete;
    ContentHasher &operator=(const ContentHasher &) = delete;

    void update(const char *data, std::size_t size);
    // The hash of every byte given so far.
    ContentHash digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quolbex::fs
