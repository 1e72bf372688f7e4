/*
 * Types into the main form's naming fields and clicks its two options, then checks the example
 * caption and which controls are enabled. Input goes through focus and key events, so the field
 * limits and the updates after each key are tested along with the result. EnabledChanges, an event
 * filter, keeps the order in which controls switch, and kRenamingControls is both the list it
 * watches and the order expected of them. Where the recorder is used, it is attached after the
 * form is set up and before the click.
 */
#include "ui/form1.h"
#include "ui_test_support.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

using namespace quolbex::ui;
using namespace quolbex::ui::test;

namespace {

// Records, in order, the names of the watched widgets whose enabled state changes.
class EnabledChanges : public QObject {
public:
    QStringList changed;

    // Qt sends EnabledChange when the state really changes, so enabling a control that is already
    // enabled adds no entry.
    void watch(QWidget *widget) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::EnabledChange) {
            changed << watched->objectName();
        }
        // False lets the event travel on to the widget; true would swallow it.
        return false;
    }
};

// Replaces a field's text the way a user does: select all, then type (or delete).
void retype(QLineEdit *field, const QString &text) {
    field->setFocus();
    field->selectAll();
    if (text.isEmpty()) {
        // Typing no characters would send no keys and leave the old text selected but in place.
        QTest::keyClick(field, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(field, text);
    }
}

// The order is part of the test: the three labels have to switch before the three fields.
const char *const kRenamingControls[] = {"Label1", "Label2", "Label3", "Text3", "Text4", "Text5"};

} // namespace

class NamingOptionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void optionsSwitchTheRenamingControls_data();
    void optionsSwitchTheRenamingControls();
    void selectingTheSelectedOptionChangesNothing();
    void example_data();
    void example();
    void exampleFollowsEveryKeystroke();
    void thirdDigitIsNotTaken();
};

void NamingOptionsTest::optionsSwitchTheRenamingControls_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("keep names") << QStringList{"Option2"} << false;
    QTest::newRow("rename again") << QStringList{"Option2", "Option1"} << true;
}

void NamingOptionsTest::optionsSwitchTheRenamingControls() {
    QFETCH(QStringList, clicks);
    QFETCH(bool, enabled);

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // None of these is a starting value (Nume, 6 and 1), so a switch that reset the fields would
    // show.
    retype(control<QLineEdit>(&form, "Text3"), QStringLiteral("Foto"));
    retype(control<QLineEdit>(&form, "Text4"), QStringLiteral("3"));
    retype(control<QLineEdit>(&form, "Text5"), QStringLiteral("25"));
    auto *example = control<QLabel>(&form, "Label10");
    const QString caption = example->text();

    EnabledChanges changes;
    for (const char *name : kRenamingControls) {
        changes.watch(control<QWidget>(&form, name));
    }
    for (const QString &name : clicks) {
        // Only the last click is judged. For "rename again" the six changes of the first click are
        // dropped here, and the six of the second must remain.
        changes.changed.clear();
        QTest::mouseClick(form.findChild<QRadioButton *>(name), Qt::LeftButton);
    }

    QStringList order;
    for (const char *name : kRenamingControls) {
        order << QString::fromLatin1(name);
        QCOMPARE(control<QWidget>(&form, name)->isEnabled(), enabled);
    }
    QCOMPARE(changes.changed, order);
    QCOMPARE(control<QLineEdit>(&form, "Text3")->text(), QStringLiteral("Foto"));
    QCOMPARE(control<QLineEdit>(&form, "Text4")->text(), QStringLiteral("3"));
    QCOMPARE(control<QLineEdit>(&form, "Text5")->text(), QStringLiteral("25"));
    // The example keeps its text and stays enabled under both options: Label10 is not among the
    // renaming controls.
    QCOMPARE(example->text(), caption);
    QVERIFY(example->isEnabled());
    QCOMPARE(control<QRadioButton>(&form, "Option1")->isChecked(), enabled);
    QCOMPARE(control<QRadioButton>(&form, "Option2")->isChecked(), !enabled);
}

void NamingOptionsTest::selectingTheSelectedOptionChangesNothing() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    EnabledChanges changes;
    for (const char *name : kRenamingControls) {
        changes.watch(control<QWidget>(&form, name));
    }
    // Option1 is selected from the start, so nothing switches; a handler that disabled and enabled
    // the controls again would leave entries.
    QTest::mouseClick(control<QRadioButton>(&form, "Option1"), Qt::LeftButton);
    QVERIFY(changes.changed.isEmpty());
    QVERIFY(control<QWidget>(&form, "Text3")->isEnabled());
}

