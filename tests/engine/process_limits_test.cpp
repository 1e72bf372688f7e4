#include "engine/process_limits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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

} // namespace
} // namespace quolbex
