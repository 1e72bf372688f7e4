#include "job_presentation.h"

#include "engine/escaped_text.h"

namespace quolbex {

namespace {

// Where the progress bar goes: the status bar's second panel, 40 twips inside its edges.
constexpr int kProgressPanel = 2;
constexpr int kProgressMarginTwips = 40;

// One line of the end-of-job failure list: the path, then the reason, each kept on the line.
std::string failureLine(const std::string &path, const std::string &reason) {
    return escapedText(path) + ": " + escapedText(reason);
}

// The end-of-job note of what the file system of `destination` could not keep of the copies;
// empty when it kept everything.
std::string metadataNote(const JobReport &report, const std::string &destination) {
    const char *lost = report.timesNotKept && report.permissionsNotKept
                           ? "the modification times and permission bits"
                       : report.timesNotKept       ? "the modification times"
                       : report.permissionsNotKept ? "the permission bits"
                                                   : nullptr;
    if (lost == nullptr)
        return {};
    return "The file system of " + escapedText(destination) + " did not keep " + lost +
           " of the copies.";
}

// What went wrong, for the status text after "Finish!": the files not copied and those not
// known to be kept, then the folders and the destination, which are no files; empty when
// nothing did.
std::string troubleText(const JobReport &report) {
    std::string text;
    const auto add = [&](const std::string &part) { text += (text.empty() ? "" : ", ") + part; };
    if (report.filesNotCopied > 0)
        add(std::to_string(report.filesNotCopied) + " not copied");
    if (report.notKnownKept > 0)
        add(std::to_string(report.notKnownKept) + " not known to be kept");
    if (report.foldersNotRead > 0)
        add(std::to_string(report.foldersNotRead) +
            (report.foldersNotRead == 1 ? " folder not read" : " folders not read"));
    if (report.destinationError)
        add(report.destinationError->operation == fs::Operation::Flush ? "destination not flushed"
                                                                       : "destination not opened");
    return text;
}

// The end-of-job box's first line: what could not be done, the files first, then the folders
// and the destination, which are no files.
std::string headingText(const JobReport &report) {
    std::string text;
    const auto add = [&](const std::string &part) { text += (text.empty() ? "" : ", ") + part; };
    const auto counted = [](std::int64_t n, const char *one, const char *many) {
        return std::to_string(n) + (n == 1 ? one : many);
    };
    if (report.filesNotCopied > 0)
        add(counted(report.filesNotCopied, " file", " files") + " could not be copied");
    if (report.foldersNotRead > 0)
        add(counted(report.foldersNotRead, " folder", " folders") + " could not be read");
    if (report.destinationError)
        add(report.destinationError->operation == fs::Operation::Flush
                ? "the destination could not be flushed"
                : "the destination could not be opened");
    if (!text.empty() && text[0] == 't')
        text[0] = 'T';
    return text + ":";
}

} // namespace

std::string ListMessage::foldedText() const {
    std::string text = heading;
    if (!list.empty())
        text += "\n" + list;
    if (!notes.empty())
        text += "\n\n" + notes;
    return text;
}

std::string ListMessage::unfoldedText() const {
    return notes.empty() ? heading : heading + "\n\n" + notes;
}

std::string refusedCharacterWords(char character) {
    struct Words {
        char character;
        const char *words;
    };
    static constexpr Words kWords[] = {
        {'/', "a folder separator"},   {'\\', "a folder separator"},
        {':', "a colon (:)"},          {'*', "an asterisk (*)"},
        {'?', "a question mark (?)"},  {'"', "a double quote (\")"},
        {'<', "a less-than sign (<)"}, {'>', "a greater-than sign (>)"},
        {'|', "a vertical bar (|)"},
    };
    for (const Words &entry : kWords)
        if (entry.character == character)
            return entry.words;
    const std::string alone(1, character);
    if (static_cast<unsigned char>(character) < 0x20 || character == 0x7f)
        return "a control character (" + escapedText(alone) + ")";
    return "the character " + escapedText(alone);
}

std::string refusalText(const JobReport &report) {
    switch (report.refusal) {
    case Refusal::NoSource:
        return "Put the Source Folder!";
    case Refusal::NoDestination:
        return "Put the Destination Folder!";
    case Refusal::SourceMissing:
        return "The Source Folder does not exist!";
    case Refusal::DestinationMissing:
        return "The Destination Folder does not exist!";
    case Refusal::BadStart:
        return "Put a valid Start number!";
    case Refusal::BadDigits:
        return "Put a valid number of digits!";
    case Refusal::BadSize:
        return "Put a valid file size!";
    case Refusal::BadPrefix:
        return "The Name cannot contain " + refusedCharacterWords(report.refusedCharacter) + "!";
    case Refusal::None:
        break;
    }
    return "";
}

void JobPresentation::phaseStarted(JobPhase phase) {
    switch (phase) {
    case JobPhase::Measuring:
        failureLines_.clear();
        setStatusText("Preparing ...");
        break;
    case JobPhase::Copying:
        attachProgressBar(kProgressPanel, kProgressMarginTwips);
        setBarColor(kBarColor);
        setProgressValue(0);
        setStatusText("Processing ...");
        break;
    }
}

void JobPresentation::waitingForOtherJob(bool waiting) {
    // Only in the copy pass, whose status text comes back once the other job lets go.
    setStatusText(waiting ? "Waiting for another job ..." : "Processing ...");
}

void JobPresentation::jobAbandoned() {
    showMessage("Out of memory: the job was abandoned. The files it copied are complete.");
}

void JobPresentation::refused(const JobReport &report) {
    showMessage(refusalText(report));
}

void JobPresentation::fileFailed(const std::string &path, const fs::Error &error) {
    failureLines_ += failureLine(path, error.message());
    failureLines_ += '\n';
}

void JobPresentation::jobFinished(const JobReport &report, const std::string &destination) {
    const std::string note = metadataNote(report, destination);
    const std::string trouble = troubleText(report);
    if (trouble.empty()) {
        setStatusText("Finish!");
        if (!note.empty())
            showMessage(note);
        return;
    }
    setStatusText("Finish! (" + trouble + ")");
    if (report.failureCount == 0) {
        if (!note.empty())
            showMessage(note);
        return;
    }
    ListMessage message;
    message.heading = headingText(report);
    for (const JobFailure &failure : report.failures) {
        message.list += failureLine(failure.path, failure.error.message());
        message.list += '\n';
    }
    auto unlisted = report.failureCount - static_cast<std::int64_t>(report.failures.size());
    // The destination's failure comes last, and is said even when the list is cut short.
    const bool destinationUnlisted = unlisted > 0 && report.destinationError;
    if (destinationUnlisted)
        --unlisted;
    if (unlisted > 0)
        message.list += "... and " + std::to_string(unlisted) + " more\n";
    if (destinationUnlisted)
        message.list += failureLine(destination, report.destinationError->message()) + '\n';
    if (!message.list.empty())
        message.list.pop_back();
    message.notes = note;
    // The status bar's panel may cut its text short: the box says it whole.
    if (report.notKnownKept > 0)
        message.notes += (note.empty() ? "" : "\n\n") + std::to_string(report.notKnownKept) +
                         (report.notKnownKept == 1 ? " copy is" : " copies are") +
                         " not known to be kept: a flush of the destination failed after they "
                         "were named";
    message.details = failureLines_;
    if (!message.details.empty())
        message.details.pop_back();
    showMessageWithDetails(message);
}

} // namespace quolbex
