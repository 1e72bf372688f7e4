#pragma once

#include "engine/verify/content_hash.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quolbex {

// The copies a rename-mode job finds in its destination when its copy pass begins, by size, so
// that a file an earlier job copied there under another number is not copied again. Each is
// taken at most once per job: two equal source files of one job are both copied.
//
// Each copy is read at most twice a job to tell it apart from the files: a fingerprint of its size
// and its first and last blocks, taken the first time a file of its size is looked for, kept in
// a hash map; and only when its fingerprint matches a file's, one full comparison with that file,
// which reads the copy to its end and keeps its content hash (16 bytes). A later file of the
// same fingerprint is compared with that hash, and with the copy itself only when the hashes are
// equal (the copy then holds that file's content: it is taken, and not looked at again). Files
// that share their fingerprint (frames of one fixed format) thus cost one read of each copy, not
// one per pair.
class ExistingCopies {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Adds a copy; every add() comes before the first look-up.
    void add(std::string name, std::int64_t size);
    void reserve(std::size_t copies) { copies_.reserve(copies); }
    bool empty() const { return copies_.empty(); }

    // The copy named `name` of `size` bytes, taken or not; kNone when there is none. A binary
    // search: nothing is scanned.
    std::size_t find(std::string_view name, std::int64_t size);
    const std::string &name(std::size_t copy) const { return copies_[copy].name; }
    bool taken(std::size_t copy) const { return copies_[copy].taken; }
    // The copy's content hash, once a comparison has read it in full.
    std::optional<fs::ContentHash> hash(std::size_t copy) const {
        return copies_[copy].hashed ? std::optional(copies_[copy].hash) : std::nullopt;
    }
    void setHash(std::size_t copy, const std::optional<fs::ContentHash> &hash) {
        if (hash) {
            copies_[copy].hash = *hash;
            copies_[copy].hashed = true;
        }
    }
    void take(std::size_t copy) { copies_[copy].taken = true; }

    // The copy's fingerprint, read once with `fingerprintOf(name)` (which gives
    // std::optional<std::uint64_t>: nothing when the copy cannot be read).
    template <typename FingerprintOf>
    std::optional<std::uint64_t> fingerprint(std::size_t copy, FingerprintOf &fingerprintOf) {
        Copy &c = copies_[copy];
        if (!c.fingerprinted) {
            c.fingerprinted = true;
            const std::optional<std::uint64_t> read = fingerprintOf(c.name);
            c.readable = read.has_value();
            c.fingerprint = read.value_or(0);
        }
        return c.readable ? std::optional(c.fingerprint) : std::nullopt;
    }

