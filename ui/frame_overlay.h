#pragma once

#include <QWidget>

class QFrame;

namespace quolbex::ui {

// Draws the frame of a text box with scroll bars (a QFrame with children that reach its border)
// once more, above those children. At a fractional scale a child's rectangle in device pixels is
// rounded, and where the frame's edge falls on a half pixel the child's rounded rectangle covers
// the frame's one-pixel line: the viewport hides the bottom line at 1.25, the scroll bar the right
// line at 1.5. The overlay takes no input and paints nothing but the frame.
class FrameOverlay : public QWidget {
    Q_OBJECT

public:
    // Lays the overlay over `frame`, as its topmost child, for as long as the frame lives.
    explicit FrameOverlay(QFrame *frame);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QFrame *const frame_; // the parent, which the overlay never outlives
};

} // namespace quolbex::ui
