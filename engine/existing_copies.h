#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quolbex {

// The copies a rename-mode job finds in its destination when its copy pass begins, by size, so
// that a file an earlier job copied there under another number is not copied again. Each is
// taken at most once per job: two equal source files of one job are both copied.
class ExistingCopies {
public:
    void add(std::string name, std::int64_t size);
    bool empty() const { return copies_.empty(); }

    // The first copy of `size` bytes not taken yet of which `holdsSame(name)` says yes, which is
    // then taken; nullptr when there is none. `holdsSame` may end the search early by setting
    // `stopped`.
    template <typename HoldsSame>
    const std::string *take(std::int64_t size, HoldsSame holdsSame, bool &stopped) {
        const auto found = bySize_.find(size);
        if (found == bySize_.end())
            return nullptr;
        for (const std::size_t index : found->second) {
            Copy &copy = copies_[index];
            if (copy.taken)
                continue;
            if (holdsSame(copy.name)) {
                copy.taken = true;
                return &copy.name;
            }
            if (stopped)
                break;
        }
        return nullptr;
    }
    // Marks the copy named `name` as taken, when it is one of them.
    void takeByName(const std::string &name);

private:
    struct Copy {
        std::string name;
        bool taken = false;
    };
    std::vector<Copy> copies_;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> bySize_;
    std::unordered_map<std::string, std::size_t> byName_;
};

} // namespace quolbex
