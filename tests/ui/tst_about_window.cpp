/*
 * Checks the About window, both built on its own and opened from the main window through Command5:
 * its layout and flags, reuse of a window that is already open, the ways to close it, and that it
 * does not block the main window. The tests find the window among Qt's top-level widgets, not
 * through the form, so aboutWindows() first runs pending deletions to keep closed windows out of
 * the count. Functions ending in _data feed rows to the test of the same name, and cleanup()
 * removes a window left open so that the next row or test starts with none.
 */
#include "ui/about_window.h"
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace quolbex::ui;
using namespace quolbex::ui::test;

namespace {

// The About windows that exist now (a closed one is gone once its deletion has run).
QList<AboutWindow *> aboutWindows() {
    // A deferred deletion normally waits for the event loop. Run here, it keeps a window that is
    // closed but not yet deleted from being listed as open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<AboutWindow *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *about = qobject_cast<AboutWindow *>(widget)) {
            found << about;
        }
    }
    return found;
}

// Clicks Command5 and returns the window only if exactly one exists afterwards. None and two both
// give null, so a caller's QVERIFY on the result catches either.
AboutWindow *openAbout(Form1 &form) {
    QTest::mouseClick(control<QPushButton>(&form, "Command5"), Qt::LeftButton);
    const auto windows = aboutWindows();
    return windows.size() == 1 ? windows.front() : nullptr;
}

// Counts the events of one type that reach the objects it filters.
class EventRecorder : public QObject {
public:
    // Keeps a reference to the caller's counter, which must therefore outlive the recorder:
    // declare the counter first.
    EventRecorder(QEvent::Type type, int &count) : type_(type), count_(count) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == type_) {
            ++count_;
        }
        // The base class returns false, which lets the event through: the window still acts on
        // what is counted here.
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type type_;
    int &count_;
};

} // namespace

class AboutWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void layout_data();
    void layout();
    void window();
    void aboutTwiceShowsOneWindow();
    void aboutBringsTheOpenWindowToTheFront_data();
    void aboutBringsTheOpenWindowToTheFront();
    void closing_data();
    void closing();
    void mainWindowStaysUsable();

private:
    // Not among the slots, since Qt Test would take it for a test. A check that fails in here
    // marks the test as failed but returns only to the caller, which goes on.
    void checkInitialLayout(AboutWindow *about);
};

// Qt Test calls this after each test function and each data row, also when a check failed halfway.
// Windows a test built on its stack are gone by then, so only those opened through the form are
// deleted here.
void AboutWindowTest::cleanup() {
    for (AboutWindow *about : aboutWindows()) {
        delete about;
    }
}

void AboutWindowTest::layout_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("houseFont"); // false: the default dialog font

    QTest::newRow("cmdOK") << "QPushButton" << fromTwips(5565, 3255, 1260, 345) << "OK" << false;
    QTest::newRow("picIcon") << "QLabel" << fromTwips(30, 15, 6750, 2250) << "" << false;
    QTest::newRow("lblDisclaimer") << "QLabel" << fromTwips(45, 2340, 6735, 825) << " " << true;
    QTest::newRow("Label1") << "QLabel" << fromTwips(45, 3210, 2625, 240)
                            << QStringLiteral("URL:" QUOLBEX_CONTACT_URL) << true;
    QTest::newRow("Label2") << "QLabel" << fromTwips(45, 3390, 3255, 240)
                            << QStringLiteral("e-amil: " QUOLBEX_CONTACT_EMAIL) << true;
    // Works out to x 2, y 153, width 450 and height 1 in pixels. A plain QWidget has no text, so
    // layout() does not compare the text column of this row.
    QTest::newRow("Line1") << "QWidget" << QRect(30 / 15, 2295 / 15, (6780 - 30) / 15, 1) << ""
                           << false;
}

void AboutWindowTest::layout() {
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, houseFont);

    AboutWindow about;
    // The row's name doubles as the object name to look up.
    auto *widget = control<QWidget>(&about, QTest::currentDataTag());
    QVERIFY(widget);
    // Compares the exact class: the casts below would accept a subclass too.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(widget->geometry(), geometry);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), text);
    }
    if (houseFont) {
        // The fetched bool hides the function of the same name, so the call has to be qualified.
        QCOMPARE(widget->font().family(), quolbex::ui::houseFont(8.25).family());
        QCOMPARE(widget->font().pointSizeF(), 8.25);
        QCOMPARE(widget->font().weight(), QFont::Normal);
    } else if (kind == QLatin1String("QPushButton")) {
        QCOMPARE(widget->font(), QApplication::font());
    }
}

