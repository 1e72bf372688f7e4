#include "existing_copies.h"

#include <algorithm>

namespace quolbex {

void ExistingCopies::add(std::string name, std::int64_t size) {
    copies_.push_back(Copy{std::move(name), size, false});
    sorted_ = false;
}

void ExistingCopies::sort() {
    if (sorted_)
        return;
    std::sort(copies_.begin(), copies_.end(),
              [](const Copy &a, const Copy &b) { return a.size < b.size; });
    copies_.shrink_to_fit();
    sorted_ = true;
}

std::size_t ExistingCopies::firstOfSize(std::int64_t size) const {
    const auto first =
        std::lower_bound(copies_.begin(), copies_.end(), size,
                         [](const Copy &copy, std::int64_t s) { return copy.size < s; });
    return static_cast<std::size_t>(first - copies_.begin());
}

void ExistingCopies::takeByName(const std::string &name, std::int64_t size) {
    if (copies_.empty())
        return;
    sort();
    for (std::size_t i = firstOfSize(size); i < copies_.size() && copies_[i].size == size; ++i) {
        if (copies_[i].name == name) {
            copies_[i].taken = true;
            return;
        }
    }
}

} // namespace quolbex
