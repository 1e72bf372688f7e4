// The engine's own threads leave the process's signals to the program's threads.

#include "engine/helper_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

namespace quolbex::test {
namespace {

sigset_t currentMask() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

TEST(HelperThreadTest, TakesNoStopSignalButStillItsOwnFaults) {
    const sigset_t before = currentMask();
    sigset_t inside;
    helperThread([&] { inside = currentMask(); }).join();
    for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1})
        EXPECT_EQ(sigismember(&inside, stop), 1) << "signal " << stop;
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        EXPECT_EQ(sigismember(&inside, fault), 0) << "signal " << fault;
    // The thread that made it takes them as before.
    const sigset_t after = currentMask();
    for (int signal = 1; signal < NSIG; ++signal)
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << "signal " << signal;
}

} // namespace
} // namespace quolbex::test