void NamingOptionsTest::example_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("caption");

    // The second column is a minimum width: 6 and 1 give 000001, while 2 and 123 keep all three
    // figures.
    QTest::newRow("defaults") << "Nume"
                              << "6"
                              << "1"
                              << "ex: Nume000001.xxx";
    QTest::newRow("three digits") << "Foto"
                                  << "3"
                                  << "25"
                                  << "ex: Foto025.xxx";
    QTest::newRow("start longer than digits") << "Nume"
                                              << "2"
                                              << "123"
                                              << "ex: Nume123.xxx";
    QTest::newRow("no digits") << "Nume"
                               << "0"
                               << "1"
                               << "ex: Nume1.xxx";
    QTest::newRow("empty prefix") << ""
                                  << "6"
                                  << "1"
                                  << "ex: 000001.xxx";
    // The sign counts toward the width and the zeros go in front of it: "-5" is two characters, so
    // width 4 adds two zeros and gives 00-5.
    QTest::newRow("negative start keeps its sign") << "Nume"
                                                   << "4"
                                                   << "-5"
                                                   << "ex: Nume00-5.xxx";
    QTest::newRow("negative digits add nothing") << "Nume"
                                                 << "-3"
                                                 << "7"
                                                 << "ex: Nume7.xxx";
    // From here on one of the two numbers cannot be read, and a single ? takes the place of the
    // padded number; the prefix is still shown.
    QTest::newRow("digits emptied") << "Nume"
                                    << ""
                                    << "1"
                                    << "ex: Nume?.xxx";
    QTest::newRow("start emptied") << "Nume"
                                   << "6"
                                   << ""
                                   << "ex: Nume?.xxx";
    QTest::newRow("start a sign alone") << "Nume"
                                        << "6"
                                        << "-"
                                        << "ex: Nume?.xxx";
    QTest::newRow("digits a sign alone") << "Foto"
                                         << "+"
                                         << "1"
                                         << "ex: Foto?.xxx";
    QTest::newRow("start not a number") << "Nume"
                                        << "6"
                                        << "1a"
                                        << "ex: Nume?.xxx";
    // The largest signed 32-bit number is 2147483647, so this start is digits throughout and still
    // unreadable.
    QTest::newRow("start beyond 32 bits") << "Nume"
                                          << "6"
                                          << "99999999999"
                                          << "ex: Nume?.xxx";
}

void NamingOptionsTest::example() {
    QFETCH(QString, prefix);
    QFETCH(QString, digits);
    QFETCH(QString, start);
    QFETCH(QString, caption);

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    retype(control<QLineEdit>(&form, "Text3"), prefix);
    retype(control<QLineEdit>(&form, "Text4"), digits);
    retype(control<QLineEdit>(&form, "Text5"), start);
    // Shows that the field took the text as typed, even "1a" or "-", so a ? in the caption comes
    // from reading the number and not from keys that were refused.
    QCOMPARE(control<QLineEdit>(&form, "Text5")->text(), start);
    QCOMPARE(control<QLabel>(&form, "Label10")->text(), caption);
}

void NamingOptionsTest::exampleFollowsEveryKeystroke() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *prefix = control<QLineEdit>(&form, "Text3");
    auto *example = control<QLabel>(&form, "Label10");

    prefix->setFocus();
    prefix->end(false);
    QTest::keyClick(prefix, 'x');
    QCOMPARE(example->text(), QStringLiteral("ex: Numex000001.xxx"));
    QTest::keyClick(prefix, Qt::Key_Backspace);
    QCOMPARE(example->text(), QStringLiteral("ex: Nume000001.xxx"));

    retype(prefix, QString());
    QCOMPARE(example->text(), QStringLiteral("ex: 000001.xxx"));
    QString typed;
    for (const QChar key : QStringLiteral("Foto")) {
        QTest::keyClick(prefix, key.toLatin1());
        // Grows with the field, so after two keys the caption must be ex: Fo000001.xxx.
        typed += key;
        QCOMPARE(example->text(), QStringLiteral("ex: ") + typed + QStringLiteral("000001.xxx"));
    }

    // Retyping the start goes through an empty field.
    auto *start = control<QLineEdit>(&form, "Text5");
    start->setFocus();
    start->end(false);
    // Removes the lone 1, which leaves nothing to read until the next key; the 4 must then bring
    // the number back in full.
    QTest::keyClick(start, Qt::Key_Backspace);
    QCOMPARE(example->text(), QStringLiteral("ex: Foto?.xxx"));
    QTest::keyClick(start, '4');
    QCOMPARE(example->text(), QStringLiteral("ex: Foto000004.xxx"));
}

void NamingOptionsTest::thirdDigitIsNotTaken() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    retype(control<QLineEdit>(&form, "Text4"), QStringLiteral("123"));
    // Of the keys 1, 2 and 3 the last is refused, and the width becomes 12: eleven zeros and the
    // start, 1.
    QCOMPARE(control<QLineEdit>(&form, "Text4")->text(), QStringLiteral("12"));
    QCOMPARE(control<QLabel>(&form, "Label10")->text(), QStringLiteral("ex: Nume000000000001.xxx"));
}

QTEST_MAIN(NamingOptionsTest)
#include "tst_naming_options.moc"
