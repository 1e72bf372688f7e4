#include "engine/threads/process_limits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <sched.h>
#endif

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace quolbex {
namespace {

#ifndef _WIN32

// Puts the open-file limits back as they were, whatever the test did to them.
class OpenFileLimitGuard {
public:
    OpenFileLimitGuard() { ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0; }
    ~OpenFileLimitGuard() {
        if (ok_)
            setrlimit(RLIMIT_NOFILE, &saved_);
    }
    OpenFileLimitGuard(const OpenFileLimitGuard &) = delete;
    OpenFileLimitGuard &operator=(const OpenFileLimitGuard &) = delete;
    bool ok() const { return ok_; }
    const rlimit &saved() const { return saved_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

rlimit currentLimit() {
    rlimit limit{};
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0) << std::strerror(errno);
    return limit;
}

TEST(RaiseOpenFileLimit, SoftLimitReachesTheHardOne) {
    OpenFileLimitGuard guard;
    ASSERT_TRUE(guard.ok()) << std::strerror(errno);
    const rlim_t hard = guard.saved().rlim_max;
    if (hard < 64)
        GTEST_SKIP() << "the hard limit on open files is " << hard << ": nothing to raise";
    // Soft limits the test starts from: far below the hard one, one below it, and at it.
    for (const rlim_t soft : {rlim_t{32}, hard - 1, hard}) {
        rlimit lowered{soft, hard};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0) << std::strerror(errno);
        EXPECT_TRUE(raiseOpenFileLimit()) << "from " << soft;
        const rlimit after = currentLimit();
        EXPECT_EQ(after.rlim_cur, hard) << "from " << soft;
        EXPECT_EQ(after.rlim_max, hard) << "the hard limit changed, from " << soft;
    }
}

#else

TEST(RaiseOpenFileLimit, NothingToRaise) {
    EXPECT_TRUE(raiseOpenFileLimit());
}

#endif

#ifdef __linux__

// A process allowed fewer processors than the machine has (a container, `taskset`) counts only
// those: the copy-ahead workers are chosen from it.
TEST(UsableProcessors, CountsOnlyTheProcessorsThisProcessMayRunOn) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    std::size_t first = 0;
    while (!CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned counted = usableProcessors();
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(counted, 1u);
    EXPECT_EQ(usableProcessors(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

#endif

} // namespace
} // namespace quolbex
