// The rule that decides whether a device keeps work waiting (the copies made ahead, the walk's
// listings), fed with made-up timings: no sleeps, no device. A verdict taken from a group's wall
// time alone, a threshold off by a factor, or an unknown processor time taken for zero fails here.

#include "engine/device_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace quolbex {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using Verdict = DeviceWait::Verdict;

struct WaitCase {
    const char *name;
    microseconds slowItem;
    std::vector<microseconds> items;                    // each item's wall time
    std::vector<std::optional<microseconds>> processor; // the processor times told
    Verdict verdict;
};

TEST(DeviceWait, SlowItemsThatSpentLittleOnAProcessorWaited) {
    constexpr microseconds k200{200};
    const WaitCase cases[] = {
        {"Nothing", k200, {}, {microseconds{0}}, Verdict::Quick},
        {"ZeroWall", microseconds{0}, {microseconds{0}, microseconds{0}}, {microseconds{0}},
         Verdict::Quick},
        {"CachedListings", k200, {microseconds{50}, microseconds{60}}, {microseconds{5}},
         Verdict::Quick},
        // The threshold is on the whole group: one slow item among quick ones is not enough...
        {"OneSlowAmongQuick", k200, {microseconds{390}, microseconds{5}}, {microseconds{1}},
         Verdict::Quick},
        // ...while a group that averages the threshold is.
        {"AverageAtTheThreshold", k200, {microseconds{395}, microseconds{5}}, {microseconds{1}},
         Verdict::Waited},
        {"FourTimesTheProcessor", k200, {microseconds{400}}, {microseconds{100}}, Verdict::Waited},
        {"JustUnderFourTimes", k200, {microseconds{400}}, {microseconds{101}}, Verdict::Worked},
        {"BusyProcessor", k200, {microseconds{1000}, microseconds{1000}}, {microseconds{1900}},
         Verdict::Worked},
        // Processor time told in parts (a worker's copies, a group's listings one by one) adds up.
        {"ProcessorTimeAddsUp", k200, {microseconds{400}, microseconds{400}},
         {microseconds{100}, microseconds{101}}, Verdict::Worked},
        // Without a threshold (the copies) any time counts, as long as some passed.
        {"NoThresholdWaited", microseconds{0}, {microseconds{3}}, {microseconds{0}},
         Verdict::Waited},
        {"NoThresholdWorked", microseconds{0}, {microseconds{3}}, {microseconds{3}},
         Verdict::Worked},
        {"ProcessorNotTold", k200, {microseconds{5000}}, {}, Verdict::Unknown},
        // An unknown part makes the whole unknown, never zero.
        {"ProcessorPartlyUnknown", k200, {microseconds{5000}, microseconds{5000}},
         {microseconds{4000}, std::nullopt}, Verdict::Unknown},
        {"QuickNeedsNoProcessor", k200, {microseconds{10}}, {std::nullopt}, Verdict::Quick},
    };
    for (const WaitCase &c : cases) {
        DeviceWait meter(c.slowItem);
        nanoseconds wall{};
        for (const microseconds item : c.items) {
            meter.addItem(item);
            wall += item;
        }
        for (const auto &processor : c.processor)
            meter.addProcessor(processor ? std::optional<nanoseconds>(*processor) : std::nullopt);
        EXPECT_EQ(meter.verdict(), c.verdict) << c.name;
        EXPECT_EQ(meter.items(), c.items.size()) << c.name;
        EXPECT_EQ(meter.wall(), wall) << c.name;

        // The same timings told as one group, as a worker tells its copies, judge alike.
        DeviceWait group(c.slowItem);
        group.addItems(c.items.size(), wall);
        for (const auto &processor : c.processor)
            group.addProcessor(processor ? std::optional<nanoseconds>(*processor) : std::nullopt);
        DeviceWait all(c.slowItem);
        all.add(group);
        EXPECT_EQ(all.verdict(), c.verdict) << c.name << " (told as a group)";
    }
}

TEST(DeviceWait, RestartForgetsAnUnknownProcessorTime) {
    DeviceWait meter(microseconds{200});
    meter.addItem(microseconds{5000});
    meter.addProcessor(std::nullopt);
    ASSERT_EQ(meter.verdict(), Verdict::Unknown);
    meter.restart();
    EXPECT_EQ(meter.items(), 0u);
    EXPECT_EQ(meter.verdict(), Verdict::Quick);
    meter.addItem(microseconds{5000});
    meter.addProcessor(microseconds{100});
    EXPECT_EQ(meter.verdict(), Verdict::Waited) << "the threshold was lost on restart";
}

TEST(DeviceWait, OnlyAQuarterQuickerCountsAsQuicker) {
    struct Case {
        microseconds before, after;
        bool quicker;
    };
    const Case cases[] = {
        {microseconds{4000}, microseconds{3000}, true},
        {microseconds{4000}, microseconds{3001}, false},
        {microseconds{4000}, microseconds{100}, true},
        {microseconds{4000}, microseconds{4000}, false}, // every listing waits all the same
        {microseconds{4000}, microseconds{9000}, false},
        {microseconds{0}, microseconds{0}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DeviceWait::quicker(c.before, c.after), c.quicker)
            << c.before.count() << " then " << c.after.count();
}

} // namespace
} // namespace quolbex
