/*
 * Checks the main window of a Qt program against fixed expectations: its controls, fonts, tab
 * order, tooltips, colours and status bar. Test functions build their own Form1 and reach its
 * children by object name through control(), so a renamed child breaks the lookups. Where a test
 * has a _data partner, QTest runs that first to fill a table, then calls the test once per row.
 * What the tests could leave behind for each other is the application palette, so those that
 * change it put it back before their first check.
 */
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/frame.h"
#include "ui/progress_bar.h"
#include "ui/status_bar.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextBlock>
#include <QToolTip>

#include <cmath>
#include <memory>

using namespace quolbex::ui;
using quolbex::ui::test::control;
using quolbex::ui::test::fromTwips;

namespace {

// The text a control shows, whatever its kind.
QString textOf(QWidget *widget) {
    // The casts go from kind to kind and the first match wins. QAbstractButton covers push buttons
    // and radio buttons alike, so neither needs a branch of its own.
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        return label->text();
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        return button->text();
    }
    if (auto *line = qobject_cast<QLineEdit *>(widget)) {
        return line->text();
    }
    if (auto *edit = qobject_cast<QPlainTextEdit *>(widget)) {
        return edit->toPlainText();
    }
    if (auto *frame = qobject_cast<Frame *>(widget)) {
        return frame->title();
    }
    // A widget of another kind gives a null string, which compares equal to the empty text that
    // the StatusBar1 and ProgressBar1 rows expect.
    return {};
}

} // namespace

// QTest finds the tests as private slots through the meta-object, so a new test must be declared
// in this section to run. A slot named like another plus "_data" is not a test but supplies that
// one's rows.
class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void controls_data();
    void controls();
    void window();
    void tabOrderFollowsTheTabIndexes();
    void initialState();
    void digitsFieldTakesTwoCharacters();
    void extensionListEndsWithALineBreak();
    void onlyOption2HasATooltip();
    void optionsStayOneGroup();
    void colourRoles_data();
    void colourRoles();
    void contrastRatio_data();
    void contrastRatio();
    void exampleLabelStaysReadable_data();
    void exampleLabelStaysReadable();
    void titleStaysReadable_data();
    void titleStaysReadable();
    void listControlsAreNoWidgets();
    void statusBarPanels();
    void statusTextCutShortShowsWholeAsTooltip();
};

