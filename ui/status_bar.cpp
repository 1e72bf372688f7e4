/*
 * Lays out and paints a row of panels measured in twips. Adding a panel, changing its auto-size
 * mode or resizing the bar rebuilds extents_ from panels_, and painting, tooltips and the geometry
 * getters take their positions from there. The two vectors must match in length and order, so a
 * change to a panel's width or mode has to be followed by layoutPanels.
 */
#include "ui/status_bar.h"

#include "ui/twips.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QToolTip>

#include <algorithm>
#include <cassert>

namespace quolbex::ui {

namespace {
constexpr int kTextPadding = 3; // pixels between a panel's bevel and its text
} // namespace

StatusBar::StatusBar(QWidget *parent) : QWidget(parent) {}

int StatusBar::addPanel(const Panel &panel) {
    panels_.push_back(panel);
    layoutPanels();
    update();
    return panelCount();
}

const StatusBar::Panel &StatusBar::panel(int index) const {
    assert(index >= 1 && index <= panelCount());
    return panels_[static_cast<std::size_t>(index - 1)];
}

StatusBar::Panel &StatusBar::panelAt(int index) {
    assert(index >= 1 && index <= panelCount());
    return panels_[static_cast<std::size_t>(index - 1)];
}

// An unknown number is ignored and emits nothing. Text never affects a panel's width, so
// repainting its own rectangle is enough.
void StatusBar::setPanelText(int index, const QString &text) {
    if (index < 1 || index > panelCount()) {
        return;
    }
    panelAt(index).text = text;
    update(panelRect(index));
    emit panelTextChanged(index, text);
}

void StatusBar::setPanelAutoSize(int index, AutoSize autoSize) {
    if (index < 1 || index > panelCount()) {
        return;
    }
    // A panel that stops springing keeps the width it had, so that nothing fitted to it moves.
    Panel &target = panelAt(index);
    if (target.autoSize == AutoSize::Spring && autoSize == AutoSize::None) {
        // Read before layoutPanels rebuilds the extents, which would replace the sprung width with
        // the old widthTwips.
        target.widthTwips = panelWidthTwips(index);
    }
    target.autoSize = autoSize;
    layoutPanels();
    update();
}

int StatusBar::panelLeftTwips(int index) const {
    if (index < 1 || index > panelCount()) {
        return 0;
    }
    return extents_[static_cast<std::size_t>(index - 1)].left;
}

int StatusBar::panelWidthTwips(int index) const {
    if (index < 1 || index > panelCount()) {
        return 0;
    }
    return extents_[static_cast<std::size_t>(index - 1)].width;
}

QRect StatusBar::panelRect(int index) const {
    // Rounds both edges and subtracts, so neighbours meet without gap or overlap. Two panels of
    // 100 twips end at 7 and 13 pixels, giving widths of 7 and 6; rounding each width would give 7
    // and 7.
    const int left = twipsToPixels(panelLeftTwips(index));
    const int right = twipsToPixels(panelLeftTwips(index) + panelWidthTwips(index));
    return {left, 0, right - left, height()};
}

void StatusBar::layoutPanels() {
    const int barWidth = width() * kTwipsPerPixel;
    int fixedWidth = 0;
    int springs = 0;
    for (const Panel &p : panels_) {
        if (p.autoSize == AutoSize::Spring) {
            ++springs;
        } else {
            fixedWidth += p.widthTwips;
        }
    }
    // A bar of 6000 twips with 1440 fixed and two springs gives each 2280. When the fixed panels
    // overfill the bar the share is 0, and springs fall back to their minimum.
    const int share = springs > 0 ? std::max(barWidth - fixedWidth, 0) / springs : 0;

    extents_.clear();
    int left = 0;
    for (const Panel &p : panels_) {
        const int panelWidth =
            p.autoSize == AutoSize::Spring ? std::max(share, p.minWidthTwips) : p.widthTwips;
        extents_.push_back({left, panelWidth});
        left += panelWidth;
    }
}

void StatusBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutPanels();
}

QRect StatusBar::textRect(int index) const {
    // Shared by paintEvent's clip and the tooltip's width test, so a tip appears just when the
    // text is cut. A panel 100 pixels wide leaves 92 for text.
    return panelRect(index).adjusted(1 + kTextPadding, 1, -1 - kTextPadding, -1);
}

bool StatusBar::event(QEvent *event) {
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    for (int index = 1; index <= panelCount(); ++index) {
        const QString &text = panel(index).text;
        // Only a text cut short: the panel's text alone says the rest.
        if (panelRect(index).contains(help->pos()) &&
            fontMetrics().horizontalAdvance(text) > textRect(index).width()) {
            QToolTip::showText(help->globalPos(), text, this, panelRect(index));
            return true;
        }
    }
    // No cut text lies under the pointer: a tip left from another panel goes, and the ignored
    // event can pass to the parent.
    QToolTip::hideText();
    event->ignore();
    return true;
}

void StatusBar::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);

    for (int index = 1; index <= panelCount(); ++index) {
        const QRect area = panelRect(index).adjusted(1, 1, -1, -1);
        // Skips panels too narrow to hold anything inside the one-pixel margin, and those starting
        // beyond the right edge.
        if (area.width() <= 0 || area.left() >= width()) {
            continue;
        }
        const Panel &p = panel(index);
        if (p.bevel != Bevel::None) {
            // Dark top and left edges with light bottom and right ones look sunken; swapping the
            // colours looks raised.
            const bool inset = p.bevel == Bevel::Inset;
            painter.setPen(inset ? shadow : light);
            painter.drawLine(area.topLeft(), area.topRight());
            painter.drawLine(area.topLeft(), area.bottomLeft());
            painter.setPen(inset ? light : shadow);
            painter.drawLine(area.bottomLeft(), area.bottomRight());
            painter.drawLine(area.topRight(), area.bottomRight());
        }
        const QRect textArea = textRect(index);
        // Saved and restored so that this panel's clip does not cut off the next panel's bevel.
        painter.save();
        painter.setClipRect(textArea);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(
            textArea, static_cast<int>(p.alignment.toInt()) | Qt::AlignVCenter | Qt::TextSingleLine,
            p.text);
        painter.restore();
    }
}

} // namespace quolbex::ui
