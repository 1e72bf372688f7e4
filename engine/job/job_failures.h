#pragma once

#include "engine/fs/file_system.h"

#include <string>
#include <unordered_set>

namespace quolbex {

class JobWindow;
struct JobReport;

// What a reported failure is about, for the report's counts.
enum class Failed {
    File,        // a file the copy pass selected: it is not copied
    Folder,      // a folder of the source: its files are in no count
    Destination, // the destination folder could not be opened or flushed
};

// The failures a job reports: each path once, counted into the report by what it is about, told
// to the window, and listed in the report while its list has room (kMaxListedFailures).
class JobFailures {
public:
    // Reports into `report`, telling `window`; both must outlive this object.
    JobFailures(JobWindow &window, JobReport &report) : window_(window), report_(report) {}

    // Reports `error` of `path` as a failure of `what`, unless `path` was reported before
    // (then nothing is done). The first failure of the destination is its error in the report.
    void report(const std::string &path, fs::Error error, Failed what);

    // Whether the file `name` of `folder` was reported already.
    bool reported(const fs::Folder &folder, const char *name) const {
        return !paths_.empty() && paths_.count(folder.pathOf(name)) != 0;
    }

private:
    JobWindow &window_;
    JobReport &report_;
    std::unordered_set<std::string> paths_; // reported
};

} // namespace quolbex
