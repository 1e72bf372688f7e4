#include "stop_signal.h"

#include "engine/copy_job.h"

#include <csignal>

#include <signal.h>

namespace quolbex::cli {

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;
// Set before the handlers are installed and never changed after.
CopyJob *g_job = nullptr;

extern "C" void onStopSignal(int signalNumber) {
    if (g_stopSignal != 0) {
        // The user asks again: the job has not reached a yield, so end now.
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    g_stopSignal = signalNumber;
    // stop() only stores to an atomic flag, which is safe here.
    g_job->stop();
}

} // namespace

void installStopHandlers(CopyJob &job) {
    g_job = &job;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Both signals are blocked while either handler runs, so they cannot race on the flag.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // Restarted calls: a write to a full pipe must not lose its line to EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopWasRequested() {
    return g_stopSignal != 0;
}

int stoppedExitStatus() {
    return 128 + (g_stopSignal != 0 ? g_stopSignal : SIGINT);
}

void jobEnded() {}

std::string stopHelpText() {
    return "Ctrl-C or SIGTERM stops the job after the file in progress is abandoned; a second\n"
           "one ends the program at once.\n"
           "\n"
           "Exit status: 0 all files copied, 1 some could not be copied, 2 the job was refused\n"
           "or the command line is wrong, 130 stopped by SIGINT, 143 stopped by SIGTERM.\n";
}

} // namespace quolbex::cli