// One row per control, and the row's name is the control's object name: controls() reads it back
// as the current data tag to find the widget. The columns must be added in the order in which the
// row lambda streams the values, with the same types.
void MainWindowTest::controls_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("pointSize"); // 0: the default dialog font
    QTest::addColumn<bool>("bold");

    const QString window = QStringLiteral("Form1");
    const QString frame = QStringLiteral("Frame1");
    // Takes plain literals for name and kind so that the table stays compact. The kind becomes a
    // QString here because the column was declared as one, and QTest checks the streamed type
    // against the column.
    auto row = [](const char *name, const char *kind, const QString &in, QRect geometry,
                  const QString &text, double pointSize, bool bold) {
        QTest::newRow(name) << QString::fromLatin1(kind) << in << geometry << text << pointSize
                            << bold;
    };
    row("Text1", "QLineEdit", window, fromTwips(120, 540, 6885, 345), "", 8.25, false);
    row("Command1", "QPushButton", window, fromTwips(7095, 540, 1560, 360), "Browse", 8.25, false);
    row("Text2", "QLineEdit", window, fromTwips(120, 1140, 6885, 345), "", 8.25, false);
    row("Command2", "QPushButton", window, fromTwips(7095, 1140, 1560, 360), "Browse", 8.25, false);
    row("Command3", "QPushButton", window, fromTwips(7095, 1815, 1560, 360), "Copy", 8.25, true);
    row("Command4", "QPushButton", window, fromTwips(7095, 3870, 1560, 360), "Exit", 8.25, false);
    row("Text6", "QLineEdit", window, fromTwips(4650, 3930, 1425, 285), "20000", 8.25, false);
    row("Label4", "QLabel", window, fromTwips(2370, 3945, 2280, 270), "File size at least:", 8.25,
        false);
    row("Label5", "QLabel", window, fromTwips(6090, 3960, 465, 240), "bytes", 8.25, false);
    // A point size of -1 means that family, size and weight are not compared for this row;
    // statusBarPanels() checks this bar's font instead. At 15 twips to the pixel the bar is 8730 /
    // 15 = 582 pixels wide and ends at (4320 + 285) / 15 = 307, the window size that window()
    // expects.
    row("StatusBar1", "quolbex::ui::StatusBar", window, fromTwips(0, 4320, 8730, 285), "", -1,
        false);
    row("ProgressBar1", "quolbex::ui::ProgressBar", window, fromTwips(6570, 15, 1440, 225), "", -1,
        false);
    // The text ends in a line break, which belongs to the expected value;
    // extensionListEndsWithALineBreak() looks at the empty last line it makes.
    row("Text7", "QPlainTextEdit", window, fromTwips(120, 1920, 3510, 1365),
        "jpg;jpeg;mpg;mpeg;wmv;asf;avi;\n", 8.25, false);
    row("Label6", "QLabel", window, fromTwips(105, 345, 2070, 210), "Source folder:", 8.25, false);
    row("Label7", "QLabel", window, fromTwips(105, 945, 1950, 210), "Destination folder:", 8.25,
        false);
    row("Label8", "QLabel", window, fromTwips(60, 135, 8625, 300), "QUOLBEX", 12, true);
    row("Label9", "QLabel", window, fromTwips(105, 1725, 1275, 210), "Extensions:", 8.25, false);
    row("Command5", "QPushButton", window, fromTwips(7095, 3450, 1560, 360), "About", 8.25, true);
    // Point size 0 selects the comparison with the whole application font, so the bold column has
    // no effect in this row.
    row("Frame1", "quolbex::ui::Frame", window, fromTwips(3855, 1740, 2805, 2145), "Name:", 0,
        false);
    // From here on the container is the frame. A widget's geometry is relative to its parent, so
    // these positions count from the frame's corner and not from the window's.
    row("Text3", "QLineEdit", frame, fromTwips(1200, 540, 1425, 255), "Nume", 8.25, false);
    row("Label1", "QLabel", frame, fromTwips(390, 540, 810, 270), "Name:", 8.25, false);
    row("Text4", "QLineEdit", frame, fromTwips(1200, 810, 1425, 285), "6", 8.25, false);
    row("Label2", "QLabel", frame, fromTwips(240, 810, 960, 270), "Nr. digits:", 8.25, false);
    row("Text5", "QLineEdit", frame, fromTwips(1200, 1110, 1425, 285), "1", 8.25, false);
    row("Label3", "QLabel", frame, fromTwips(420, 1110, 780, 270), "Start:", 8.25, false);
    row("Option1", "QRadioButton", frame, fromTwips(135, 285, 2580, 255), "Modify the name", 8.25,
        false);
    row("Option2", "QRadioButton", frame, fromTwips(135, 1725, 2445, 225), "Leave the same name",
        8.25, false);
    row("Label10", "QLabel", frame, fromTwips(150, 1395, 2490, 210), "ex: Nume000001.xxx", 6.75,
        false);
}

