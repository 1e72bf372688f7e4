/*
 * Keeps two lookups over file names: copies ordered by size and then name, and the number texts
 * that follow a prefix. Entries are collected unsorted and sorted once a lookup needs it. A later
 * add makes ExistingCopies sort again, which can shift the positions it returned before, while
 * NumbersInUse puts later texts in a set beside its sorted list.
 */
#include "existing_copies.h"

#include "number_text.h"

namespace quolbex {

// Zeros are stripped before the sign is looked for, so "00-12" is parsed as "-12". Zeros alone
// give 0; an empty text or a lone sign gives no number.
std::optional<std::int64_t> numberOfCopyName(std::string_view numberText) {
    const std::size_t start = numberText.find_first_not_of('0');
    if (start == std::string_view::npos)
        return numberText.empty() ? std::nullopt : std::optional<std::int64_t>(0);
    std::string_view rest = numberText.substr(start);
    const std::string_view digits = rest.front() == '-' ? rest.substr(1) : rest;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return parseWholeNumber(rest);
}

void ExistingCopies::add(std::string name, std::int64_t size) {
    copies_.push_back(Copy{std::move(name), size});
    sorted_ = false;
}

std::optional<std::int64_t> ExistingCopies::number(std::size_t copy) const {
    // The name must be at least prefixLength_ long, or substr throws.
    const std::string_view name = std::string_view(copies_[copy].name).substr(prefixLength_);
    return numberOfCopyName(name.substr(0, name.find('.')));
}

void ExistingCopies::sort() {
    if (sorted_)
        return;
    std::sort(copies_.begin(), copies_.end(), [](const Copy &a, const Copy &b) {
        return a.size != b.size ? a.size < b.size : a.name < b.name;
    });
    copies_.shrink_to_fit();
    sorted_ = true;
}

// Needs sort() to have run since the last add. Without a copy of that size, the result is the next
// larger one's position, or the number of copies.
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
    // The key must compare as in sort(), size first, or the binary search misses entries.
    const auto at = std::lower_bound(copies_.begin(), copies_.end(), std::pair(size, name),
                                     [](const Copy &copy, const auto &key) {
                                         return copy.size != key.first ? copy.size < key.first
                                                                       : copy.name < key.second;
                                     });
    if (at == copies_.end() || at->size != size || at->name != name)
        return kNone;
    return static_cast<std::size_t>(at - copies_.begin());
}

void NumbersInUse::reset(std::string prefix) {
    prefix_ = std::move(prefix);
    listed_.clear();
    sorted_ = false;
    added_.clear();
}

void NumbersInUse::add(std::string_view name) {
    if (!name.starts_with(prefix_))
        return;
    name.remove_prefix(prefix_.size());
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return;
    // Appending to listed_ once it is sorted would break the order that holds() searches by.
    if (sorted_)
        added_.emplace(name.substr(0, dot));
    else
        listed_.emplace_back(name.substr(0, dot));
}

// Texts are compared, not values: "007" does not match "7".
bool NumbersInUse::holds(std::string_view numberText) {
    if (!sorted_) {
        std::sort(listed_.begin(), listed_.end());
        listed_.shrink_to_fit();
        sorted_ = true;
    }
    return std::binary_search(listed_.begin(), listed_.end(), numberText, std::less<>()) ||
           (!added_.empty() && added_.contains(std::string(numberText)));
}

} // namespace quolbex
