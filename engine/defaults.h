#pragma once

// The values every field starts with, shared by the window, the command line, its help text,
// the benchmark driver and the tests.

namespace quolbex::defaults {

inline constexpr const char *kExtensions = "jpg;jpeg;mpg;mpeg;wmv;asf;avi;"; // Text7
inline constexpr const char *kMinimumSize = "20000";                         // Text6, in bytes
inline constexpr const char *kPrefix = "Nume";                               // Text3
inline constexpr const char *kDigits = "6";                                  // Text4
inline constexpr const char *kStart = "1";                                   // Text5

} // namespace quolbex::defaults
