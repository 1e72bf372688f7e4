/*
 * Exercises the main form's two Browse buttons: what the folder picker is told when one is
 * pressed, and what its answer leaves in the paired text field. Three tests swap in a picker
 * through setFolderPicker(), so no dialog opens and the answer is known; the last keeps the form's
 * own picker and inspects the real QFileDialog from a timer. initTestCase() runs before them and
 * builds the long folder that browse() needs.
 */
#include "ui/form1.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace quolbex::ui;
using namespace quolbex::ui::test;

namespace {

const QString kInstruction = QStringLiteral("Select your Windows\\System\\ directory");

struct PickerCall {
    QWidget *owner = nullptr;
    QString instruction;
    QString fieldText; // the field's text while the picker is open
    int count = 0;
};

} // namespace

class FolderPickersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void browse_data();
    void browse();
    void failingPickerLeavesTheFieldEmpty();
    void fieldStaysEditableAfterAPick();
    void dialogAsksForFoldersOnly();

private:
    QTemporaryDir temp_;
    QString longPath_;
};

void FolderPickersTest::initTestCase() {
    QVERIFY(temp_.isValid());
    // A real folder whose full path is longer than 259 characters.
    longPath_ = temp_.path();
    // Each round adds 41 characters, so from a short temporary path the result is 301 to 341 long:
    // 20 characters need seven rounds and stop at 307. Every added folder name is 40 characters,
    // well under the usual limit for a single name.
    while (longPath_.size() <= 300) {
        longPath_ += QStringLiteral("/a-rather-long-folder-name-for-the-picker");
    }
    QVERIFY(QDir().mkpath(longPath_));
}

void FolderPickersTest::browse_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("picks");
    QTest::addColumn<QString>("chosen"); // "long" stands for the long folder

    for (const auto &[button, field] : {std::pair{"Command1", "Text1"}, {"Command2", "Text2"}}) {
        const QByteArray prefix = QByteArray(field) + ": ";
        QTest::newRow(prefix + "pick replaces typed text")
            << button << field << "/typed/earlier" << true << "/usr/share";
        // With picks false the chosen column goes unused; browse() expects an empty field, not the
        // typed text brought back.
        QTest::newRow(prefix + "cancel after typed path")
            << button << field << "/typed/earlier" << false << "";
        QTest::newRow(prefix + "path longer than 259 characters")
            << button << field << "" << true << "long";
        QTest::newRow(prefix + "path kept as given, trailing separator and all")
            << button << field << "" << true << "/usr/share/";
    }
}

void FolderPickersTest::browse() {
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, picks);
    QFETCH(QString, chosen);
    if (chosen == QLatin1String("long")) {
        chosen = longPath_;
    }

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *target = form.findChild<QLineEdit *>(field);
    auto *other = form.findChild<QLineEdit *>(field == QLatin1String("Text1") ? "Text2" : "Text1");
    target->setText(typed);
    // A marker in the field the button does not serve, so that a click writing to both fields is
    // caught at the end.
    other->setText(QStringLiteral("/left/alone"));

    PickerCall call;
    form.setFolderPicker([&](QWidget *owner, const QString &instruction) -> std::optional<QString> {
        ++call.count;
        call.owner = owner;
        call.instruction = instruction;
        // Read here, inside the picker, because this is the one moment that shows the field was
        // cleared before the question and not only after the answer.
        call.fieldText = target->text();
        return picks ? std::optional<QString>(chosen) : std::nullopt;
    });
    QTest::mouseClick(form.findChild<QPushButton *>(button), Qt::LeftButton);

    QCOMPARE(call.count, 1);
    QCOMPARE(call.owner, &form);
    QCOMPARE(call.instruction, kInstruction);
    QVERIFY(call.fieldText.isEmpty());
    QCOMPARE(target->text(), picks ? chosen : QString());
    QCOMPARE(other->text(), QStringLiteral("/left/alone"));
}

void FolderPickersTest::failingPickerLeavesTheFieldEmpty() {
    Form1 form;
    auto *field = control<QLineEdit>(&form, "Text2");
    field->setText(QStringLiteral("/typed"));
    form.setFolderPicker([](QWidget *, const QString &) -> std::optional<QString> {
        throw std::runtime_error("the picker could not start");
    });
    // Called directly, not through a click, so the exception would come straight out of this line
    // if the handler let it through.
    form.Command2_Click();
    QVERIFY(field->text().isEmpty());
}

void FolderPickersTest::fieldStaysEditableAfterAPick() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.setFolderPicker([](QWidget *, const QString &) { return std::optional<QString>("/srv"); });
    auto *field = control<QLineEdit>(&form, "Text1");
    QTest::mouseClick(control<QPushButton>(&form, "Command1"), Qt::LeftButton);
    field->setFocus();
    field->end(false);
    QTest::keyClicks(field, "/photos");
    QCOMPARE(field->text(), QStringLiteral("/srv/photos"));
}

void FolderPickersTest::dialogAsksForFoldersOnly() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *field = control<QLineEdit>(&form, "Text1");
    field->setText(temp_.path());

    QString title;
    QString shownFolder;
    bool foldersOnly = false;
    QWidget *owner = nullptr;
    bool modal = false;
    // The real dialog runs its own event loop, so the click below does not return until the dialog
    // closes. The timer ticks inside that loop, copies what the checks need while the dialog
    // exists and then closes it; it must be started before the click.
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            return;
        }
        poll->stop();
        title = dialog->windowTitle();
        shownFolder = dialog->directory().absolutePath();
        // Both are needed: Directory mode alone may still list files beside the folders.
        foldersOnly = dialog->fileMode() == QFileDialog::Directory &&
                      dialog->testOption(QFileDialog::ShowDirsOnly);
        owner = dialog->parentWidget();
        modal = dialog->isModal();
        // Counts as a cancel, which ends the dialog's loop, lets the click return and leaves the
        // field empty.
        dialog->reject();
    });
    poll->start(0);
    QTest::mouseClick(control<QPushButton>(&form, "Command1"), Qt::LeftButton);
    poll->deleteLater();

    QCOMPARE(title, kInstruction);
    QVERIFY(foldersOnly);
    QCOMPARE(owner, &form);
    QVERIFY(modal);
    // The field's earlier text is not where the dialog opens.
    QVERIFY(shownFolder != QDir(temp_.path()).absolutePath());
    QVERIFY(field->text().isEmpty());
}

QTEST_MAIN(FolderPickersTest)
#include "tst_folder_pickers.moc"
