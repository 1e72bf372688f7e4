#pragma once

#include "engine/copy_job.h"
#include "engine/defaults.h"
#include "engine/job_window.h"
#include "ui/job_presentation.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace quolbex::test {

// A stand-in for the main window: fields are plain members, and everything the job does to the
// window is recorded as one line per call ("status Preparing ...", "range 42", "value 0" ...).
class ScriptedWindow : public JobPresentation {
public:
    std::string source;
    std::string destination;
    std::string extensions = std::string(defaults::kExtensions) + "\r\n";
    std::string minimumSize = defaults::kMinimumSize;
    std::string digits = defaults::kDigits;
    std::string prefix = defaults::kPrefix;
    std::string start = defaults::kStart;
    bool keep = false;

    std::vector<std::string> events;   // status, range, value, attach, color, message
    std::vector<std::string> messages; // texts of the message boxes (a list folded)
    std::vector<std::string> details;  // their detailed texts, "" for a box without
    std::vector<std::string> unfolded; // their texts beside the unfolded details, or as shown
    std::vector<std::string> copied;   // "source -> target" per copied file
    // The source of each copy told (`copied`), by the copy's file name.
    std::map<std::string, std::filesystem::path> copiedSources() const {
        std::map<std::string, std::filesystem::path> sources;
        for (const std::string &line : copied) {
            const std::size_t arrow = line.find(" -> ");
            sources[std::filesystem::path(line.substr(arrow + 4)).filename().string()] =
                line.substr(0, arrow);
        }
        return sources;
    }
    std::vector<std::string> failedPaths; // paths reported as failed
    std::map<std::string, int> reads;     // field name -> times read
    int yields = 0;
    int keepAlives = 0;
    std::vector<std::error_code> helperRefusals; // reasons told by helperThreadRefused
    std::function<void()> onYield;               // runs inside each yield
    std::function<void()> onKeepAlive;           // runs inside each keep-alive

    std::string sourceFolder() override { return read("Text1", source); }
    std::string destinationFolder() override { return read("Text2", destination); }
    std::string extensionText() override { return read("Text7", extensions); }
    std::string minimumSizeText() override { return read("Text6", minimumSize); }
    std::string digitsText() override { return read("Text4", digits); }
    std::string prefixText() override { return read("Text3", prefix); }
    std::string startText() override { return read("Text5", start); }
    bool keepNames() override {
        ++reads["Option2"];
        return keep;
    }

    void showMessage(const std::string &text) override;
    void showMessageWithDetails(const ListMessage &message) override;
    void setStatusText(const std::string &text) override;
    void setProgressRange(std::int64_t maximum) override;
    void setProgressValue(std::int64_t value) override;
    void attachProgressBar(int panelIndex, int marginTwips) override;
    void setBarColor(std::uint32_t colorRef) override;
    void yield() override;
    void keepAlive() override;
    void helperThreadRefused(const std::error_code &reason) override {
        helperRefusals.push_back(reason);
    }
    void fileCopied(const std::string &from, const std::string &to) override;
    void fileFailed(const std::string &path, const fs::Error &error) override;

    // The recorded events that start with `kind` ("status", "value" ...), without the kind.
    std::vector<std::string> eventsOf(const std::string &kind) const;
    std::int64_t lastValue() const;

private:
    std::string read(const char *field, const std::string &value) {
        ++reads[field];
        return value;
    }
};

// A fresh temporary folder per test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Writes a file (making its folders) holding `size` bytes of a pattern that depends on `seed`.
void writeFile(const std::filesystem::path &path, std::size_t size, unsigned seed = 1);
void writeText(const std::filesystem::path &path, const std::string &content);
// A file's content, as readText() gives it: a string that a failing comparison prints short, as
// its size and a hash (and the text itself when it is short), never as all of its bytes.
class FileText : public std::string {
public:
    using std::string::string;
    explicit FileText(std::string content) : std::string(std::move(content)) {}
};
void PrintTo(const FileText &text, std::ostream *out);
FileText readText(const std::filesystem::path &path);
// Every entry below `root` as a sorted list of relative paths, folders ending in "/".
std::vector<std::string> listTree(const std::filesystem::path &root);

// Which file a path names: its device and inode, or on Windows its volume and file index. Equal
// before and after a job when the job left the file itself alone. Zero when there is no file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};
FileIdentity identityOf(const std::filesystem::path &path);

} // namespace quolbex::test