void MainWindowTest::controls() {
    QFETCH(QString, kind);
    QFETCH(QString, container);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(double, pointSize);
    QFETCH(bool, bold);

    Form1 form;
    auto *widget = control<QWidget>(&form, QTest::currentDataTag());
    // Stops the row here if the name is not found, since the lines below dereference the pointer.
    QVERIFY(widget);
    // The class name must match exactly, namespace included: a subclass with its own Q_OBJECT
    // would fail even though it behaves like its base.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(widget->parentWidget()->objectName(), container);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(textOf(widget), text);
    // Three cases: above 0 compares family, size and weight with the house font, exactly 0
    // compares with the application font, and below 0 compares neither. The italic and underline
    // checks after it apply to every row.
    if (pointSize > 0) {
        const QFont expected = houseFont(pointSize, bold);
        QCOMPARE(widget->font().family(), expected.family());
        QCOMPARE(widget->font().pointSizeF(), pointSize);
        QCOMPARE(widget->font().weight(), bold ? QFont::Bold : QFont::Normal);
    } else if (pointSize == 0) {
        QCOMPARE(widget->font(), QApplication::font());
    }
    QVERIFY(!widget->font().italic());
    QVERIFY(!widget->font().underline());
}

void MainWindowTest::window() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("Quolbex"));
    QCOMPARE(form.size(), QSize(582, 307));
    // Minimum and maximum equal to the size itself mean that the user cannot resize the window.
    QCOMPARE(form.minimumSize(), QSize(582, 307));
    QCOMPARE(form.maximumSize(), QSize(582, 307));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(form.isWindow());
}

void MainWindowTest::tabOrderFollowsTheTabIndexes() {
    Form1 form;
    form.show();
    // Focus needs an active window, not just an exposed one. Without it
    // QApplication::focusWidget() can be null, and the next line would dereference it.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Text1"));

    QStringList visited;
    // Thirteen steps make one full round: twelve other stops and then Text1 again, which proves
    // that the chain closes. Option2 is missing because radio buttons of one group share a single
    // tab stop, the checked one.
    for (int step = 0; step < 13; ++step) {
        // The key goes to whichever widget has the focus now, so each step starts where the last
        // one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    const QStringList expected = {"Command1", "Text2",   "Command2", "Command3", "Command4",
                                  "Text6",    "Text7",   "Command5", "Text3",    "Text4",
                                  "Text5",    "Option1", "Text1"};
    QCOMPARE(visited, expected);
    // Tab left the extension list without typing into it.
    QCOMPARE(control<QPlainTextEdit>(&form, "Text7")->toPlainText(),
             QStringLiteral("jpg;jpeg;mpg;mpeg;wmv;asf;avi;\n"));

    // With the other option selected, the group's tab stop moves to it; the renaming fields,
    // disabled now, are passed over.
    control<QRadioButton>(&form, "Option2")->setChecked(true);
    // Command5 is the stop just before the frame's controls. In the first round Tab led from it to
    // Text3; with Text3, Text4 and Text5 disabled it must land on Option2.
    control<QPushButton>(&form, "Command5")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Option2"));
}

void MainWindowTest::initialState() {
    Form1 form;
    QVERIFY(control<QRadioButton>(&form, "Option1")->isChecked());
    QVERIFY(!control<QRadioButton>(&form, "Option2")->isChecked());
    // These belong to the renaming choice, so they are enabled as long as Option1 is the checked
    // one.
    for (const char *name : {"Text3", "Text4", "Text5", "Label1", "Label2", "Label3", "Label10"}) {
        QVERIFY2(control<QWidget>(&form, name)->isEnabled(), name);
    }
    auto *bar = control<ProgressBar>(&form, "ProgressBar1");
    // The form is never shown here, so isVisible() would be false for every child. isHidden()
    // tells whether the bar itself is hidden, whatever its parent's state.
    QVERIFY(bar->isHidden());
    QCOMPARE(bar->parentWidget(), &form);
    // alignment() also carries the vertical flags, so the mask keeps only the horizontal part for
    // the comparison.
    QCOMPARE(control<QLineEdit>(&form, "Text6")->alignment() & Qt::AlignHorizontal_Mask,
             Qt::AlignRight);
    QVERIFY(control<QPlainTextEdit>(&form, "Text7")->verticalScrollBarPolicy() ==
            Qt::ScrollBarAlwaysOn);
    // In a dialog, Enter in a field presses a default or auto-default button. With both off on all
    // push buttons, Enter cannot start one by accident.
    for (auto *button : form.findChildren<QPushButton *>()) {
        QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->objectName()));
    }
}

