#include "ui/message_box.h"

#include <QMessageBox>
#include <QString>

#include <utility>

namespace quolbex::ui {

namespace {

MessageBox::Handler &testHandler() {
    static MessageBox::Handler handler;
    return handler;
}

} // namespace

void MessageBox::show(QWidget *owner, const QString &text) {
    show(owner, text, QString());
}

void MessageBox::show(QWidget *owner, const QString &text, const QString &details) {
    const QString caption = QStringLiteral("Quolbex");
    if (const auto &handler = testHandler()) {
        handler(owner, caption, text, details);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("MessageBox"));
    if (!details.isEmpty()) {
        box.setDetailedText(details);
    }
    box.exec();
}

void MessageBox::setHandlerForTests(Handler handler) {
    testHandler() = std::move(handler);
}

} // namespace quolbex::ui
