#pragma once

#include <string>

namespace quolbex {
class CopyJob;
}

namespace quolbex::cli {

// Makes the system's stop requests ask `job` to stop at its next yield, where the job removes the
// temporary of the file in progress: SIGINT, SIGTERM and SIGHUP, or on Windows Ctrl-C, Ctrl-Break
// and the closing of the console. A second such request ends the program at once, as it would
// without this handler; on POSIX systems it first removes every temporary of this process in
// `destinationFolder` (the job, between two yields, may be writing one), while on Windows the copy
// in progress has no name and vanishes with the process by itself. SIGPIPE is ignored: a write
// to a pipe whose reader is gone fails with EPIPE, which the caller sees and reports, instead of
// ending the program with a temporary open. `job` must outlive the program's use of it; the
// handlers stay installed. Call it once, before the job starts any thread.
void installStopHandlers(CopyJob &job, const std::string &destinationFolder);

// Whether a stop request came.
bool stopWasRequested();

// The exit status of the program when a stop request ended its job, or (`outputClosed`) the
// job stopped because nobody read its output any more.
int stoppedExitStatus(bool outputClosed);

// Says that the job has ended and everything about it is printed. The closing of a Windows
// console waits for this (for a few seconds at most) before the system ends the program.
void jobEnded();

// The help text's closing lines: how to stop a job, and the exit statuses.
std::string stopHelpText();

} // namespace quolbex::cli