void MainWindowTest::digitsFieldTakesTwoCharacters() {
    Form1 form;
    auto *digits = control<QLineEdit>(&form, "Text4");
    digits->setFocus();
    // Puts the cursor behind the initial "6" with nothing selected, so that the typed 5 is
    // appended and gives "65". The 7 after it must be refused, as the field is full at two
    // characters.
    digits->end(false);
    QTest::keyClicks(digits, "5");
    QCOMPARE(digits->text(), QStringLiteral("65"));
    QTest::keyClicks(digits, "7");
    QCOMPARE(digits->text(), QStringLiteral("65"));
}

void MainWindowTest::extensionListEndsWithALineBreak() {
    Form1 form;
    auto *list = control<QPlainTextEdit>(&form, "Text7");
    QTextCursor cursor = list->textCursor();
    cursor.movePosition(QTextCursor::End);
    // Block numbers count from 0. One line break makes two blocks, so the end of the text lies in
    // block 1, and that block is empty.
    QCOMPARE(cursor.blockNumber(), 1);
    QVERIFY(cursor.block().text().isEmpty());
    // Enter starts a new line in the list rather than pressing a button.
    list->setTextCursor(cursor);
    // The cursor was set to the end first, so the new break follows the existing one and the text
    // ends in two.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(list->toPlainText(), QStringLiteral("jpg;jpeg;mpg;mpeg;wmv;asf;avi;\n\n"));
}

// Long: one scene of a test, read top to bottom (setup, run, checks), split nowhere useful.
// NOLINTNEXTLINE(readability-function-size)
void MainWindowTest::onlyOption2HasATooltip() {
    Form1 form;
    // findChildren() searches the whole tree, so controls inside the frame and helper widgets
    // inside compound controls are covered too. It does not return the form itself, which is why
    // the form is checked after the loop.
    for (auto *widget : form.findChildren<QWidget *>()) {
        if (widget->objectName() == QLatin1String("Option2")) {
            QCOMPARE(widget->toolTip(),
                     QStringLiteral("If you select to leave the same name of the files the files "
                                    "with identical names will be overwritten!"));
        } else {
            QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
        }
    }
    QVERIFY(form.toolTip().isEmpty());
}

void MainWindowTest::optionsStayOneGroup() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *rename = control<QRadioButton>(&form, "Option1");
    auto *keep = control<QRadioButton>(&form, "Option2");
    QTest::mouseClick(keep, Qt::LeftButton);
    QVERIFY(keep->isChecked() && !rename->isChecked());
    QTest::mouseClick(rename, Qt::LeftButton);
    QVERIFY(rename->isChecked() && !keep->isChecked());
    // A second click on the option already checked must not clear it, or the group would be left
    // with no choice.
    QTest::mouseClick(rename, Qt::LeftButton);
    QVERIFY(rename->isChecked() && !keep->isChecked());
}

void MainWindowTest::colourRoles_data() {
    QTest::addColumn<int>("background"); // a QPalette::ColorRole, or -1 when not its own
    QTest::addColumn<int>("text");

    QTest::newRow("Frame1") << int(QPalette::Window) << int(QPalette::Text);
    QTest::newRow("Option1") << int(QPalette::Window) << int(QPalette::Text);
    QTest::newRow("Option2") << int(QPalette::Window) << int(QPalette::Text);
    // The row holds where the desktop's highlight colour already reaches 3:1 on the window
    // background. Below that the title may take another shade, as titleStaysReadable() allows.
    QTest::newRow("Label8") << -1 << int(QPalette::Highlight);
}

