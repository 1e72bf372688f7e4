// The end-of-job box of a job with many failures fits the screen it opens on, also with its
// details shown, and can be resized; its first lines stay as the job gives them. It once took
// a fixed 500x733 pixels, cut off by a 1024x768 screen. It begins with a heading line, and with
// its details shown each failure is shown once (it was shown twice: in the text and the list).
// ctest runs this on small screens at several scales (screens/*.json, QT_SCALE_FACTOR).

#include "ui/form1.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>

using namespace quolbex::ui;
using namespace quolbex::ui::test;

namespace {

constexpr int kFailures = 38;

QString describe(const QRect &rect) {
    return QStringLiteral("%1x%2 at %3,%4")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.left())
        .arg(rect.top());
}

// The box's button captioned `caption`, or nullptr.
QAbstractButton *button(QWidget *box, const QString &caption) {
    for (auto *candidate : box->findChildren<QAbstractButton *>()) {
        if (candidate->text() == caption) {
            return candidate;
        }
    }
    return nullptr;
}

// The visible view that shows the details: the text view that holds every failure line.
QAbstractScrollArea *detailsView(QWidget *box) {
    for (auto *view : box->findChildren<QAbstractScrollArea *>()) {
        QString text;
        if (auto *plain = qobject_cast<QPlainTextEdit *>(view)) {
            text = plain->toPlainText();
        } else if (auto *rich = qobject_cast<QTextEdit *>(view)) {
            text = rich->toPlainText();
        }
        if (view->isVisible() && text.count(QLatin1Char('\n')) == kFailures - 1) {
            return view;
        }
    }
    return nullptr;
}

// The visible label that shows the box's text.
QLabel *textLabel(QWidget *box) {
    for (auto *label : box->findChildren<QLabel *>()) {
        if (label->isVisible() && label->text().contains(QStringLiteral(" more"))) {
            return label;
        }
    }
    return nullptr;
}

} // namespace

class FailureBoxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void boxFitsTheScreen();
    void listIsShownOnceWithItsDetails();
    void boxClosesWith_data();
    void boxClosesWith();

private:
    // Runs a job of kFailures failures on `form`; `inspect` sees its box, which is then closed.
    void runJob(Form1 &form, const std::function<void(QDialog *)> &inspect);
    // Checks that `box`, frame included, lies inside the screen's available area.
    static bool onScreen(QDialog *box, QString &shown);

    QTemporaryDir temp_;
};

void FailureBoxTest::initTestCase() {
#ifdef _WIN32
    QSKIP("the failures here are links to nothing, and QFile::link makes a shortcut on Windows, "
          "not a link");
#endif
    QVERIFY(temp_.isValid());
    QDir().mkpath(temp_.filePath("source"));
    QDir().mkpath(temp_.filePath("destination"));
    // Links to nothing fail when the job measures them; long names, as a camera export has.
    for (int i = 1; i <= kFailures; ++i) {
        const QString name = QStringLiteral("2026-07-14 holiday/IMG_%1 from the second camera.jpg")
                                 .arg(i, 4, 10, QLatin1Char('0'))
                                 .replace(QLatin1Char('/'), QLatin1Char('-'));
        QVERIFY(QFile::link(temp_.filePath("none"), temp_.filePath("source/") + name));
    }
}

bool FailureBoxTest::onScreen(QDialog *box, QString &shown) {
    const QRect available = box->screen()->availableGeometry();
    const QRect frame = box->frameGeometry();
    shown = describe(frame) + QStringLiteral(" on ") + describe(available);
    return available.contains(frame);
}

void FailureBoxTest::runJob(Form1 &form, const std::function<void(QDialog *)> &inspect) {
    bool answered = false;
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!box || !QTest::qWaitForWindowExposed(box)) {
            return;
        }
        poll->stop();
        answered = true;
        inspect(box);
        box->accept();
    });
    poll->start(0);
    control<QLineEdit>(&form, "Text1")->setText(temp_.filePath("source"));
    control<QLineEdit>(&form, "Text2")->setText(temp_.filePath("destination"));
    QTest::mouseClick(control<QPushButton>(&form, "Command3"), Qt::LeftButton);
    delete poll;
    QVERIFY(answered);
}

