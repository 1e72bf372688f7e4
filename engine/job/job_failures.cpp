/*
 * Counts each failed path once, by kind, then passes it to the window and to the report's bounded
 * list.
 */
#include "engine/job/job_failures.h"

#include "engine/job_report.h"
#include "engine/job_window.h"

#include <utility>

namespace quolbex {

void JobFailures::report(const std::string &path, fs::Error error, Failed what) {
    if (!paths_.insert(path).second)
        return;
    ++report_.failureCount;
    switch (what) {
    case Failed::File:
        ++report_.filesNotCopied;
        break;
    case Failed::Folder:
        ++report_.foldersNotRead;
        break;
    case Failed::Destination:
        if (!report_.destinationError)
            report_.destinationError = error;
        break;
    }
    // The window is told even when the list is full, and before the list's entry moves `error`
    // away.
    window_.fileFailed(path, error);
    if (report_.failures.size() < kMaxListedFailures)
        report_.failures.push_back(JobFailure{path, std::move(error)});
}

} // namespace quolbex
