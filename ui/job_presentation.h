#pragma once

#include "engine/job_report.h"
#include "engine/job_window.h"

#include <cstdint>
#include <string>

namespace quolbex {

// A message with a list the user can unfold, as the end-of-job box shows its failures: the
// heading, then the list's first lines while the list is folded, then the notes. Unfolded, the
// whole list is shown below the box's text, and its first lines leave the text, so that no line
// is shown twice.
struct ListMessage {
    std::string heading; // one line that says what the list is
    std::string list;    // the lines shown under the heading while the list is folded
    std::string notes;   // said after the list; empty for none
    std::string details; // the whole list, one entry a line

    // The box's text while the list is folded, and while it is unfolded.
    std::string foldedText() const;
    std::string unfoldedText() const;
};

// The window's words and looks for what a copy job reports: the status texts, the refusal
// sentences, the progress bar's panel and colour, the end-of-job message and its list of
// failures. It says them through the calls below, which the window implements. Qt-free, so that
// the engine's tests hear the very words the window shows.
class JobPresentation : public JobWindow {
public:
    // Shows a message box with an OK button only, no icon, and returns once it is closed.
    virtual void showMessage(const std::string &text) = 0;
    // Shows a message box like showMessage, whose list the user can unfold. A window without
    // such a box shows the folded text alone.
    virtual void showMessageWithDetails(const ListMessage &message) {
        showMessage(message.foldedText());
    }
    // Sets the text of the status bar's first panel.
    virtual void setStatusText(const std::string &text) = 0;
    // AttachProgressBar: places the progress bar into a status-bar panel (1-based), margin in
    // twips. Called on every job; a window embeds the bar on the first call only.
    virtual void attachProgressBar(int panelIndex, int marginTwips) = 0;
    // Sets the progress bar's fill colour, packed as red + 256 * green + 65536 * blue.
    virtual void setBarColor(std::uint32_t colorRef) = 0;

    // JobWindow: each report in the window's words. A window that overrides fileFailed calls
    // this one too: the end-of-job message lists what it was told.
    void phaseStarted(JobPhase phase) override;
    void refused(const JobReport &report) override;
    void jobFinished(const JobReport &report, const std::string &destination) override;
    void fileFailed(const std::string &path, const fs::Error &error) override;
    void waitingForOtherJob(bool waiting) override;
    // After a job that ended for want of memory (JobEnd::OutOfMemory): says so in a message.
    void jobAbandoned();

private:
    std::string failureLines_; // every failure of the job, one line each: the list's details
};

// The message a refusal shows ("Put the Source Folder!" ...); empty for Refusal::None.
std::string refusalText(const JobReport &report);

// A character that a name prefix may not hold, in the words both front ends name it with: "a
// folder separator" for "/" and "\", "a colon (:)", "a control character (\t)" ...
std::string refusedCharacterWords(char character);

// The bar colour: red 58, green 110, blue 165, red in the low byte.
inline constexpr std::uint32_t kBarColor = 58u + 256u * 110u + 65536u * 165u;

} // namespace quolbex
