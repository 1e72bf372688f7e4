#include "ui/frame.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quolbex::ui {

namespace {
constexpr int kCaptionIndent = 8; // pixels from the frame's left edge to its caption
constexpr int kCaptionPadding = 2;

// Draws the outline of `box` (in the painter's logical coordinates) in whole device pixels that
// lie inside it: a line of one logical pixel, at least one device pixel wide. A line drawn
// through the box's edge coordinates lies half outside the box; at a fractional scale, on a
// widget whose edge falls on a half device pixel, the widget's rounded device rectangle cuts
// that line off altogether.
void drawOutlineInside(QPainter &painter, const QRectF &box, const QColor &color) {
    const QTransform toDevice = painter.worldTransform() * painter.deviceTransform();
    const QRectF device = toDevice.mapRect(box);
    // A hair of tolerance, so that an edge computed as 12.000001 still counts as 12.
    constexpr double kTolerance = 1e-6;
    const int left = static_cast<int>(std::ceil(device.left() - kTolerance));
    const int top = static_cast<int>(std::ceil(device.top() - kTolerance));
    const int right = static_cast<int>(std::floor(device.right() + kTolerance));
    const int bottom = static_cast<int>(std::floor(device.bottom() + kTolerance));
    const int width = right - left;
    const int height = bottom - top;
    if (width <= 0 || height <= 0) {
        return;
    }
    const int line = std::max(1, static_cast<int>(std::floor(toDevice.m11() + kTolerance)));
    painter.save();
    // Device pixels from here on.
    painter.setWorldTransform(painter.deviceTransform().inverted());
    painter.fillRect(QRect(left, top, width, std::min(line, height)), color);
    painter.fillRect(QRect(left, std::max(bottom - line, top), width, std::min(line, height)),
                     color);
    painter.fillRect(QRect(left, top, std::min(line, width), height), color);
    painter.fillRect(QRect(std::max(right - line, left), top, std::min(line, width), height),
                     color);
    painter.restore();
}

} // namespace

Frame::Frame(const QString &title, QWidget *parent) : QWidget(parent), title_(title) {}

void Frame::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // The top line runs through the middle of the caption.
    const int lineY = metrics.height() / 2;
    drawOutlineInside(painter, QRectF(0, lineY, width(), height() - lineY),
                      palette().color(QPalette::Dark));

    if (title_.isEmpty()) {
        return;
    }
    const QRect caption(kCaptionIndent, 0, metrics.horizontalAdvance(title_) + 2 * kCaptionPadding,
                        metrics.height());
    painter.fillRect(caption, palette().color(backgroundRole()));
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(caption, Qt::AlignCenter, title_);
}

} // namespace quolbex::ui
