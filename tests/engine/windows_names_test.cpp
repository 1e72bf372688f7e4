// The names Windows refuses, as plain text rules: the same answers on every system.

#include "engine/fs/windows_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quolbex::test {
namespace {

enum class Why { Taken, Character, TrailingDotOrSpace, Device };

struct NameCase {
    const char *name;
    Why why;
};

TEST(WindowsNamesTest, RefusesDevicesTrailingDotsAndSpacesAndRefusedCharacters) {
    const NameCase cases[] = {
        {"Nume000001.JPG", Why::Taken},
        {"café.jpg", Why::Taken},
        {"CONSOLE.jpg", Why::Taken}, // only the device names themselves
        {"COM0.jpg", Why::Taken},    // COM and LPT run from 1 to 9
        {"COM10.jpg", Why::Taken},
        {"LPT.jpg", Why::Taken},
        {"xcon.jpg", Why::Taken},
        {".con", Why::Taken}, // nothing before the dot: no device
        {"CON", Why::Device},
        {"con.jpg", Why::Device},
        {"Nul.tar.gz", Why::Device},
        {"aux .avi", Why::Device}, // spaces before the dot are left out
        {"PRN.JPG", Why::Device},
        {"COM1.JPG", Why::Device},
        {"lpt9.jpg", Why::Device},
        {"COM\xC2\xB9.jpg", Why::Device}, // superscript one
        {"LPT\xC2\xB3", Why::Device},     // superscript three
        {"trail.jpg.", Why::TrailingDotOrSpace},
        {"sp.jpg ", Why::TrailingDotOrSpace},
        {"con.", Why::TrailingDotOrSpace},
        {"a<b.jpg", Why::Character},
        {"a>b.jpg", Why::Character},
        {"a:b.jpg", Why::Character},
        {"a\"b.jpg", Why::Character},
        {"a/b.jpg", Why::Character},
        {"a\\b.jpg", Why::Character},
        {"a|b.jpg", Why::Character},
        {"a?b.jpg", Why::Character},
        {"a*b.jpg", Why::Character},
        {"a\tb.jpg", Why::Character},
        {"a\x1f"
         "b.jpg",
         Why::Character},
    };
    const std::string device = nameWindowsRefuses("CON").message();
    const std::string trailing = nameWindowsRefuses("a.").message();
    const std::string character = nameWindowsRefuses("a?").message();
    EXPECT_NE(device, trailing);
    EXPECT_NE(device, character);
    EXPECT_NE(trailing, character);
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::error_code refused = nameWindowsRefuses(c.name);
        EXPECT_EQ(holdsCharacterWindowsRefuses(c.name), c.why == Why::Character);
        switch (c.why) {
        case Why::Taken:
            EXPECT_FALSE(refused) << refused.message();
            break;
        case Why::Character:
            EXPECT_EQ(refused.message(), character);
            break;
        case Why::TrailingDotOrSpace:
            EXPECT_EQ(refused.message(), trailing);
            break;
        case Why::Device:
            EXPECT_EQ(refused.message(), device);
            break;
        }
    }
    EXPECT_EQ(device, "Windows keeps this name for a device");
}

// The refusal of a prefix names the character at fault: the first one, whichever it is.
TEST(WindowsNamesTest, TheFirstRefusedCharacterIsTheOneNamed) {
    const std::pair<const char *, std::optional<char>> cases[] = {
        {"Nume", std::nullopt},
        {"", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
        {"x:", ':'},
        {"a*b?c", '*'},
        {"a?b*c", '?'},
        {"<>", '<'},
        {"a\\b/c", '\\'},
        {"a/b\\c", '/'},
        {"\"q\"", '"'},
        {"a|", '|'},
        {"a\x1f:", '\x1f'},
    };
    for (const auto &[text, first] : cases) {
        EXPECT_EQ(characterWindowsRefuses(text), first) << text;
        EXPECT_EQ(holdsCharacterWindowsRefuses(text), first.has_value()) << text;
    }
}

// Rename mode passes over a number whose name Windows refuses as it does a taken one, within a
// bound. Broke when every file of "-p LPT -d 0" failed on LPT1.JPG.
TEST(WindowsNamesTest, NumbersWhoseNamesWindowsRefusesArePassedOverWithinABound) {
    struct Case {
        const char *prefix;
        std::int64_t from;
        std::int64_t digits;
        const char *extension;
        std::int64_t number; // the first one Windows takes; `from` when none
        bool refused;
    };
    const Case cases[] = {
        {"LPT", 1, 0, "JPG", 10, false}, // LPT1 to LPT9 are devices
        {"LPT", 9, 1, "JPG", 10, false},
        {"lpt", 10, 0, "JPG", 10, false},
        {"COM", 5, 0, "AVI", 10, false},
        {"COM", 1, 2, "JPG", 1, false}, // COM01 is no device
        {"COM", 0, 0, "JPG", 0, false},
        {"LPT", -3, 0, "JPG", -3, false},
        {"Nume", 1, 6, "JPG", 1, false},
        {"Nume", 7, 6, "JPG.", 7, true}, // refused for its extension, whatever the number
        {"Nume", 7, 6, "JPG ", 7, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + std::to_string(c.from) + " " + c.extension);
        const NumberWindowsTakes usable =
            numberWindowsTakes(c.prefix, c.from, c.digits, c.extension);
        EXPECT_EQ(usable.number, c.number);
        EXPECT_EQ(static_cast<bool>(usable.refused), c.refused);
        if (c.refused) {
            EXPECT_EQ(usable.refused.message(), nameWindowsRefuses("a.").message());
        }
    }
}

} // namespace
} // namespace quolbex::test