    // A copy of `size` bytes not taken yet whose fingerprint is `fingerprint` and of which
    // `holdsSame(name, hash)` says yes, which is then taken; kNone when there is none. The first
    // look-up of a size fingerprints every copy of that size. Copies whose content hash is known
    // are looked at first, and compared only when it equals the file's (`fileHash()`, giving
    // std::optional<fs::ContentHash>: asked only then, nothing when the file cannot be read);
    // then those not read in full yet, in name order, each compared once with `hash` pointing
    // where its content hash is to go (it is kept). Any callable may end the search early by
    // setting `stopped`.
    template <typename FingerprintOf, typename FileHash, typename HoldsSame>
    std::size_t take(std::int64_t size, std::uint64_t fingerprint, FingerprintOf fingerprintOf,
                     FileHash fileHash, HoldsSame holdsSame, bool &stopped) {
        sort();
        if (!fingerprintedSizes_.contains(size)) {
            for (std::size_t i = firstOfSize(size); i < copies_.size() && copies_[i].size == size;
                 ++i) {
                if (stopped)
                    return kNone; // the size is fingerprinted again at the next look-up
                if (copies_[i].taken)
                    continue;
                if (const auto print = this->fingerprint(i, fingerprintOf))
                    byFingerprint_.emplace(*print, static_cast<std::uint32_t>(i));
            }
            fingerprintedSizes_.insert(size);
        }
        matches_.clear();
        const auto [first, last] = byFingerprint_.equal_range(fingerprint);
        for (auto it = first; it != last; ++it)
            if (!copies_[it->second].taken && copies_[it->second].size == size)
                matches_.push_back(it->second);
        std::sort(matches_.begin(), matches_.end());
        // A size whose fingerprinting a stop cut short may hold a copy twice.
        matches_.erase(std::unique(matches_.begin(), matches_.end()), matches_.end());
        const auto compare = [&](std::uint32_t i, std::optional<fs::ContentHash> *hash) {
            if (!holdsSame(copies_[i].name, hash))
                return false;
            copies_[i].taken = true;
            return true;
        };
        for (const std::uint32_t i : matches_) {
            if (!copies_[i].hashed)
                continue;
            const std::optional<fs::ContentHash> mine = fileHash();
            if (stopped || !mine)
                return kNone; // an unreadable file fails when it is copied
            if (*mine == copies_[i].hash && compare(i, nullptr))
                return i;
            if (stopped)
                return kNone;
        }
        for (const std::uint32_t i : matches_) {
            if (stopped)
                return kNone;
            if (copies_[i].hashed)
                continue;
            std::optional<fs::ContentHash> read;
            const bool same = compare(i, &read);
            setHash(i, read);
            if (same)
                return i;
        }
        return kNone;
    }

private:
    struct Copy {
        std::string name;
        std::int64_t size = 0;
        std::uint64_t fingerprint = 0;
        fs::ContentHash hash; // valid when `hashed`
        bool taken = false;
        bool fingerprinted = false; // fingerprint() has read it (or failed to)
        bool readable = false;      // and the fingerprint holds
        bool hashed = false;        // a comparison has read it in full
    };
    void sort();
    std::size_t firstOfSize(std::int64_t size) const;

    std::vector<Copy> copies_; // by size, then name, once looked up
    bool sorted_ = false;
    // Copies of the sizes looked for so far, by fingerprint (indexes into copies_).
    std::unordered_multimap<std::uint64_t, std::uint32_t> byFingerprint_;
    std::unordered_set<std::int64_t> fingerprintedSizes_;
    std::vector<std::uint32_t> matches_; // kept between look-ups to spare allocations
};

// The numbers that names in the destination hold in the form of rename mode, whatever their
// extension: with the prefix "Nume", "Nume000002.JPEG" holds the number text "000002", so that no
// copy of another extension is given that number too. Names are compared in the form the system
// compares them in (fs::comparableName). The listed numbers are kept in one sorted vector (a
// short number text lives inside its string), the few added later in a hash set.
//
// The highest number they hold for a digit count is where a re-import's numbering goes on: a
// number text counts for the digit count StrNumar wrote it with ("000042" for 6 digits, not for
// 7), and a number beyond kHighestCounted counts for none (it is still passed over where met).
class NumbersInUse {
public:
    // Forgets every number; the names added next are read for `prefix` (comparable).
    void reset(std::string prefix);
    const std::string &prefix() const { return prefix_; }
    // Notes the number text `name` (comparable) holds: what lies between the prefix and the
    // first "." after it. A name without that form holds none.
    void add(std::string_view name);
    void reserve(std::size_t names) { listed_.reserve(names); }
    // Whether a name noted holds the number text `numberText`.
    bool holds(std::string_view numberText);
    // The highest number a name noted holds in the number text of `digits` digits; nothing
    // when none does.
    std::optional<std::int64_t> highest(std::int64_t digits);
    static constexpr std::int64_t kHighestCounted = 999'999'999'999'999'999;

private:
    void count(std::string_view numberText);

    std::string prefix_;
    std::vector<std::string> listed_; // sorted at the first look-up
    bool sorted_ = false;
    std::unordered_set<std::string> added_; // noted after the first look-up
    // highest() for the digit count it was last asked for, kept up to date by add().
    std::optional<std::int64_t> highestDigits_;
    std::optional<std::int64_t> highest_;
};

} // namespace quolbex
