/*
 * Shows the program's modal messages through one of three outlets: an installed handler, a
 * DetailsBox when there are details, or a plain QMessageBox. The two-argument show passes empty
 * strings to the four-argument one, so the choice is made in one place, on each call.
 */
#include "ui/message_box.h"

#include "ui/details_box.h"

#include <QMessageBox>
#include <QString>

#include <utility>

namespace quolbex::ui {

namespace {

// Built on the first call, so it is ready whatever order globals are initialised in. It starts
// empty, which means real dialogs.
MessageBox::Handler &testHandler() {
    static MessageBox::Handler handler;
    return handler;
}

} // namespace

void MessageBox::show(QWidget *owner, const QString &text) {
    show(owner, text, QString(), QString());
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void MessageBox::show(QWidget *owner, const QString &text, const QString &details,
                      const QString &textBesideDetails) {
    const QString caption = QStringLiteral("Quolbex");
    if (const auto &handler = testHandler()) {
        handler(owner, caption, text, details);
        return;
    }
    if (!details.isEmpty()) {
        // A long failure list: a box of our own, which fits the screen however long it is.
        DetailsBox box(owner, caption, text, details,
                       textBesideDetails.isEmpty() ? text : textBesideDetails);
        box.exec();
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

void MessageBox::setHandlerForTests(Handler handler) {
    testHandler() = std::move(handler);
}

} // namespace quolbex::ui
