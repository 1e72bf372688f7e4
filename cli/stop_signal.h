#pragma once

namespace quolbex {
class CopyJob;
}

namespace quolbex::cli {

// Makes SIGINT and SIGTERM ask `job` to stop at its next yield. A second such signal ends the
// program at once, as the signal would without this handler. `job` must outlive the program's
// use of it; the handlers stay installed.
void installStopHandlers(CopyJob &job);

// The signal that asked the job to stop, or 0 when none came.
int receivedStopSignal();

} // namespace quolbex::cli
