#pragma once

#include "engine/fs/fs_error.h"
#include "engine/job_report.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace quolbex {

// The passes of a job, as the window is told of them.
enum class JobPhase {
    Measuring, // the measuring pass begins
    Copying,   // the copy pass begins: the progress range is set, the bytes copied are 0
};

// What a copy job needs of the window that starts it: the current contents of its fields, read at
// the moments the job names, and a place to report to: the job's phases, a refusal, its progress,
// each file copied or failed, and its end. The job reports values; the words are the window's.
//
// The job calls these on its own thread, one at a time; a window implementation may process its
// events inside yield() and keepAlive(), and may edit its fields there, which the job then sees
// on its next read.
class JobWindow {
public:
    virtual ~JobWindow() = default;

    virtual std::string sourceFolder() = 0;      // Text1: the folder tree to gather from
    virtual std::string destinationFolder() = 0; // Text2: the one folder the copies go to
    virtual std::string extensionText() = 0;     // Text7: entries each closed by ";"
    virtual std::string minimumSizeText() = 0;   // Text6: minimum file size in bytes
    virtual std::string digitsText() = 0;        // Text4: number of digits of a sequence name
    virtual std::string prefixText() = 0;        // Text3: prefix of a sequence name
    virtual std::string startText() = 0;         // Text5: first sequence number
    virtual bool keepNames() = 0;                // Option2 selected: copies keep their own names

    // Called when a pass begins: Measuring once the fields are checked, Copying after the
    // progress range was set (not after a stop in the measuring pass).
    virtual void phaseStarted(JobPhase /*phase*/) {}
    // Called once when a field was empty or invalid, with the report that says why (its
    // `refusal`, and the character at fault for a prefix; the checks' order: Refusal); nothing
    // is walked then.
    virtual void refused(const JobReport & /*report*/) {}
    // Called once at the end of a job that ran both passes to the end (JobEnd::Finished), with
    // its report and the destination folder's path; not after a stop.
    virtual void jobFinished(const JobReport & /*report*/, const std::string & /*destination*/) {}
    // Sets the progress bar's range to 0 .. maximum (bytes).
    virtual void setProgressRange(std::int64_t maximum) = 0;
    // Sets the progress bar's position (bytes, never above the range's maximum).
    virtual void setProgressValue(std::int64_t value) = 0;
    // Lets the window process its pending events. Called after each copied file, every few MiB
    // of a long copy and while the final flush runs.
    virtual void yield() = 0;
    // Called once when the copy pass is over and its last flushes begin (the data of the copies
    // still waiting for their names, then the names), before the yields made while they run.
    // Not called in a dry run, nor after a stop. The bytes
    // copied may have reached the progress range's maximum long before (a file grew after it
    // was measured): only this says that what is left is the flush.
    virtual void flushStarted() {}
    // Called now and then during the measuring pass, which takes no input: a window may repaint.
    virtual void keepAlive() {}
    // Called when the job finds the destination folder's lock held by another job and waits
    // for it (true), and when that wait is over (false). The lock is held for a look and a
    // rename where the file system has neither a rename that refuses a taken name nor hard
    // links (a card's FAT or exFAT through FUSE); the job waits only while the other job is
    // held up itself. A stop request ends the wait.
    virtual void waitingForOtherJob(bool /*waiting*/) {}
    // Called once a job, soon after the system first refused to start one of its helper
    // threads (readers ahead, size look-ups, listings ahead, the flusher), with the system's
    // reason. The job goes on without it, more slowly: every helper only speeds it up.
    virtual void helperThreadRefused(const std::error_code & /*reason*/) {}

    // Called for each file the copy pass copies (or, in a dry run, would copy), with the full
    // source path and the full target path, once the copy's name is known to be on the disk:
    // after the flush that follows its naming has succeeded. A copy whose name that flush may
    // have lost is counted as not known to be kept and never told here, so that the files told
    // are exactly those JobReport::filesCopied counts. Called in the order of the walk, a batch
    // or two after the copy was made.
    virtual void fileCopied(const std::string & /*source*/, const std::string & /*target*/) {}
    // Called once for each entry that could not be measured or copied, with its full path and
    // what failed (Error::message() gives it in plain words).
    virtual void fileFailed(const std::string & /*path*/, const fs::Error & /*error*/) {}
};

} // namespace quolbex