void FailureBoxTest::boxFitsTheScreen() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QString shown;
    bool fitted = false;
    bool resizable = false;
    bool textKept = false;
    bool detailsFitted = false;
    bool detailsScroll = false;
    bool shrinks = false;
    QString text;
    runJob(form, [&](QDialog *box) {
        fitted = onScreen(box, shown);
        resizable = box->minimumHeight() < box->maximumHeight() &&
                    box->minimumWidth() < box->maximumWidth();
        if (QLabel *label = textLabel(box)) {
            text = label->text();
        }
        QAbstractButton *details = button(box, QStringLiteral("Show Details..."));
        if (!fitted || !details) {
            return;
        }
        details->click();
        QTest::qWait(50);
        detailsFitted = onScreen(box, shown);
        QAbstractScrollArea *view = detailsView(box);
        // The list shows a few lines at least, and the rest by scrolling.
        detailsScroll = view && view->viewport()->height() >= 3 * view->fontMetrics().height() &&
                        view->verticalScrollBar()->maximum() > 0;
        // The user can make it smaller than it opened.
        const QSize opened = box->size();
        box->resize(opened.width(), opened.height() - 40);
        QTest::qWait(50);
        shrinks = box->height() == opened.height() - 40;
    });
    const QStringList lines = text.split(QLatin1Char('\n'));
    textKept = lines.size() == 22 && lines.last() == QStringLiteral("... and 18 more") &&
               lines.first() == QStringLiteral("38 files could not be copied:") &&
               lines[1].startsWith(temp_.filePath("source/2026-07-14 holiday-IMG_0001"));
    QVERIFY2(fitted, qPrintable(shown));
    QVERIFY(resizable);
    QVERIFY2(textKept, qPrintable(text));
    QVERIFY2(detailsFitted, qPrintable(shown));
    QVERIFY(detailsScroll);
    QVERIFY(shrinks);
}

// How often `line` is shown in the box's visible texts: its labels and text views.
int timesShown(QWidget *box, const QString &line) {
    int times = 0;
    for (auto *label : box->findChildren<QLabel *>()) {
        if (label->isVisible()) {
            times += static_cast<int>(label->text().split(QLatin1Char('\n')).count(line));
        }
    }
    for (auto *view : box->findChildren<QPlainTextEdit *>()) {
        if (view->isVisible()) {
            times += static_cast<int>(view->toPlainText().split(QLatin1Char('\n')).count(line));
        }
    }
    return times;
}

void FailureBoxTest::listIsShownOnceWithItsDetails() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QString folded;
    QString unfolded;
    QString foldedAgain;
    QStringList failures;
    QStringList shownOtherThanOnce;
    bool listHiddenAgain = false;
    runJob(form, [&](QDialog *box) {
        auto *text = box->findChild<QLabel *>(QStringLiteral("MessageText"));
        QAbstractButton *show = button(box, QStringLiteral("Show Details..."));
        if (!text || !show) {
            return;
        }
        folded = text->text();
        show->click();
        QTest::qWait(20);
        unfolded = text->text();
        if (QAbstractScrollArea *view = detailsView(box)) {
            failures = qobject_cast<QPlainTextEdit *>(view)->toPlainText().split(QLatin1Char('\n'));
        }
        for (const QString &line : failures) {
            if (timesShown(box, line) != 1) {
                shownOtherThanOnce << line;
            }
        }
        if (QAbstractButton *hide = button(box, QStringLiteral("Hide Details..."))) {
            hide->click();
            QTest::qWait(20);
            foldedAgain = text->text();
            listHiddenAgain = detailsView(box) == nullptr;
        }
    });
    const QString heading = QStringLiteral("38 files could not be copied:");
    QVERIFY2(folded.startsWith(heading + QLatin1Char('\n')), qPrintable(folded));
    QCOMPARE(unfolded, heading);
    QCOMPARE(failures.size(), kFailures);
    QVERIFY2(shownOtherThanOnce.isEmpty(), qPrintable(shownOtherThanOnce.join(QLatin1Char('\n'))));
    QCOMPARE(foldedAgain, folded);
    QVERIFY(listHiddenAgain);
}

void FailureBoxTest::boxClosesWith_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
    QTest::newRow("Space on OK") << int(Qt::Key_Space);
}

// As the platform's message box: OK has the focus and is the default button, Esc closes too;
// Enter never unfolds the details.
void FailureBoxTest::boxClosesWith() {
    QFETCH(int, key);
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    bool closed = false;
    bool detailsHidden = false;
    runJob(form, [&](QDialog *box) {
        QVERIFY(QTest::qWaitForWindowActive(box));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        closed = !box->isVisible();
        detailsHidden = button(box, QStringLiteral("Show Details...")) != nullptr;
    });
    QVERIFY(closed);
    QVERIFY(detailsHidden);
}

QTEST_MAIN(FailureBoxTest)
#include "tst_failure_box.moc"
