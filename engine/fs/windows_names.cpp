/*
 * Checks file names against Windows' rules by their text alone and finds a copy number whose name
 * passes. nameWindowsRefuses() tries the rules in turn and returns the first one broken as an
 * error code, whose category supplies the message. numberWindowsTakes() composes the name for one
 * number after another and puts it through that check until one passes or the bound is reached.
 */
#include "engine/fs/windows_names.h"

#include "engine/naming/copy_name.h"

#include <array>
#include <limits>
#include <string>

namespace quolbex {

namespace {

// Values start at 1 because an error_code of 0 reads as no error.
enum class Refusal { RefusedCharacter = 1, TrailingDotOrSpace, DeviceName };

class WindowsNameCategory final : public std::error_category {
public:
    const char *name() const noexcept override { return "Windows name"; }
    std::string message(int value) const override {
        switch (static_cast<Refusal>(value)) {
        case Refusal::RefusedCharacter:
            return "Windows refuses the characters < > : \" / \\ | ? * and control characters in "
                   "a name";
        case Refusal::TrailingDotOrSpace:
            return "Windows refuses a name that ends in a dot or a space";
        case Refusal::DeviceName:
            return "Windows keeps this name for a device";
        }
        return "Windows refuses this name";
    }
};

std::error_code refusal(Refusal why) {
    // An error_code keeps only a pointer to its category, and categories compare by address, so
    // all codes share this one lasting instance.
    static const WindowsNameCategory category;
    return {static_cast<int>(why), category};
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `upperWord` must already be in capitals: only `text` is folded, and only its ASCII letters.
bool equalsUpper(std::string_view text, std::string_view upperWord) {
    if (text.size() != upperWord.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (upper(text[i]) != upperWord[i])
            return false;
    return true;
}

// CON, PRN, AUX, NUL; COM and LPT with a digit 1 to 9 or a superscript one, two or three, which
// Windows takes for digits here.
bool isDeviceName(std::string_view base) {
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (equalsUpper(base, device))
            return true;
    if (base.size() < 4 ||
        (!equalsUpper(base.substr(0, 3), "COM") && !equalsUpper(base.substr(0, 3), "LPT")))
        return false;
    // What follows the three letters decides: COM1 is a device, COM0 and COM10 are not.
    const std::string_view number = base.substr(3);
    if (number.size() == 1)
        return number[0] >= '1' && number[0] <= '9';
    static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2",
                                                                      "\xC2\xB3"};
    for (const std::string_view superscript : kSuperscripts)
        if (number == superscript)
            return true;
    return false;
}

} // namespace

std::optional<char> characterWindowsRefuses(std::string_view text) {
    // Without the cast, bytes of non-ASCII UTF-8 characters would be negative where char is signed
    // and pass for control characters.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 32 ||
            std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return c;
    return std::nullopt;
}

std::error_code nameWindowsRefuses(std::string_view name) {
    if (holdsCharacterWindowsRefuses(name))
        return refusal(Refusal::RefusedCharacter);
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return refusal(Refusal::TrailingDotOrSpace);
    // The device is named by what comes before the first dot, spaces at its end left out.
    std::string_view base = name.substr(0, name.find('.'));
    // In "con .txt" the text before the dot is "con ", which is cut to "con" and refused.
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    if (isDeviceName(base))
        return refusal(Refusal::DeviceName);
    return {};
}

// `from` and `digits` in StrNumar's order (the number, then its digits), as every caller of both
// writes them. NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
NumberWindowsTakes numberWindowsTakes(std::string_view prefix, std::int64_t from,
                                      std::int64_t digits, std::string_view extension) {
    std::error_code refused;
    // Tries `from` and up to 16 numbers after it, 17 names in all: "LPT" from 1 with no digits
    // passes over 1 to 9 and returns 10.
    for (std::int64_t number = from; number - from <= kMaxRefusedNumbers; ++number) {
        refused = nameWindowsRefuses(composeCopyName(prefix, number, digits, extension));
        if (!refused)
            return {number, {}};
        // Stepping past the largest value would overflow, so the search ends with the last
        // refusal.
        if (number == std::numeric_limits<std::int64_t>::max())
            break;
    }
    return {from, refused};
}

} // namespace quolbex
