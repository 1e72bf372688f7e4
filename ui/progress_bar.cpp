#include "ui/progress_bar.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quolbex::ui {

namespace {

constexpr std::int64_t kWidgetMaximum = std::numeric_limits<int>::max();

// The widget's position for `value` bytes of `maximum`: exact while the bytes fit an int,
// proportional above that, and the widget's maximum exactly when value reaches maximum.
int scaled(std::int64_t value, std::int64_t maximum) {
    if (maximum <= kWidgetMaximum) {
        return static_cast<int>(value);
    }
    if (value >= maximum) {
        return static_cast<int>(kWidgetMaximum);
    }
    const long double fraction =
        static_cast<long double>(value) / static_cast<long double>(maximum);
    const auto position =
        static_cast<std::int64_t>(fraction * static_cast<long double>(kWidgetMaximum));
    return static_cast<int>(std::clamp<std::int64_t>(position, 0, kWidgetMaximum - 1));
}

} // namespace

ProgressBar::ProgressBar(QWidget *parent)
    : QProgressBar(parent), barColor_(palette().color(QPalette::Highlight)) {
    setTextVisible(false);
    setRange(0, 100);
    setValue(0);
}

void ProgressBar::setByteRange(std::int64_t maximum) {
    byteMaximum_ = std::max<std::int64_t>(maximum, 0);
    byteValue_ = std::min(byteValue_, byteMaximum_);
    // The widget reads an empty range as "busy"; a range of one step with the position at 0
    // draws the empty bar that a range of no bytes means.
    setRange(0, byteMaximum_ == 0 ? 1 : scaled(byteMaximum_, byteMaximum_));
    setValue(scaled(byteValue_, byteMaximum_));
}

void ProgressBar::setByteValue(std::int64_t value) {
    byteValue_ = std::clamp<std::int64_t>(value, 0, byteMaximum_);
    const int position = scaled(byteValue_, byteMaximum_);
    // A job sets the position after every file, and the widget asks its style where the fill
    // ends on every change, though most of them move no pixel. The widget moves once its fill
    // would move by a pixel of its width, and at either end.
    const std::int64_t moved = std::abs(std::int64_t{position} - QProgressBar::value());
    const std::int64_t steps = std::int64_t{maximum()} - minimum();
    if (moved == 0 ||
        (position != minimum() && position != maximum() && moved * std::max(width(), 1) < steps))
        return;
    setValue(position);
}

void ProgressBar::setFlat(bool flat) {
    flat_ = flat;
    applyLook();
}

void ProgressBar::setBarColor(const QColor &color) {
    barColor_ = color;
    applyLook();
}

void ProgressBar::applyLook() {
    if (!flat_) {
        setStyleSheet(QString());
        return;
    }
    setStyleSheet(QStringLiteral("QProgressBar { border: none; background: palette(window); }"
                                 "QProgressBar::chunk { background-color: %1; }")
                      .arg(barColor_.name()));
}

} // namespace quolbex::ui
