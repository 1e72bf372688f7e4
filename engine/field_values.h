#pragma once

#include "file_system.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Why the rename mode's prefix cannot begin a name: the first character of it that is a folder
// separator, or on Windows any character Windows refuses in a name (a separator among them), so
// that no file fails on it one by one. Nothing when the prefix can begin a name.
std::optional<char> refusedPrefixCharacter(std::string_view prefix);

} // namespace quolbex
