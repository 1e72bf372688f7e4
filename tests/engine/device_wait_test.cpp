// The rule that decides whether a device keeps work waiting (the copies made ahead, the walk's
// listings), and the choices made from it, fed with made-up timings: no sleeps, no device. A
// verdict taken from a group's wall time alone, a threshold off by a factor, or an unknown
// processor time taken for zero fails here.

#include "engine/threads/device_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace quolbex {

// A verdict by its name in a failure, not as four bytes.
void PrintTo(DeviceWait::Verdict verdict, std::ostream *out) {
    static constexpr const char *kNames[] = {"Quick", "Waited", "Worked", "Unknown"};
    *out << kNames[static_cast<int>(verdict)];
}
void PrintTo(ListingsAheadChoice::Ahead ahead, std::ostream *out) {
    static constexpr const char *kNames[] = {"Off", "Trying", "On", "Refused"};
    *out << kNames[static_cast<int>(ahead)];
}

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
        {"ZeroWall",
         microseconds{0},
         {microseconds{0}, microseconds{0}},
         {microseconds{0}},
         Verdict::Quick},
        {"CachedListings",
         k200,
         {microseconds{50}, microseconds{60}},
         {microseconds{5}},
         Verdict::Quick},
        // The threshold is on the whole group: one slow item among quick ones is not enough...
        {"OneSlowAmongQuick",
         k200,
         {microseconds{390}, microseconds{5}},
         {microseconds{1}},
         Verdict::Quick},
        // ...while a group that averages the threshold is.
        {"AverageAtTheThreshold",
         k200,
         {microseconds{395}, microseconds{5}},
         {microseconds{1}},
         Verdict::Waited},
        {"FourTimesTheProcessor", k200, {microseconds{400}}, {microseconds{100}}, Verdict::Waited},
        {"JustUnderFourTimes", k200, {microseconds{400}}, {microseconds{101}}, Verdict::Worked},
        {"BusyProcessor",
         k200,
         {microseconds{1000}, microseconds{1000}},
         {microseconds{1900}},
         Verdict::Worked},
        // Processor time told in parts (a worker's copies, a group's listings one by one) adds up.
        {"ProcessorTimeAddsUp",
         k200,
         {microseconds{400}, microseconds{400}},
         {microseconds{100}, microseconds{101}},
         Verdict::Worked},
        // Without a threshold (the copies) any time counts, as long as some passed.
        {"NoThresholdWaited",
         microseconds{0},
         {microseconds{3}},
         {microseconds{0}},
         Verdict::Waited},
        {"NoThresholdWorked",
         microseconds{0},
         {microseconds{3}},
         {microseconds{3}},
         Verdict::Worked},
        {"ProcessorNotTold", k200, {microseconds{5000}}, {}, Verdict::Unknown},
        // An unknown part makes the whole unknown, never zero.
        {"ProcessorPartlyUnknown",
         k200,
         {microseconds{5000}, microseconds{5000}},
         {microseconds{4000}, std::nullopt},
         Verdict::Unknown},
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

TEST(DeviceWait, MoreReadersOnlyWhereTheCopiesWaitedAndTheJobMissedThem) {
    DeviceWait waited;
    waited.addItems(16, microseconds{16000});
    waited.addProcessor(microseconds{1000});
    DeviceWait worked;
    worked.addItems(16, microseconds{16000});
    worked.addProcessor(microseconds{15000});
    EXPECT_TRUE(waited.waitedWhileMissed(32, 8));
    EXPECT_TRUE(waited.waitedWhileMissed(40, 10));
    EXPECT_FALSE(waited.waitedWhileMissed(32, 7)) << "the job found most copies ready";
    EXPECT_FALSE(worked.waitedWhileMissed(32, 32)) << "the copies were busy, not waiting";
    EXPECT_FALSE(DeviceWait().waitedWhileMissed(32, 32)) << "nothing told";
}

using Pace = WriteStarts::Pace;

std::string pacesText(const std::vector<Pace> &paces) {
    static constexpr const char *kNames[] = {"Unknown", "Quick", "Slow"};
    std::ostringstream out;
    for (Pace pace : paces)
        out << ' ' << kNames[static_cast<int>(pace)];
    return out.str();
}

