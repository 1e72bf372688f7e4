#pragma once

#include <string>

namespace quolbex {
class CopyJob;
}

namespace quolbex::cli {

// Makes the system's stop requests ask `job` to stop at its next yield: SIGINT and SIGTERM, or on
// Windows Ctrl-C, Ctrl-Break and the closing of the console. A second Ctrl-C (or signal) ends
// the program at once, as it would without this handler. `job` must outlive the program's use
// of it; the handlers stay installed.
void installStopHandlers(CopyJob &job);

// Whether a stop request came.
bool stopWasRequested();

// The exit status of the program when a stop request ended its job.
int stoppedExitStatus();

// Says that the job has ended and everything about it is printed. The closing of a Windows
// console waits for this (for a few seconds at most) before the system ends the program.
void jobEnded();

// The help text's closing lines: how to stop a job, and the exit statuses.
std::string stopHelpText();

} // namespace quolbex::cli
