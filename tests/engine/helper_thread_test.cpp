// The engine's own threads leave the process's signals to the program's threads.

#include "engine/threads/helper_thread.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace quolbex::test {
namespace {

#ifdef _WIN32
TEST(HelperThreadTest, TakesNoStopSignalButStillItsOwnFaults) {
    GTEST_SKIP() << "Windows sends a console's control events to a thread of their own, not "
                    "to any thread of the program: there is no mask to set";
}
#else
// With a null new set, pthread_sigmask ignores SIG_BLOCK and changes nothing: it only reports the
// mask of whichever thread calls this.
sigset_t currentMask() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

TEST(HelperThreadTest, TakesNoStopSignalButStillItsOwnFaults) {
    const sigset_t before = currentMask();
    sigset_t inside;
    // The lambda runs on the new thread and writes `inside` by reference, so it may be read only
    // after the join.
    std::optional<std::thread> thread = helperThread([&] { inside = currentMask(); });
    ASSERT_TRUE(thread);
    thread->join();
    for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1})
        EXPECT_EQ(sigismember(&inside, stop), 1) << "signal " << stop;
    // POSIX leaves the behaviour undefined when a thread's own fault raises one of these while it
    // is blocked, so they must stay open.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        EXPECT_EQ(sigismember(&inside, fault), 0) << "signal " << fault;
    // The thread that made it takes them as before.
    const sigset_t after = currentMask();
    // Compared with the earlier mask, not an empty one: a process can inherit blocked signals from
    // whatever started it.
    for (int signal = 1; signal < NSIG; ++signal)
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << "signal " << signal;
}
#endif

} // namespace
} // namespace quolbex::test
