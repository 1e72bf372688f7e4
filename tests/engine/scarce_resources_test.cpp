// A job on a system that is short of threads or descriptors: every helper thread only speeds
// the job up, so a refused one is done without; a folder the walk meets while every descriptor
// is taken is opened once the job has given some back, never skipped.

#include "fault_backend.h"
#include "job_fixture.h"

#include "engine/threads/descriptor_budget.h"
#include "engine/threads/helper_thread.h"
#include "engine/threads/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

// Refuses the helper threads `refuse` picks by their number (from 1) for as long as it lives.
class RefusedThreads {
public:
    explicit RefusedThreads(std::function<bool(int)> refuse) {
        refuseHelperThreads([this, refuse = std::move(refuse)] { return refuse(++asked); });
    }
    ~RefusedThreads() { refuseHelperThreads({}); }
    RefusedThreads(const RefusedThreads &) = delete;
    RefusedThreads &operator=(const RefusedThreads &) = delete;
    int asked = 0; // starts asked for so far
};

std::error_code code(int value) {
    return {value, std::generic_category()};
}

TEST(ScarceThreadsTest, WorkerThreadsStartWhatTheSystemGives) {
    std::mutex mutex;
    for (const int refusedFrom : {1, 2, 4}) {
        SCOPED_TRACE(refusedFrom);
        RefusedThreads refused([&](int n) { return n >= refusedFrom; });
        WorkerThreads workers(mutex, 3, [](std::unique_lock<std::mutex> &) { return false; });
        EXPECT_EQ(workers.count(), static_cast<std::size_t>(std::min(refusedFrom - 1, 3)));
        EXPECT_EQ(workers.add(), refusedFrom > 4);
        workers.stop();
    }
}

TEST(ScarceThreadsTest, ARefusedThreadIsCountedWithItsReason) {
    const HelperRefusals before = helperThreadRefusals();
    {
        RefusedThreads refused([](int) { return true; });
        EXPECT_FALSE(helperThread([] {}));
    }
    const HelperRefusals after = helperThreadRefusals();
    EXPECT_EQ(after.count, before.count + 1);
    EXPECT_EQ(after.lastReason, std::errc::resource_unavailable_try_again);
    std::optional<std::thread> given = helperThread([] {});
    ASSERT_TRUE(given);
    given->join();
    EXPECT_EQ(helperThreadRefusals().count, after.count);
}

class ScarceResourcesTest : public ::testing::Test, public JobFixture {
protected:
    // Three folders of small files, copied ahead, and one large file the job copies itself.
    void writeTree() {
        for (unsigned folder = 0; folder < 3; ++folder)
            for (unsigned file = 0; file < 12; ++file)
                writeFile(src() / ("roll" + std::to_string(folder)) /
                              ("p" + std::to_string(10 + file) + ".jpg"),
                          21000 + 10 * file + folder, 12 * folder + file);
        writeFile(src() / "roll1" / "clip.avi", 3 << 20, 99);
    }
    static constexpr int kFiles = 37;

    // Every source file has its copy, in the walk's order: roll0's, then roll1's (clip.avi
    // first), then roll2's.
    void expectAllCopied(const JobReport &report) {
        EXPECT_EQ(report.end, JobEnd::Finished);
        EXPECT_EQ(report.failureCount, 0)
            << (report.failures.empty() ? std::string() : report.failures[0].error.message());
        EXPECT_EQ(report.filesCopied, kFiles);
        EXPECT_EQ(listTree(dst()).size(), static_cast<std::size_t>(kFiles));
        // The measuring pass passed over no folder either.
        std::int64_t bytes = 3 << 20;
        for (unsigned folder = 0; folder < 3; ++folder)
            for (unsigned file = 0; file < 12; ++file)
                bytes += 21000 + 10 * file + folder;
        EXPECT_EQ(report.measuredBytes, bytes);
        std::vector<fsys::path> order;
        for (unsigned folder = 0; folder < 3; ++folder) {
            const fsys::path roll = src() / ("roll" + std::to_string(folder));
            if (folder == 1)
                order.push_back(roll / "clip.avi");
            for (unsigned file = 0; file < 12; ++file)
                order.push_back(roll / ("p" + std::to_string(10 + file) + ".jpg"));
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::string number = std::to_string(i + 1);
            number.insert(0, 6 - number.size(), '0');
            const fsys::path copy =
                dst() / ("Nume" + number + (order[i].extension() == ".avi" ? ".AVI" : ".JPG"));
            EXPECT_EQ(readText(copy), readText(order[i])) << copy;
        }
    }
};

