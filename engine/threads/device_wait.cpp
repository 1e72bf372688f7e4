#include "engine/threads/device_wait.h"

namespace quolbex {

namespace {
// Waited: the wall time at least this many times the processor time.
constexpr int kWaitedForMore = 4;
} // namespace

void DeviceWait::addItems(std::size_t count, std::chrono::nanoseconds wall) {
    items_ += count;
    wall_ += wall;
}

void DeviceWait::addProcessor(std::optional<std::chrono::nanoseconds> processor) {
    processorAdded_ = true;
    if (processor)
        processor_ += *processor;
    else
        processorUnknown_ = true;
}

void DeviceWait::add(const DeviceWait &other) {
    addItems(other.items_, other.wall_);
    if (other.processorAdded_)
        addProcessor(other.processorUnknown_ ? std::nullopt : std::optional(other.processor_));
}

DeviceWait::Verdict DeviceWait::verdict() const {
    if (items_ == 0 || wall_ <= std::chrono::nanoseconds::zero() ||
        wall_ < slowItem_ * static_cast<std::chrono::nanoseconds::rep>(items_))
        return Verdict::Quick;
    if (!processorAdded_ || processorUnknown_)
        return Verdict::Unknown;
    return wall_ >= kWaitedForMore * processor_ ? Verdict::Waited : Verdict::Worked;
}

bool DeviceWait::waitedWhileMissed(std::size_t takes, std::size_t misses) const {
    return misses * 4 >= takes && verdict() == Verdict::Waited;
}

bool DeviceWait::quicker(std::chrono::nanoseconds before, std::chrono::nanoseconds after) {
    return after * 4 <= before * 3;
}

namespace {
// Quick only from the second look on: a disk slow per request takes the calls as quickly as a
// quick one until its queue is full, which one thread's first look may not reach.
constexpr std::size_t kLooksBeforeQuick = 2;
} // namespace

bool WriteStarts::add(std::chrono::nanoseconds took) {
    took_ += took;
    if (took < quickCall_)
        ++quickCalls_;
    if (++calls_ % callsPerLook_ != 0)
        return false;
    if (pace_ == Pace::Slow)
        return true;
    if (quickCalls_ * 4 >= calls_ * 3)
        pace_ = calls_ >= kLooksBeforeQuick * callsPerLook_ ? Pace::Quick : Pace::Unknown;
    else if (took_ > slowCall_ * static_cast<std::chrono::nanoseconds::rep>(calls_))
        pace_ = Pace::Slow;
    else
        pace_ = Pace::Unknown;
    return true;
}

bool ListingsAheadChoice::listed(std::chrono::nanoseconds wall,
                                 std::optional<std::chrono::nanoseconds> processor) {
    if (!timesListings())
        return false;
    if (timesEachListing())
        listings_.addProcessor(processor);
    listings_.addItem(wall);
    return listings_.items() >= foldersPerLook_;
}

bool ListingsAheadChoice::needsGroupProcessor() const {
    // Quick listings are judged without it.
    return ahead_ == Ahead::Off && !eachTimed_ && listings_.verdict() != DeviceWait::Verdict::Quick;
}

ListingsAheadChoice::Ahead
ListingsAheadChoice::judge(std::optional<std::chrono::nanoseconds> groupProcessor) {
    if (needsGroupProcessor())
        listings_.addProcessor(groupProcessor);
    const DeviceWait::Verdict verdict = listings_.verdict();
    const std::chrono::nanoseconds wall = listings_.wall();
    listings_.restart();
    if (ahead_ == Ahead::Trying) {
        // Kept where the walk's own listings are now quicker, finding folders read ahead: not so
        // where the file system lists every folder anew and one process serves all of them one
        // at a time (FUSE).
        ahead_ = DeviceWait::quicker(waitedBefore_, wall) ? Ahead::On : Ahead::Refused;
        return ahead_;
    }
    if (ahead_ != Ahead::Off)
        return ahead_;
    switch (verdict) {
    case DeviceWait::Verdict::Waited:
        ahead_ = Ahead::Trying;
        waitedBefore_ = wall;
        break;
    case DeviceWait::Verdict::Worked:
        // Timed as a group, the walk's own work between the listings may be what made them look
        // busy: the next group is timed listing by listing, and the one after as a group.
        eachTimed_ = !eachTimed_;
        break;
    case DeviceWait::Verdict::Quick:
        eachTimed_ = false;
        break;
    case DeviceWait::Verdict::Unknown:
        // Nothing tells the processor time here.
        ahead_ = Ahead::Refused;
        break;
    }
    return ahead_;
}

} // namespace quolbex
