#pragma once

#include "engine/job_options.h"
#include "engine/job_report.h"
#include "engine/walk/extension_table.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quolbex {

class DurableNaming;
class JobWindow;

// The copy job the Copy button starts. It lives as long as its window: fileNo, totalBytes and
// the extension table keep their values between jobs.
class CopyJob {
public:
    explicit CopyJob(JobWindow &window);
    CopyJob(const CopyJob &) = delete;
    CopyJob &operator=(const CopyJob &) = delete;

    // Command3_Click: runs a whole job against the window's fields: the checks, the measuring
    // pass, the progress set-up, the copy pass and the final flush. Returns at once with
    // JobEnd::Ignored when called while a job runs (from inside one of its yields).
    JobReport run(const JobOptions &options = {});

    // Asks the running job to stop at its next yield: the file in progress is abandoned and its
    // temporary removed, nothing more is copied, no final status text is set. The copies it
    // completed before are flushed to disk and named, so a stopped job leaves every file it
    // reported, complete, and nothing else. Safe to call from a yield and from a signal handler.
    // A request made while no job runs is dropped: every run() starts with none pending.
    void stop() noexcept { stopRequested_.store(true, std::memory_order_relaxed); }

    bool isRunning() const noexcept { return running_; }

    // For a program that ends from inside a yield of a running job: flushes the copies the job
    // has completed, gives them their names and flushes those, as a stopped job does, waiting
    // for those flushes (and yielding meanwhile); the copies whose names are on the disk then
    // are told (JobWindow::fileCopied). A copy whose name would wait for another job's lock on
    // the destination is given up. The job itself must not go on after (it is asked to stop);
    // discardTemporary() then removes the temporary of the copy in progress.
    void nameCompletedCopies();

    // Removes the temporary file of the copy in progress, and those of the copies still waiting
    // for their names, so that the program can end at once from inside a yield without leaving
    // them behind. Waiting copies are lost (call nameCompletedCopies() first to keep them): a
    // copy gets its name only once its data is on the disk. The job must not go on after.
    void discardTemporary() noexcept;

    std::int64_t fileNo = 0;     // fileNo: sequence number the next copy receives
    std::int64_t totalBytes = 0; // totalBytes: measured total, then bytes copied so far
    ExtensionTable extensions;   // extList and extCount

private:
    friend class JobRun;

    JobWindow &window_;
    bool running_ = false;
    std::atomic<bool> stopRequested_{false};
    // Path of the named temporary of the copy in progress; empty when there is none (or when
    // the copy uses an unnamed temporary, which vanishes with the process).
    std::string currentTemporary_;
    // The copies of the copy pass that wait for their names; null outside the copy pass.
    DurableNaming *naming_ = nullptr;
};

} // namespace quolbex