void MainWindowTest::colourRoles() {
    QFETCH(int, background);
    QFETCH(int, text);
    Form1 form;
    auto *widget = control<QWidget>(&form, QTest::currentDataTag());
    const QPalette desktop = QApplication::palette();
    // The colour is looked up through the widget's own role and palette, so the check holds
    // whether the widget was given another role or another colour for its usual role.
    QCOMPARE(widget->palette().color(widget->foregroundRole()),
             desktop.color(static_cast<QPalette::ColorRole>(text)));
    if (background >= 0) {
        QVERIFY(widget->autoFillBackground());
        QCOMPARE(widget->palette().color(widget->backgroundRole()),
                 desktop.color(static_cast<QPalette::ColorRole>(background)));
    } else {
        // The title lets the window's own background show through behind it.
        QVERIFY(!widget->autoFillBackground());
    }
}

// The expected values follow the WCAG formula, (lighter + 0.05) / (darker + 0.05) on relative
// luminance. White on black is 1.05 / 0.05 = 21, in either order, and equal colours give 1. The
// green and blue rows pin the channel weights: 0.7652 / 0.05 = 15.304 and 0.1222 / 0.05 = 2.444.
void MainWindowTest::contrastRatio_data() {
    QTest::addColumn<QColor>("first");
    QTest::addColumn<QColor>("second");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("equal greys") << QColor(0x77, 0x77, 0x77) << QColor(0x77, 0x77, 0x77) << 1.0;
    QTest::newRow("#777 on white") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
    QTest::newRow("pure green on black") << QColor(Qt::green) << QColor(Qt::black) << 15.3;
    QTest::newRow("pure blue on black") << QColor(Qt::blue) << QColor(Qt::black) << 2.44;
}

void MainWindowTest::contrastRatio() {
    QFETCH(QColor, first);
    QFETCH(QColor, second);
    QFETCH(double, ratio);
    // The full qualification is needed: inside the class the plain name means this test slot and
    // hides the function under test.
    const double measured = quolbex::ui::contrastRatio(first, second);
    // The table holds rounded ratios, so a small difference is allowed: #777 on white comes to
    // about 4.478 against the listed 4.48.
    QVERIFY2(std::abs(measured - ratio) < 0.01, qPrintable(QString::number(measured)));
}

namespace {

// The desktop palettes the readable colours are tried with.
void addDesktopPalettes() {
    // Adds the only column as well as the rows, so a _data function calls this first and may then
    // append palettes of its own.
    QTest::addColumn<QPalette>("desktop");
    // The factory hands ownership to the caller, so the style is deleted at the end of this
    // function. The palette is a value and outlives it.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette light = fusion->standardPalette();
    // A dark palette as the toolkit derives it from one colour: its dark shade lies below the
    // window colour, which is what left the example nearly invisible.
    const QPalette derived(QColor(53, 53, 53));
    // A dark palette set up role by role, as dark themes for the Fusion style do.
    QPalette themed = light;
    // setColor() without a colour group sets the role for the active, inactive and disabled groups
    // at once. Roles not set here keep their light Fusion values.
    for (const auto role : {QPalette::Window, QPalette::Button}) {
        themed.setColor(role, QColor(53, 53, 53));
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        themed.setColor(role, Qt::white);
    }
    themed.setColor(QPalette::Base, QColor(25, 25, 25));
    themed.setColor(QPalette::Dark, QColor(35, 35, 35));
    QTest::newRow("light Fusion") << light;
    QTest::newRow("dark from one colour") << derived;
    QTest::newRow("dark theme") << themed;
}

} // namespace

void MainWindowTest::exampleLabelStaysReadable_data() {
    addDesktopPalettes();
}

