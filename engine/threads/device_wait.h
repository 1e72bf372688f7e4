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

    // Whether the items waited (verdict() is Waited) while at least a quarter of the `takes`
    // that wanted one found it not ready (`misses`): more readers would keep the job waiting less.
    bool waitedWhileMissed(std::size_t takes, std::size_t misses) const;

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

// How a disk takes the calls that start a copy's writing (fs::PendingCopy::startWriting), judged
// from one thread's calls since its first, once every `callsPerLook`: where at least three in
// four took less than `quickCall`, Quick from the second look on (a quick disk's queue keeps one
// waiting now and then, for milliseconds: a journal's commit, a flush); otherwise Slow, for good,
// where they took more than `slowCall` each on average (the disk's queue stays full: it is slow
// per request); Unknown otherwise or before the first look. Until its queue is full a disk slow
// per request takes them as quickly as a quick one (on a disk of 1 ms a request, the first 16 to
// 24 calls), and then no quicker than a fraction of its latency: hence no Quick at the first
// look. The caller reads the clock around each call.
class WriteStarts {
public:
    enum class Pace { Unknown, Quick, Slow };

    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the quick bound before the slow one
    WriteStarts(std::size_t callsPerLook, std::chrono::nanoseconds quickCall,
                std::chrono::nanoseconds slowCall)
        : callsPerLook_(callsPerLook == 0 ? 1 : callsPerLook), quickCall_(quickCall),
          slowCall_(slowCall) {}

    // One more call, which took `took`. True when it ends a look: pace() may have changed.
    bool add(std::chrono::nanoseconds took);
    // What the looks so far show: Slow for good once a look found it so.
    Pace pace() const { return pace_; }
    // How many looks have been taken.
    std::size_t looks() const { return calls_ / callsPerLook_; }

private:
    std::size_t callsPerLook_;
    std::chrono::nanoseconds quickCall_;
    std::chrono::nanoseconds slowCall_;
    std::size_t calls_ = 0;
    std::size_t quickCalls_ = 0; // of calls_, those under quickCall_
    std::chrono::nanoseconds took_{};
    Pace pace_ = Pace::Unknown;
};

// The walk's choice, made from the timings of its own listings, of having the folders ahead of
// it listed on threads of their own: not yet (Off), on trial since its listings were seen
// waiting for the device (Trying), for the rest of the walk (On), or never again (Refused: the
// trial did not help, or nothing tells the processor time). The walk reads the clocks as told
// here and feeds in what they said. While Off, the processor clock (a system call) is read at
// the ends of a group of listings alone, which counts the walk's work between them as theirs;
// when that leaves the group's verdict Worked, the next group's listings are timed one by one,
// which tells their own processor time, and the one after as a group again.
class ListingsAheadChoice {
public:
    enum class Ahead { Off, Trying, On, Refused };

    // Judges the listings every `foldersPerLook`; `slowListing` as in DeviceWait.
    ListingsAheadChoice(std::size_t foldersPerLook, std::chrono::nanoseconds slowListing)
        : foldersPerLook_(foldersPerLook), listings_(slowListing) {}

    Ahead ahead() const { return ahead_; }
    // Whether the next listing is to be timed by the wall clock and given to listed().
    bool timesListings() const { return ahead_ == Ahead::Off || ahead_ == Ahead::Trying; }
    // Whether the processor clock is to be read around the next listing, for listed().
    bool timesEachListing() const { return ahead_ == Ahead::Off && eachTimed_; }
    // Whether the processor clock is to be read before the next listing, its group's first, for
    // judge().
    bool startsGroup() const {
        return ahead_ == Ahead::Off && !eachTimed_ && listings_.items() == 0;
    }

    // One listing took `wall`, and `processor` on a processor (read when timesEachListing()
    // said so; ignored otherwise). True when it ends a group: call judge() then.
    bool listed(std::chrono::nanoseconds wall, std::optional<std::chrono::nanoseconds> processor);
    // Whether judge() needs the processor time spent since the clock was read for startsGroup().
    bool needsGroupProcessor() const;
    // Decides from the group that just ended; `groupProcessor` is the processor time since the
    // group's start when needsGroupProcessor(). Returns the choice from now on.
    Ahead judge(std::optional<std::chrono::nanoseconds> groupProcessor);
    // Ends listing ahead for good: the system gave no thread or descriptor for it.
    void refuse() { ahead_ = Ahead::Refused; }

private:
    std::size_t foldersPerLook_;
    DeviceWait listings_;
    Ahead ahead_ = Ahead::Off;
    bool eachTimed_ = false;
    std::chrono::nanoseconds waitedBefore_{}; // the listings' time that started the trial
};

} // namespace quolbex
