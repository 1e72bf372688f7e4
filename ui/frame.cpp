#include "ui/frame.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

namespace quolbex::ui {

namespace {
constexpr int kCaptionIndent = 8; // pixels from the frame's left edge to its caption
constexpr int kCaptionPadding = 2;
} // namespace

Frame::Frame(const QString &title, QWidget *parent) : QWidget(parent), title_(title) {}

void Frame::setTitle(const QString &title) {
    title_ = title;
    update();
}

void Frame::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // The top line runs through the middle of the caption.
    const int lineY = metrics.height() / 2;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(QRect(0, lineY, width() - 1, height() - 1 - lineY));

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