// The example is drawn on the naming frame: its colour must stand out from the frame's
// background by at least 3:1, yet stay a grey dimmer than the frame's own text.
void MainWindowTest::exampleLabelStaysReadable() {
    QFETCH(QPalette, desktop);
    const QPalette before = QApplication::palette();
    // The desktop palette is in place only while the form is built. It is restored before the
    // first check because a failing QVERIFY2 returns at once and would otherwise leave the palette
    // to the tests that follow.
    QApplication::setPalette(desktop);
    Form1 form;
    QApplication::setPalette(before);

    auto *label = control<QLabel>(&form, "Label10");
    auto *frame = control<QWidget>(&form, "Frame1");
    // A window looks different with and without the focus, so both colour groups must meet the
    // limits. The disabled group is not checked.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = label->palette().color(group, label->foregroundRole());
        const QColor background = frame->palette().color(group, frame->backgroundRole());
        const QColor frameText = frame->palette().color(group, frame->foregroundRole());
        const QString shown = text.name() + QStringLiteral(" on ") + background.name();
        QVERIFY2(quolbex::ui::contrastRatio(text, background) >= 3.0, qPrintable(shown));
        QVERIFY2(text.hslSaturation() == 0, qPrintable(shown));
        // The lower limit keeps the example visibly apart from normal text. With black text on
        // white, a grey of #777 passes both limits: 4.48 against the white and 21 / 4.48 = 4.69
        // against the black.
        QVERIFY2(quolbex::ui::contrastRatio(text, frameText) >= 1.5,
                 qPrintable(text.name() + QStringLiteral(" is near the frame's text colour")));
    }
}

void MainWindowTest::titleStaysReadable_data() {
    addDesktopPalettes();
    // The dark colour scheme the title was reported unreadable in: 2.37:1.
    QPalette reported(QColor(0x22, 0x20, 0x20));
    // This highlight reaches less than 3:1 on this window colour, so the row takes the path where
    // the title may not keep the highlight as it is but must keep its hue.
    reported.setColor(QPalette::Window, QColor(0x22, 0x20, 0x20));
    reported.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    reported.setColor(QPalette::Highlight, QColor(0x12, 0x60, 0x8a));
    QTest::newRow("reported dark scheme") << reported;
}

// The title is drawn in the title-bar colour on the window's own background: at least 3:1 from
// it, in the title-bar colour's hue, and that very colour where it is readable as it is.
void MainWindowTest::titleStaysReadable() {
    QFETCH(QPalette, desktop);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(desktop);
    // The palette as the application completes it from the desktop's.
    const QPalette applied = QApplication::palette();
    // Built while the tried palette is in force; the wanted colours were read from the application
    // just before, as they are gone once the old palette is back.
    Form1 form;
    QApplication::setPalette(before);

    auto *title = control<QLabel>(&form, "Label8");
    QVERIFY(!title->autoFillBackground());
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = title->palette().color(group, title->foregroundRole());
        const QColor background = form.palette().color(group, form.backgroundRole());
        const QColor wanted = applied.color(group, QPalette::Highlight);
        const QString shown = text.name() + QStringLiteral(" on ") + background.name();
        QVERIFY2(quolbex::ui::contrastRatio(text, background) >= 3.0, qPrintable(shown));
        // Hue is in degrees. A leeway of 2 is left because a lighter or darker shade, rounded to
        // whole channel values, rarely keeps the hue exactly.
        QVERIFY2(std::abs(text.hsvHue() - wanted.hsvHue()) <= 2,
                 qPrintable(shown + QStringLiteral(", wanted the hue of ") + wanted.name()));
        // Where the highlight is readable already, a changed shade would be an error, so the
        // colours must be identical. For the reported scheme, at 2.37:1, this comparison is
        // skipped.
        if (quolbex::ui::contrastRatio(wanted, background) >= 3.0) {
            QCOMPARE(text, wanted);
        }
    }
}

void MainWindowTest::listControlsAreNoWidgets() {
    Form1 form;
    // The lookup must give null: these two names stand for no widget in the window.
    QVERIFY(!control<QWidget>(&form, "Dir1"));
    QVERIFY(!control<QWidget>(&form, "File1"));
}

