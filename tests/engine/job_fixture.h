#pragma once

#include "scripted_window.h"

#include "engine/copy_job.h"

#include <filesystem>

namespace quolbex::test {

// A copy job whose window names the folders src/ and dst/ of a fresh temporary folder, both
// made. A test fixture derives from ::testing::Test (or TestWithParam) and from this.
class JobFixture {
public:
    JobFixture() {
        std::filesystem::create_directories(src());
        std::filesystem::create_directories(dst());
        window.source = src().string();
        window.destination = dst().string();
    }
    std::filesystem::path src() const { return temp / "src"; }
    std::filesystem::path dst() const { return temp / "dst"; }

    TempDir temp;
    ScriptedWindow window;
    CopyJob job{window};
};

} // namespace quolbex::test
