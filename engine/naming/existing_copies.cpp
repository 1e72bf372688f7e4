/*
 * Keeps two look-up tables: copies ordered by size and name, and the number texts of names that
 * fit a prefix. Both append unsorted and sort only when a binary search needs it. ExistingCopies
 * hands out indexes into its sorted vector, so adding and sorting again would shift them.
 */
#include "engine/naming/existing_copies.h"

#include "engine/naming/copy_name.h"

namespace quolbex {

void ExistingCopies::add(std::string name, std::int64_t size) {
    Copy &copy = copies_.emplace_back();
    copy.name = std::move(name);
    copy.size = size;
    sorted_ = false;
}

void ExistingCopies::sort() {
    if (sorted_)
        return;
    // Size comes first so that copies of one size lie side by side for the walk in take(): (5,
    // "b") goes before (9, "a").
    std::sort(copies_.begin(), copies_.end(), [](const Copy &a, const Copy &b) {
        return a.size != b.size ? a.size < b.size : a.name < b.name;
    });
    copies_.shrink_to_fit();
    sorted_ = true;
}

std::size_t ExistingCopies::firstOfSize(std::int64_t size) const {
    const auto first =
        std::lower_bound(copies_.begin(), copies_.end(), size,
                         [](const Copy &copy, std::int64_t s) { return copy.size < s; });
    return static_cast<std::size_t>(first - copies_.begin());
}

std::size_t ExistingCopies::find(std::string_view name, std::int64_t size) {
    if (copies_.empty())
        return kNone;
    sort();
    const auto at = std::lower_bound(copies_.begin(), copies_.end(), std::pair(size, name),
                                     [](const Copy &copy, const auto &key) {
                                         return copy.size != key.first ? copy.size < key.first
                                                                       : copy.name < key.second;
                                     });
    // The search gives the first copy not below the key, which may be a different one or the end.
    if (at == copies_.end() || at->size != size || at->name != name)
        return kNone;
    return static_cast<std::size_t>(at - copies_.begin());
}

void NumbersInUse::reset(std::string prefix) {
    prefix_ = std::move(prefix);
    listed_.clear();
    sorted_ = false;
    added_.clear();
    highestDigits_.reset();
    highest_.reset();
}

void NumbersInUse::add(std::string_view name) {
    const std::optional<CopyNameParts> parts = splitCopyName(name, prefix_);
    if (!parts)
        return;
    // Once holds() has sorted the list, appending would break its binary search, so later texts go
    // to the set.
    if (sorted_)
        added_.emplace(parts->numberText);
    else
        listed_.emplace_back(parts->numberText);
    // highest() recounts only when the digit count changes, so its remembered result must take in
    // the new text here.
    if (highestDigits_)
        count(parts->numberText);
}

std::optional<std::int64_t> NumbersInUse::highest(std::int64_t digits) {
    if (highestDigits_ != digits) {
        highestDigits_ = digits;
        highest_.reset();
        for (const std::string &text : listed_)
            count(text);
        for (const std::string &text : added_)
            count(text);
    }
    return highest_;
}

void NumbersInUse::count(std::string_view numberText) {
    // Callers set highestDigits_ first, since it is dereferenced here.
    const std::optional<std::int64_t> number = numberOfDigitCount(numberText, *highestDigits_);
    if (number && *number <= kHighestCounted && (!highest_ || *number > *highest_))
        highest_ = number;
}

bool NumbersInUse::holds(std::string_view numberText) {
    if (!sorted_) {
        std::sort(listed_.begin(), listed_.end());
        listed_.shrink_to_fit();
        sorted_ = true;
    }
    // A temporary string is built only when the list misses and the set has entries.
    return std::binary_search(listed_.begin(), listed_.end(), numberText, std::less<>()) ||
           (!added_.empty() && added_.contains(std::string(numberText)));
}

} // namespace quolbex
