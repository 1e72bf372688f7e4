#include "existing_copies.h"

namespace quolbex {

void ExistingCopies::add(std::string name, std::int64_t size) {
    const std::size_t index = copies_.size();
    byName_.emplace(name, index);
    bySize_[size].push_back(index);
    copies_.push_back(Copy{std::move(name), false});
}

void ExistingCopies::takeByName(const std::string &name) {
    if (const auto found = byName_.find(name); found != byName_.end())
        copies_[found->second].taken = true;
}

} // namespace quolbex
