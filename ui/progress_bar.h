#pragma once

#include <QColor>
#include <QProgressBar>

#include <cstdint>

namespace quolbex::ui {

// A progress bar whose range and position are byte counts. The counts are scaled onto the
// widget's int range, so totals above 2 GiB work and the bar is full exactly when the position
// reaches the range's maximum. A range of 0 shows an empty bar, never the busy animation.
class ProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit ProgressBar(QWidget *parent = nullptr);

    // Sets the range to 0 .. maximum bytes; a negative maximum counts as 0.
    void setByteRange(std::int64_t maximum);
    // Sets the position in bytes, held within the range. The widget's own position follows
    // once the fill moves by a pixel, and at either end of the range.
    void setByteValue(std::int64_t value);
    std::int64_t byteMaximum() const { return byteMaximum_; }
    std::int64_t byteValue() const { return byteValue_; }

    // Flat and borderless: the bar is drawn as a plain fill in the bar colour.
    void setFlat(bool flat);
    bool isFlat() const { return flat_; }
    void setBarColor(const QColor &color);
    QColor barColor() const { return barColor_; }

private:
    void applyLook();

    std::int64_t byteMaximum_ = 100;
    std::int64_t byteValue_ = 0;
    bool flat_ = false;
    QColor barColor_;
};

} // namespace quolbex::ui
