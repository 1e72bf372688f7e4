#pragma once

#include <string>

namespace quolbex {
class CopyJob;
}

namespace quolbex::cli {

// Makes SIGINT, SIGTERM and SIGHUP ask `job` to stop at its next yield, where the job removes the
// temporary of the file in progress. A second such signal ends the program at once, as the
// signal would without this handler, but first removes every temporary of this process in
// `destinationFolder` (the job, between two yields, may be writing one). SIGPIPE is ignored: a
// write to a pipe whose reader is gone fails with EPIPE, which the caller sees and reports,
// instead of ending the program with a temporary open. `job` must outlive the program's use of
// it; the handlers stay installed. Call it once, before the job starts any thread.
void installStopHandlers(CopyJob &job, const std::string &destinationFolder);

// The signal that asked the job to stop, or 0 when none came.
int receivedStopSignal();

} // namespace quolbex::cli
