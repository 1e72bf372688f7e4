#pragma once

#include "engine/fs/file_system.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace quolbex {

// An open that finds no descriptor free is tried again this many times at most, after the job
// gave some back, or, with none to give, after a short wait: a descriptor another thread holds
// for a moment (a copy made ahead, a listing ahead, the flusher) comes free meanwhile.
constexpr int kRoomAttempts = 8;
constexpr auto kRoomWait = std::chrono::milliseconds(20);

// Whether `code` says there was no descriptor free, the process's or the system's.
inline bool isOutOfFiles(const std::error_code &code) {
    return code == std::errc::too_many_files_open ||
           code == std::errc::too_many_files_open_in_system;
}
// Whether `outcome` failed for want of a descriptor.
inline bool isOutOfFiles(const fs::Outcome &outcome) {
    return outcome.failed() && isOutOfFiles(outcome.error().code);
}

// Runs `call` (returning an fs::Outcome) and again while it finds no descriptor free, up to
// kRoomAttempts times more: after `makeRoom` (returning whether it gave any back) or, when it
// gave none, after kRoomWait. Returns the last outcome.
template <typename Call, typename MakeRoom>
fs::Outcome withRoomForFiles(Call call, MakeRoom makeRoom) {
    for (int attempt = 0;; ++attempt) {
        fs::Outcome outcome = call();
        if (!isOutOfFiles(outcome) || attempt == kRoomAttempts)
            return outcome;
        if (!makeRoom())
            std::this_thread::sleep_for(kRoomWait);
    }
}

} // namespace quolbex