void MainWindowTest::statusBarPanels() {
    Form1 form;
    auto *bar = control<StatusBar>(&form, "StatusBar1");
    QCOMPARE(bar->panelCount(), 4);
    const QStringList texts = {"", "0%", "", ""};
    // Each left edge is the sum of the widths before it: 2940, then 2940 + 4800 = 7740, then 7740
    // + 4800 = 12540.
    const int lefts[] = {0, 2940, 7740, 12540};
    const int widths[] = {2940, 4800, 4800, 4800};
    // The bar numbers its panels from 1, while the arrays here start at 0, hence index - 1.
    for (int index = 1; index <= 4; ++index) {
        const auto &panel = bar->panel(index);
        QCOMPARE(panel.text, texts[index - 1]);
        QCOMPARE(panel.bevel, StatusBar::Bevel::Inset);
        QCOMPARE(bar->panelLeftTwips(index), lefts[index - 1]);
        QCOMPARE(panel.autoSize,
                 index == 4 ? StatusBar::AutoSize::Spring : StatusBar::AutoSize::None);
        // Only the panels that do not size themselves are held to an exact width; the last one is
        // a spring.
        if (index < 4) {
            QCOMPARE(bar->panelWidthTwips(index), widths[index - 1]);
        }
    }
    QCOMPARE(bar->panel(1).minWidthTwips, 2940);
    // Panel 3 starts inside the window and is cut off at its edge; panel 4 lies beyond it.
    QVERIFY(bar->panelRect(3).left() < bar->width());
    // In pixels, at 15 twips each, panel 3 runs from 516 to 836 and the window is 582 wide.
    QVERIFY(bar->panelRect(3).right() >= bar->width());
    QVERIFY(bar->panelRect(4).left() >= bar->width());

    const QString family = bar->font().family();
    // Liberation Sans has the same metrics as Arial and commonly replaces it where Arial is not
    // installed, so either name passes.
    QVERIFY2(family == QLatin1String("Arial") || family == QLatin1String("Liberation Sans"),
             qPrintable(family));
    QCOMPARE(bar->font().pointSizeF(), 8.25);
    QCOMPARE(bar->font().weight(), QFont::Normal);
}

// The first panel keeps its 2940 twips: a long end-of-job text is cut at its edge, and shows
// whole as the panel's tooltip; one that fits shows none.
// Long: one scene of a test, read top to bottom (setup, run, checks), split nowhere useful.
// NOLINTNEXTLINE(readability-function-size)
void MainWindowTest::statusTextCutShortShowsWholeAsTooltip() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *bar = control<StatusBar>(&form, "StatusBar1");
    const QPoint inPanel1 = bar->panelRect(1).center();
    const auto askTooltip = [&] {
        // Sends the tooltip request directly rather than hovering and waiting for the delay. The
        // event needs the same point twice, in the bar's coordinates and on the screen.
        // sendEvent() delivers it before returning, so an event on the stack is fine.
        QHelpEvent help(QEvent::ToolTip, inPanel1, bar->mapToGlobal(inPanel1));
        QApplication::sendEvent(bar, &help);
    };
    const QString cut = QStringLiteral("Finish! (111 not copied, 10 not known to be kept)");
    bar->setPanelText(1, cut);
    // Guards the test's own premise: if the text fitted the panel, the tooltip check below would
    // prove nothing.
    QVERIFY(bar->fontMetrics().horizontalAdvance(cut) > bar->panelRect(1).width());
    // qWaitFor, not QTRY_: Qt 6.8's QTRY_ macros narrow their timeout to int inside the
    // expansion, which -Wconversion reports here.
    askTooltip();
    QVERIFY(QTest::qWaitFor([&] { return QToolTip::text() == cut; }));
    QCOMPARE(QToolTip::text(), cut);
    bar->setPanelText(1, QStringLiteral("Finish! (26 not copied)"));
    askTooltip();
    // QToolTip may hide its label a little later than it is told to, so the test waits for it to
    // go instead of asking once.
    QVERIFY(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
}

// Generates main() with the application object and runs the slots above. The moc output is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