// Each helper of a job (size look-ups, the flusher, readers ahead, more readers) is refused in
// turn, and all of them at once: the job copies everything all the same, and says once that it
// went without.
TEST_F(ScarceResourcesTest, ARefusedHelperThreadIsDoneWithout) {
    writeTree();
    struct Case {
        const char *name;
        std::function<bool(int)> refuse;
    };
    const Case cases[] = {
        {"none refused", [](int) { return false; }},
        {"every one refused", [](int) { return true; }},
        {"the first refused", [](int n) { return n == 1; }},
        {"the second refused", [](int n) { return n == 2; }},
        {"the third refused", [](int n) { return n == 3; }},
        {"all but the first refused", [](int n) { return n > 1; }},
        {"every other refused", [](int n) { return n % 2 == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fsys::remove_all(dst());
        fsys::create_directories(dst());
        window.helperRefusals.clear();
        int refusals = 0;
        JobReport report;
        {
            RefusedThreads refused([&](int n) {
                const bool no = c.refuse(n);
                refusals += no ? 1 : 0;
                return no;
            });
            // Small batches: several flushes, each done by the flusher or by the job.
            report = job.run(JobOptions{.copyAheadWorkers = 2, .batches = {1 << 20, {}, 4}});
        }
        expectAllCopied(report);
        EXPECT_EQ(report.helperThreadRefused, refusals > 0);
        ASSERT_EQ(window.helperRefusals.size(), refusals > 0 ? 1u : 0u);
        if (refusals > 0) {
            EXPECT_EQ(window.helperRefusals[0], std::errc::resource_unavailable_try_again);
        }
    }
}

} // namespace
} // namespace quolbex::test

namespace quolbex::test {
namespace {

// Each open of the job in turn finds no descriptor free (EMFILE, as at a small `ulimit -n`):
// the folder, the source file or the temporary is opened once some are given back or come
// free, and nothing is skipped.
TEST_F(ScarceResourcesTest, AnOpenThatFindsNoDescriptorIsTriedAgainNeverSkipped) {
    writeTree();
    const std::pair<FaultOp, const char *> ops[] = {
        {FaultOp::OpenFolder, "folder open"},
        {FaultOp::OpenForReading, "source open"},
        {FaultOp::Create, "temporary"},
    };
    for (const auto &[op, opName] : ops) {
        int opens = 0;
        {
            FaultBackend counting({});
            fsys::remove_all(dst());
            fsys::create_directories(dst());
            expectAllCopied(job.run());
            opens = counting.calls(op);
        }
        ASSERT_GT(opens, 0) << opName;
        for (int nth = 1; nth <= opens; ++nth) {
            SCOPED_TRACE(std::string(opName) + " " + std::to_string(nth) + " of " +
                         std::to_string(opens));
            fsys::remove_all(dst());
            fsys::create_directories(dst());
            window.failedPaths.clear();
            JobReport report;
            {
                FaultBackend system({{op, code(EMFILE), nth, ""}});
                report = job.run();
            }
            expectAllCopied(report);
            EXPECT_EQ(window.failedPaths, std::vector<std::string>{});
        }
    }
}

} // namespace
} // namespace quolbex::test

namespace quolbex::test {
namespace {

// What a job may hold open at once stays within a small limit, with room left for the
// program's own files; from the usual limits on, every part has its full size, as before the
// limit was shared.
TEST(DescriptorBudgetTest, PartsFitASmallLimitAndAreWholeAtTheUsualOnes) {
    for (const std::size_t limit :
         {std::size_t{16}, std::size_t{20}, std::size_t{24}, std::size_t{32}, std::size_t{40},
          std::size_t{64}, std::size_t{128}, std::size_t{255}}) {
        SCOPED_TRACE(limit);
        const DescriptorBudget budget = DescriptorBudget::forLimit(limit);
        // The walk's levels with their second handles, the steps ahead, the copies made ahead,
        // the look-ups (measuring pass only), the listings, two batches of waiting copies and
        // the source folders they hold (one batch's count).
        const std::size_t held = 2 * budget.openLevels + budget.stepsAhead + budget.copiesAhead +
                                 budget.listingThreads + 3 * budget.batchFiles;
        EXPECT_LE(held, limit - 3) << "the standard streams need theirs";
        EXPECT_GE(budget.openLevels, 2u);
        EXPECT_GE(budget.stepsAhead, 1u);
        EXPECT_GE(budget.batchFiles, 2u);
    }
    for (const std::size_t limit : {std::size_t{256}, std::size_t{1024}, std::size_t{1} << 20}) {
        SCOPED_TRACE(limit);
        const DescriptorBudget budget = DescriptorBudget::forLimit(limit);
        EXPECT_EQ(budget.openLevels, 128u);
        EXPECT_EQ(budget.listingThreads, 4u);
        EXPECT_EQ(budget.stepsAhead, 16u);
        EXPECT_EQ(budget.sizeBatches, 64u);
        EXPECT_EQ(budget.batchFiles, std::min<std::size_t>(limit / 8, 2048));
    }
}

} // namespace
} // namespace quolbex::test