// Calls that took `each`, `calls` of them.
struct CallRun {
    std::size_t calls;
    microseconds each;
};

// Feeds `runs` to `starts`, which looks every 4 calls, and returns the pace after each look.
std::vector<Pace> pacesAfterEachLook(WriteStarts &starts, const std::vector<CallRun> &runs) {
    std::vector<Pace> seen;
    std::size_t calls = 0;
    for (const CallRun &run : runs) {
        for (std::size_t i = 0; i < run.calls; ++i) {
            const bool look = starts.add(run.each);
            ++calls;
            EXPECT_EQ(look, calls % 4 == 0) << "call " << calls;
            if (look) {
                seen.push_back(starts.pace());
            } else if (seen.empty()) {
                EXPECT_EQ(starts.pace(), Pace::Unknown) << "judged before the first look";
            }
        }
    }
    EXPECT_EQ(starts.looks(), calls / 4);
    return seen;
}

// The calls that start a copy's writing, fed in runs of equal times, and the pace after each
// look (every 4 calls here): a disk whose queue stays full is slow; one that takes nearly every
// call quickly is quick from the second look on (a slow disk's queue is still filling at the
// first), though its queue kept one call waiting for milliseconds; one in between is neither
// until the calls since the first say which.
TEST(WriteStarts, QuickWhereNearlyEveryCallIsQuickAndSlowWhereTheAverageIsOverTheLine) {
    constexpr microseconds kQuick{100};
    constexpr microseconds kSlow{500};
    struct Case {
        const char *name;
        std::vector<CallRun> runs;
        std::vector<Pace> afterEachLook;
    };
    const Case cases[] = {
        {"AQuickDisk", {{12, microseconds{25}}}, {Pace::Unknown, Pace::Quick, Pace::Quick}},
        {"JustUnderTheQuickLine", {{8, microseconds{99}}}, {Pace::Unknown, Pace::Quick}},
        {"AtTheQuickLine", {{8, microseconds{100}}}, {Pace::Unknown, Pace::Unknown}},
        // A queue still filling at the first look, full at the second.
        {"AQueueFillingUp",
         {{4, microseconds{20}}, {4, microseconds{1500}}},
         {Pace::Unknown, Pace::Slow}},
        // A quick disk's long wait now and then, which would make its average slow.
        {"OneVeryLongCallInFour",
         {{3, microseconds{20}}, {1, microseconds{9000}}, {4, microseconds{20}}},
         {Pace::Unknown, Pace::Quick}},
        {"TwoLongCallsInFour",
         {{2, microseconds{20}}, {2, microseconds{900}}, {4, microseconds{20}}},
         {Pace::Unknown, Pace::Quick}},
        {"TwoVeryLongCallsInFour", {{2, microseconds{20}}, {2, microseconds{1000}}}, {Pace::Slow}},
        // The slow line is on the average.
        {"AtTheSlowLine", {{4, microseconds{500}}}, {Pace::Unknown}},
        {"JustOverTheSlowLine", {{3, microseconds{500}}, {1, microseconds{501}}}, {Pace::Slow}},
        // Counted since the first call: a queue that filled up tells late, and then for good,
        // however quick the calls are after it.
        {"AQueueThatFilledUpLate",
         {{2, microseconds{20}},
          {2, microseconds{300}},
          {4, microseconds{1100}},
          {8, microseconds{10}}},
         {Pace::Unknown, Pace::Slow, Pace::Slow, Pace::Slow}},
        {"QuickThenNeither",
         {{8, microseconds{20}}, {8, microseconds{200}}},
         {Pace::Unknown, Pace::Quick, Pace::Unknown, Pace::Unknown}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteStarts starts(4, kQuick, kSlow);
        EXPECT_EQ(pacesText(pacesAfterEachLook(starts, c.runs)), pacesText(c.afterEachLook));
    }
}

using Ahead = ListingsAheadChoice::Ahead;

// One group of 16 listings as the walk feeds it: the processor time each listing spent, given
// only where the choice asks for it, and the group's, likewise.
struct ListingGroup {
    microseconds wall;                     // each listing's
    std::optional<microseconds> processor; // each listing's own
    std::optional<microseconds> group; // the walk's over the whole group, its work between included
};

struct ChoiceCase {
    const char *name;
    std::vector<ListingGroup> groups;
    std::vector<Ahead> after;    // the choice after each group
    std::vector<bool> eachTimed; // whether it asks for each listing's processor time next
};

TEST(ListingsAheadChoice, TheFoldersAheadAreListedWhereTheListingsWaitAndThatHelps) {
    constexpr std::size_t kPerLook = 16;
    constexpr microseconds kFast{50};
    constexpr microseconds kSlow{2000};
    constexpr microseconds kLittle{100};
    const ChoiceCase cases[] = {
        {"Cached",
         {{kFast, kFast, kFast}, {kFast, kFast, kFast}},
         {Ahead::Off, Ahead::Off},
         {false, false}},
        {"WaitedAndTheTrialHelped",
         {{kSlow, kLittle, microseconds{5000}}, {microseconds{400}, {}, {}}},
         {Ahead::Trying, Ahead::On},
         {false, false}},
        // Every listing waits all the same (FUSE): the trial ends it for good.
        {"WaitedAndTheTrialDidNotHelp",
         {{kSlow, kLittle, microseconds{5000}}, {kSlow, {}, {}}, {microseconds{10}, {}, {}}},
         {Ahead::Trying, Ahead::Refused, Ahead::Refused},
         {false, false, false}},
        // The walk's own work between slow listings made the group look busy: the listings
        // timed one by one show that they waited.
        {"BusyBetweenListingsThenTimedEach",
         {{kSlow, {}, microseconds{20000}}, {kSlow, kLittle, {}}},
         {Ahead::Off, Ahead::Trying},
         {true, false}},
        // Listings busy on their own (a huge cached folder) are timed as a group again after.
        {"BusyListings",
         {{kSlow, {}, microseconds{30000}},
          {kSlow, microseconds{1500}, {}},
          {kSlow, {}, microseconds{30000}}},
         {Ahead::Off, Ahead::Off, Ahead::Off},
         {true, false, true}},
        {"QuickAfterTimedEach",
         {{kSlow, {}, microseconds{30000}}, {kFast, kFast, {}}},
         {Ahead::Off, Ahead::Off},
         {true, false}},
        // Without a processor clock no listing is taken for waiting, nor timed again.
        {"NoProcessorClock",
         {{kSlow, std::nullopt, std::nullopt}, {kSlow, {}, {}}},
         {Ahead::Refused, Ahead::Refused},
         {false, false}},
        {"NoClockQuickIsNoMatter", {{kFast, std::nullopt, std::nullopt}}, {Ahead::Off}, {false}},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        ListingsAheadChoice choice(kPerLook, microseconds{200});
        for (std::size_t g = 0; g < c.groups.size(); ++g) {
            const ListingGroup &group = c.groups[g];
            const bool eachTimed = choice.timesEachListing();
            EXPECT_EQ(choice.startsGroup(), choice.ahead() == Ahead::Off && !eachTimed) << g;
            bool ended = false;
            for (std::size_t i = 0; i < kPerLook; ++i) {
                ASSERT_FALSE(ended) << "a group ended early, at " << i;
                if (!choice.timesListings())
                    break;
                const auto processor = eachTimed && group.processor
                                           ? std::optional<nanoseconds>(*group.processor)
                                           : std::nullopt;
                ended = choice.listed(group.wall, processor);
            }
            if (ended) {
                // The group's processor time is asked for only where it can change the verdict.
                const bool quick = group.wall < microseconds{200};
                EXPECT_EQ(choice.needsGroupProcessor(),
                          choice.ahead() == Ahead::Off && !eachTimed && !quick)
                    << g;
                choice.judge(group.group ? std::optional<nanoseconds>(*group.group) : std::nullopt);
            }
            EXPECT_EQ(choice.ahead(), c.after[g]) << "after group " << g;
            EXPECT_EQ(choice.timesEachListing(), c.eachTimed[g]) << "after group " << g;
        }
    }
}

} // namespace
} // namespace quolbex
