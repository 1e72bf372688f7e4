// A job whose destination another job holds locked (for a look and a rename, where the file
// system has neither a rename that refuses a taken name nor hard links: a card's FAT or exFAT
// through FUSE). It says that it waits, goes on once the other job lets go, and stops at once
// when asked to, instead of waiting unseen.

#include "fault_backend.h"
#include "job_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

const std::error_code kNotSupported = std::make_error_code(std::errc::operation_not_supported);

class OtherJobTest : public ::testing::Test, public JobFixture {};

#ifdef _WIN32
TEST_F(OtherJobTest, AJobWaitingForAnotherJobsLockSaysSoAndStopsOnRequest) {
    GTEST_SKIP() << "Windows' back end keeps no folder locks: its renames refuse taken names";
}
#else
TEST_F(OtherJobTest, AJobWaitingForAnotherJobsLockSaysSoAndStopsOnRequest) {
    for (unsigned i = 0; i < 6; ++i)
        writeFile(src() / ("p" + std::to_string(i) + ".jpg"), 21000 + i, i);
    constexpr const char *kWaiting = "Waiting for another job ...";
    enum class Then { Stop, Exit, LetGo };
    struct Case {
        const char *name;
        Then then; // while it waits: the user stops the job, the window's Exit, the other job
                   // lets go
    };
    for (const Case &c : {Case{"stopped while waiting", Then::Stop},
                          Case{"the window's Exit while waiting", Then::Exit},
                          Case{"the other job lets go", Then::LetGo}}) {
        SCOPED_TRACE(c.name);
        fsys::remove_all(dst());
        fsys::create_directories(dst());
        window.events.clear();
        // The other job: a lock on the destination folder, as every job takes it there.
        int other = ::open(dst().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        int yieldsWhileWaiting = 0;
        bool exited = false;
        const auto started = std::chrono::steady_clock::now();
        window.onYield = [&] {
            // A job that waits unseen, or that a stop does not end, would wait for ever: the
            // other job lets go at last, and the checks below tell what went wrong.
            if (other >= 0 &&
                std::chrono::steady_clock::now() - started > std::chrono::seconds(5)) {
                ::close(other);
                other = -1;
            }
            const std::vector<std::string> statuses = window.eventsOf("status");
            if (statuses.empty() || statuses.back() != kWaiting)
                return;
            if (++yieldsWhileWaiting < 3)
                return; // it keeps waiting, and keeps the window alive meanwhile
            if (c.then == Then::Stop) {
                job.stop();
            } else if (c.then == Then::Exit && !exited) {
                // What Form1's Exit does before the program ends: it must not wait for the
                // other job either.
                exited = true;
                job.nameCompletedCopies();
                job.discardTemporary();
            } else if (c.then == Then::LetGo && other >= 0) {
                ::close(other);
                other = -1;
            }
        };
        JobReport report;
        {
            // Named temporaries, which the file system can neither rename without replacing
            // nor link: each is named by a look and a rename under the folder's lock.
            FaultBackend card({{FaultOp::Name, kNotSupported, 0, ""}});
            card.unnamedFiles = false;
            report = job.run(JobOptions{.batches = {1 << 20, {}, 2}});
        }
        window.onYield = nullptr;
        if (other >= 0)
            ::close(other);
        EXPECT_TRUE(report.waitedForOtherJob);
        EXPECT_GE(yieldsWhileWaiting, 3);
        EXPECT_EQ(report.failureCount, 0);
        const std::vector<std::string> statuses = window.eventsOf("status");
        if (c.then != Then::LetGo) {
            EXPECT_EQ(report.end, JobEnd::Stopped);
            // Nothing got a name while the other job held the folder, and no temporary stays.
            EXPECT_EQ(report.filesCopied, 0);
            EXPECT_EQ(listTree(dst()), std::vector<std::string>{});
            EXPECT_EQ(statuses, (std::vector<std::string>{"Preparing ...", "Processing ...",
                                                          kWaiting, "Processing ..."}));
        } else {
            EXPECT_EQ(report.end, JobEnd::Finished);
            EXPECT_EQ(report.filesCopied, 6);
            EXPECT_EQ(listTree(dst()).size(), 6u);
            EXPECT_EQ(statuses, (std::vector<std::string>{"Preparing ...", "Processing ...",
                                                          kWaiting, "Processing ...", "Finish!"}));
        }
    }
}
#endif

} // namespace
} // namespace quolbex::test
