// Stop requests on Windows come as console control events, each on a thread the system starts
// for it.

#include "stop_signal.h"

#include "console.h"
#include "engine/copy_job.h"
#include "exit_status.h"

#include <atomic>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quolbex::cli {

namespace {

// The system ends the program about five seconds after a close, log-off or shut-down event
// reaches it; the job is given most of that to abandon its file and remove its temporary.
constexpr DWORD kCloseWaitMs = 4500;

std::atomic<bool> g_stopRequested{false};
// Set before the handler is installed and never changed after.
CopyJob *g_job = nullptr;
HANDLE g_jobEnded = nullptr; // manual-reset event, set by jobEnded()

BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (g_stopRequested.exchange(true)) {
            // Asked again: the program ends now, without its exit handlers, so the console is
            // given back here. It ends itself, with the code Windows' own handler gives:
            // Wine's handler ended it with 0 at times.
            restoreConsole();
            ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
        }
        g_job->stop();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The program ends when this returns, whatever it returns: the job must be done first.
        g_stopRequested.store(true);
        g_job->stop();
        WaitForSingleObject(g_jobEnded, kCloseWaitMs);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void installStopHandlers(CopyJob &job, const std::string &) {
    g_job = &job;
    g_jobEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool stopWasRequested() {
    return g_stopRequested.load();
}

int stoppedExitStatus(bool outputClosed) {
    // What Windows gives a console program that Ctrl-C ends, so that a script tells a stopped
    // job from a failed one as it does for any other program; for output nobody reads, the
    // system's code for a pipe being closed.
    if (outputClosed && !g_stopRequested.load())
        return ERROR_NO_DATA;
    return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

std::vector<ExitStatus> exitStatuses() {
    return {{kExitCopied, ""},
            {kExitSomeFailed, ""},
            {kExitRefused, ""},
            {static_cast<int>(STATUS_CONTROL_C_EXIT), ""},
            {ERROR_NO_DATA, ""}};
}

void jobEnded() {
    if (g_jobEnded != nullptr)
        SetEvent(g_jobEnded);
}

std::string stopHelpText() {
    return "Ctrl-C or Ctrl-Break stops the job after the file in progress is abandoned; a\n"
           "second one ends the program at once. Closing the console window stops the job\n"
           "the same way. Either way no partial copy is left. The job stops the same way\n"
           "when the reader of its output goes away.\n"
           "\n"
           "Exit code (ERRORLEVEL): 0 all files copied, 1 some could not be copied (or no\n"
           "memory was left), 2 the job was refused or the command line is wrong;\n"
           "-1073741510 (0xC000013A, as for any program that Ctrl-C ends) stopped by Ctrl-C,\n"
           "Ctrl-Break or closing the console, and 232 when the output's reader was gone.\n";
}

} // namespace quolbex::cli
