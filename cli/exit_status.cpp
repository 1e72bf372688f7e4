#include "exit_status.h"

namespace quolbex::cli {

int exitStatusOf(const JobReport &report, const OutputEnd &output) {
    switch (report.end) {
    case JobEnd::Refused:
    case JobEnd::Ignored:
        // Nothing was walked; what was printed is the one line saying why.
        return kExitRefused;
    case JobEnd::Stopped:
        return output.stoppedStatus;
    case JobEnd::OutOfMemory:
        // Abandoned like a stop, but nobody asked for it: some files were not copied.
        return output.closed ? output.stoppedStatus : kExitSomeFailed;
    case JobEnd::Finished:
        break;
    }
    // A reader that left after the last yield found the job done: the record it was to have
    // is cut short all the same.
    if (output.closed)
        return output.stoppedStatus;
    return report.failureCount > 0 || report.notKnownKept > 0 || !output.written ||
                   !output.listWritten
               ? kExitSomeFailed
               : kExitCopied;
}

int exitStatusOfCheck(const ListCheck &checked, bool written) {
    if (checked.listError)
        return kExitRefused;
    return checked.differing > 0 || checked.unreadable > 0 || !written ? kExitSomeFailed
                                                                       : kExitCopied;
}

int exitStatusOfPrinting(bool written) {
    return written ? kExitCopied : kExitSomeFailed;
}

} // namespace quolbex::cli
