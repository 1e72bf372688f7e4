#include "device_wait.h"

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

bool DeviceWait::quicker(std::chrono::nanoseconds before, std::chrono::nanoseconds after) {
    return after * 4 <= before * 3;
}

} // namespace quolbex
