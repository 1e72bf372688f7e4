#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quolbex {

// The copies a rename-mode job finds in its destination when its copy pass begins, by size, so
// that a file an earlier job copied there under another number is not copied again. Each is
// taken at most once per job: two equal source files of one job are both copied.
class ExistingCopies {
public:
    // Adds a copy; every add() comes before the first look-up.
    void add(std::string name, std::int64_t size);
    bool empty() const { return copies_.empty(); }

    // The first copy of `size` bytes not taken yet of which `holdsSame(name)` says yes, which is
    // then taken; nullptr when there is none. `holdsSame` may end the search early by setting
    // `stopped`.
    template <typename HoldsSame>
    const std::string *take(std::int64_t size, HoldsSame holdsSame, bool &stopped) {
        sort();
        for (std::size_t i = firstOfSize(size); i < copies_.size() && copies_[i].size == size;
             ++i) {
            Copy &copy = copies_[i];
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
    // Marks the copy named `name` of `size` bytes as taken, when it is one of them.
    void takeByName(const std::string &name, std::int64_t size);

private:
    struct Copy {
        std::string name;
        std::int64_t size = 0;
        bool taken = false;
    };
    void sort();
    std::size_t firstOfSize(std::int64_t size) const;

    std::vector<Copy> copies_; // by size once looked up, kept compact: no index beside it
    bool sorted_ = false;
};

} // namespace quolbex
