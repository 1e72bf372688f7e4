#include "ui/frame_overlay.h"

#include <QChildEvent>
#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace quolbex::ui {

FrameOverlay::FrameOverlay(QFrame *frame) : QWidget(frame), frame_(frame) {
    setObjectName(frame->objectName() + QStringLiteral("Border"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(frame->rect());
    frame->installEventFilter(this);
    for (QObject *child : frame->children()) {
        if (child != this && child->isWidgetType()) {
            child->installEventFilter(this);
        }
    }
    raise();
}

bool FrameOverlay::eventFilter(QObject *watched, QEvent *event) {
    // Compared as objects: the frame and its children report events while they are destroyed,
    // when they are no longer frames.
    if (watched == parent()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(frame_->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child != this && child->isWidgetType()) {
                child->installEventFilter(this);
                raise();
            }
        }
    } else if (event->type() == QEvent::ZOrderChange && watched->parent() == parent()) {
        // The scroll area raises its scroll bars as it lays them out: the overlay goes back on
        // top of them.
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void FrameOverlay::paintEvent(QPaintEvent * /*event*/) {
    if (frame_->frameShape() == QFrame::NoFrame) {
        return;
    }
    // The frame as the frame paints itself: same style, same state (focus, hover, enabled).
    QStyleOptionFrame option;
    option.initFrom(frame_);
    option.rect = frame_->frameRect();
    option.frameShape = frame_->frameShape();
    option.lineWidth = frame_->lineWidth();
    option.midLineWidth = frame_->midLineWidth();
    if (frame_->frameShadow() == QFrame::Sunken) {
        option.state |= QStyle::State_Sunken;
    } else if (frame_->frameShadow() == QFrame::Raised) {
        option.state |= QStyle::State_Raised;
    }
    QPainter painter(this);
    frame_->style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, frame_);
}

} // namespace quolbex::ui