void AboutWindowTest::window() {
    AboutWindow about;
    QCOMPARE(about.objectName(), QStringLiteral("frmAbout"));
    QCOMPARE(about.windowTitle(), QStringLiteral("About MyApp"));
    QCOMPARE(about.geometry(), fromTwips(2340, 1935, 6840, 3660));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QVERIFY(!about.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!about.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(about.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // Window systems commonly keep a window above its parent. Without a parent the main window can
    // come in front of this one.
    QVERIFY(!about.parentWidget());
    QVERIFY(!about.isModal());

    auto *banner = control<QLabel>(&about, "picIcon");
    // 6750 by 2250 twips at 15 to the pixel: the picture has the size of its label in
    // layout_data() and needs no scaling.
    QCOMPARE(banner->pixmap().size(), QSize(450, 150));
    QVERIFY(!banner->pixmap().toImage().isGrayscale());
    auto *disclaimer = control<QLabel>(&about, "lblDisclaimer");
    QVERIFY(disclaimer->wordWrap());
    QCOMPARE(disclaimer->palette().color(QPalette::WindowText), QColor(Qt::black));
    auto *line = control<QWidget>(&about, "Line1");
    // The line is a widget filled with its background colour, which has to be the text colour of
    // the palette in use to stay visible in a dark scheme.
    QCOMPARE(line->palette().color(line->backgroundRole()),
             QApplication::palette().color(QPalette::Text));
    QVERIFY(control<QPushButton>(&about, "cmdOK")->isDefault());
}

void AboutWindowTest::aboutTwiceShowsOneWindow() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    AboutWindow *first = openAbout(form);
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QTest::mouseClick(control<QPushButton>(&form, "Command5"), Qt::LeftButton);
    // Comparing the whole list shows both that no second window exists and that the first was not
    // replaced.
    QCOMPARE(aboutWindows(), QList<AboutWindow *>{first});
}

void AboutWindowTest::aboutBringsTheOpenWindowToTheFront_data() {
    QTest::addColumn<bool>("minimized");
    QTest::newRow("behind the main window") << false;
    QTest::newRow("minimized") << true;
}

// The offscreen platform keeps no stacking order and has no window manager that could refuse
// the focus: what it shows is that the window is asked to come to the front (raised, not
// minimized) and becomes the active window with cmdOK focused. That a real desktop then shows it
// above the main window is seen in the screenshots of scripts/screenshot.
void AboutWindowTest::aboutBringsTheOpenWindowToTheFront() {
    QFETCH(bool, minimized);
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    AboutWindow *about = openAbout(form);
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowActive(about));
    if (minimized) {
        about->showMinimized();
        QVERIFY(about->isMinimized());
    }
    // The form has to be the active window before the click. Otherwise the About window would
    // still be active, and the checks below would pass even if the click did nothing.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    int raised = 0;
    EventRecorder recorder(QEvent::ZOrderChange, raised);
    // Installed only now, so that events from opening or minimizing the window are not counted.
    // QWidget::raise() is what sends ZOrderChange.
    about->installEventFilter(&recorder);
    QTest::mouseClick(control<QPushButton>(&form, "Command5"), Qt::LeftButton);

    QCOMPARE(aboutWindows(), QList<AboutWindow *>{about});
    QVERIFY(QTest::qWaitForWindowActive(about));
    QCOMPARE(QApplication::activeWindow(), about);
    QCOMPARE(QApplication::focusWidget(), control<QWidget>(about, "cmdOK"));
    QVERIFY(!about->isMinimized());
    QVERIFY(about->isVisible());
    QVERIFY(raised > 0);
}

void AboutWindowTest::checkInitialLayout(AboutWindow *about) {
    // Comes first because the focus widget belongs to the active window: asked earlier, it could
    // still be one of the main window's.
    QVERIFY(QTest::qWaitForWindowActive(about));
    QCOMPARE(about->geometry(), fromTwips(2340, 1935, 6840, 3660));
    QCOMPARE(QApplication::focusWidget(), control<QWidget>(about, "cmdOK"));
    QCOMPARE(about->windowTitle(), QStringLiteral("About MyApp"));
}

void AboutWindowTest::closing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("OK button") << "ok";
    QTest::newRow("Enter") << "enter";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("close button") << "close";
}

void AboutWindowTest::closing() {
    QFETCH(QString, how);
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Becomes null when the window is deleted, where a plain pointer would be left dangling and
    // could not be checked.
    QPointer<AboutWindow> about = openAbout(form);
    QVERIFY(about);
    checkInitialLayout(about);
    // Moved away, so that reopening shows whether the window comes back as laid out.
    about->move(300, 300);

    if (how == QLatin1String("ok")) {
        QTest::mouseClick(control<QPushButton>(about, "cmdOK"), Qt::LeftButton);
    } else if (how == QLatin1String("enter")) {
        // The focus is on cmdOK, as checkInitialLayout() has just checked, so the key takes the
        // way a user's key press would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else if (how == QLatin1String("escape")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
        QVERIFY(about->close());
    }
    // Has to come before the check of the pointer: this call runs the deferred deletion that sets
    // it to null.
    QVERIFY(aboutWindows().isEmpty());
    QVERIFY(about.isNull());

    AboutWindow *again = openAbout(form);
    QVERIFY(again);
    checkInitialLayout(again);
}

void AboutWindowTest::mainWindowStaysUsable() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    AboutWindow *about = openAbout(form);
    QVERIFY(QTest::qWaitForWindowActive(about));
    QVERIFY(!QApplication::activeModalWidget());

    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *prefix = control<QLineEdit>(&form, "Text3");
    prefix->setFocus();
    // Puts the cursor at the end with nothing selected, so the typed letter is added to "Nume" and
    // does not replace it.
    prefix->end(false);
    QTest::keyClicks(prefix, "s");
    QCOMPARE(prefix->text(), QStringLiteral("Numes"));
    QVERIFY(about->isVisible());
}

QTEST_MAIN(AboutWindowTest)
#include "tst_about_window.moc"
