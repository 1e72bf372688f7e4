#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace quolbex {

// Whether a device keeps a kind of work waiting (the copies made ahead reading the source, the
// walk listing folders), judged from the timings of a group of its items: the wall time each
// took and the processor time spent on them. Items that took at least `slowItem` each on the
// whole, of which at most a quarter on a processor, waited: for the device, as little else
// keeps a thread off its processor that long. The caller reads the clocks and feeds them in; the
// processor's clock is a system call on most systems, so it is read for a group, not an item.
class DeviceWait {
public:
    enum class Verdict {
        Quick,   // the items took less than `slowItem` each on the whole (or there are none)
        Waited,  // slow, and at least four times as long as the processor time spent on them
        Worked,  // slow, but a quarter of that or more went on a processor
        Unknown, // slow, and the processor time is not known: not added, or the system did not tell
    };

    explicit DeviceWait(std::chrono::nanoseconds slowItem = {}) : slowItem_(slowItem) {}

    // One more item, which took `wall`.
    void addItem(std::chrono::nanoseconds wall) { addItems(1, wall); }
    // `count` more items, which took `wall` in all.
    void addItems(std::size_t count, std::chrono::nanoseconds wall);
    // Processor time spent on items added (or more than that: a thread's time over a span holding
    // them, which errs towards Worked); empty where the system does not tell, which makes a slow
    // group's verdict Unknown until restart().
    void addProcessor(std::optional<std::chrono::nanoseconds> processor);

    // Everything added to `other`.
    void add(const DeviceWait &other);

    // The items added since the last restart() and the wall time they took.
    std::size_t items() const { return items_; }
    std::chrono::nanoseconds wall() const { return wall_; }
    // What the items added since the last restart() show.
    Verdict verdict() const;
    // Forgets every item and time added.
    void restart() { *this = DeviceWait(slowItem_); }

    // Whether work that took `before` and then `after` (as many items each time) got quicker by a
    // quarter at least: enough to tell a change that helped from a machine's hiccups.
    static bool quicker(std::chrono::nanoseconds before, std::chrono::nanoseconds after);

private:
    std::chrono::nanoseconds slowItem_;
    std::size_t items_ = 0;
    std::chrono::nanoseconds wall_{};
    std::chrono::nanoseconds processor_{};
    bool processorAdded_ = false;
    bool processorUnknown_ = false;
};

} // namespace quolbex
