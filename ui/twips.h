#pragma once

#include <QRect>

#include <cmath>

namespace quolbex::ui {

// The window layouts are given in twips: 1/1440 inch, so 15 twips make one logical pixel at the
// 96 dots per inch the layouts were drawn for.
inline constexpr int kTwipsPerPixel = 15;

// Converts a length in twips to whole logical pixels, rounding to the nearest pixel.
inline int twipsToPixels(double twips) {
    return static_cast<int>(std::lround(twips / kTwipsPerPixel));
}

// A rectangle given as left, top, width and height in twips, in logical pixels.
inline QRect twipsRect(int left, int top, int width, int height) {
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

} // namespace quolbex::ui
