#pragma once

#include "engine/fs/file_system.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quolbex {

class JobWindow;

// The window's fields as the values a job works with: the one place their texts become numbers.
// Each call reads its field from the window once, at the moment the job makes it (the job reads
// some of them again while it runs, and sees edits made meanwhile); nothing where the text does
// not read as a value.
class FieldValues {
public:
    explicit FieldValues(JobWindow &window) : window_(window) {}

    std::optional<std::int64_t> start();          // Text5: the first sequence number
    std::optional<std::int64_t> digits();         // Text4: digits of a sequence name
    std::optional<fs::MinimumSize> minimumSize(); // Text6: the minimum file size
    // Text3: the prefix of a sequence name, with the character that keeps it from beginning a
    // name, if any.
    struct Prefix {
        std::string text;
        std::optional<char> refused; // see refusedPrefixCharacter
        bool usable() const { return !refused; }
    };
    Prefix prefix();

private:
    JobWindow &window_;
};

// The fields a job reads again while it runs, each as last read validly: a text that no longer
// reads as a value keeps the last valid one. The values are valid once set() was called.
class LatestFieldValues {
public:
    // Reads from `fields`, which must outlive this object.
    explicit LatestFieldValues(FieldValues &fields) : fields_(fields) {}

    // The values the job's checks read, valid all three.
    void set(fs::MinimumSize minimum, std::int64_t digits, std::string prefix) {
        minimum_ = minimum;
        digits_ = digits;
        prefix_ = std::move(prefix);
    }
    // Reads Text6 (the minimum size) and returns its latest valid value.
    fs::MinimumSize minimumSize() {
        if (const auto value = fields_.minimumSize())
            minimum_ = *value;
        return minimum_;
    }
    // Reads Text4 (the digit count) and returns its latest valid value.
    std::int64_t digits() {
        if (const auto value = fields_.digits())
            digits_ = *value;
        return digits_;
    }
    // Reads Text3, kept only when it can begin a name.
    void readPrefix() {
        if (FieldValues::Prefix prefix = fields_.prefix(); prefix.usable())
            prefix_ = std::move(prefix.text);
    }
    // The latest valid values, without reading the fields; the references stay valid.
    fs::MinimumSize lastMinimumSize() const { return minimum_; }
    const std::int64_t &lastDigits() const { return digits_; }
    const std::string &lastPrefix() const { return prefix_; }

private:
    FieldValues &fields_;
    fs::MinimumSize minimum_;
    std::int64_t digits_ = 0;
    std::string prefix_;
};

// Why the rename mode's prefix cannot begin a name: the first character of it that is a folder
// separator, or on Windows any character Windows refuses in a name (a separator among them), so
// that no file fails on it one by one. Nothing when the prefix can begin a name.
std::optional<char> refusedPrefixCharacter(std::string_view prefix);

} // namespace quolbex
