/*
 * Runs copy jobs through the main window as a user would, by filling its fields and clicking its
 * button, and checks the copies, the status texts, the progress bar and the message boxes. The
 * click in startJob returns when the job has ended, so a test checks its results right after it.
 * Message boxes go to a recording handler that init installs before a test and cleanup takes out,
 * so no box waits for an answer; startJobAnsweringTheBox takes the handler out and answers the
 * real box from a timer. Tests that act in the middle of a job use the hooks of ScriptedForm or a
 * timer set before the click. The tests share one temporary folder, emptied before each of them.
 */
#include "ui/details_box.h"
#include "ui/form1.h"
#include "ui/message_box.h"
#include "ui/progress_bar.h"
#include "ui/status_bar.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <vector>

using namespace quolbex::ui;
using namespace quolbex::ui::test;

namespace {

// One call of the message box handler. The order of the fields matters: the handler in init fills
// them by position.
struct ShownMessage {
    QWidget *owner;
    QString caption;
    QString text;
    QString details;
};

// A source tree with files that qualify (listed extension, at least the 20000 bytes minimum)
// and files that do not, spread over three levels.
struct SourceTree {
    QString root;
    // Keyed by the file name without its folder, since the copies all land in one folder. Names
    // must differ over the whole tree: a second a.jpg in a subfolder would replace the first one's
    // entry and its size would drop out of totalBytes.
    std::map<QString, qint64> qualifying; // source name -> size

    // Five of the eight files qualify, 118000 bytes together. The others each miss by one thing:
    // notes.txt is large enough but has the wrong extension, tiny.jpg is one byte under the
    // minimum that exact.jpeg just meets, and c.wmv.bak holds a listed extension that is not its
    // last. The mixed case of clip.AVI and b.Mpg needs the extension to be matched without regard
    // to case.
    explicit SourceTree(const QString &folder) : root(folder) {
        add("a.jpg", 25000, true);
        add("clip.AVI", 30000, true);
        add("notes.txt", 40000, false);
        add("tiny.jpg", 19999, false);
        add("exact.jpeg", 20000, true);
        add("sub/b.Mpg", 22000, true);
        add("sub/deeper/c.wmv", 21000, true);
        add("sub/deeper/c.wmv.bak", 21000, false);
    }

    // Writes the file, and enters it under its bare name when it should be copied:
    // sub/deeper/c.wmv becomes c.wmv.
    void add(const QString &relative, qint64 size, bool qualifies) {
        writeFile(root + QLatin1Char('/') + relative, size);
        if (qualifies) {
            qualifying[QFileInfo(relative).fileName()] = size;
        }
    }

    qint64 totalBytes() const {
        qint64 total = 0;
        for (const auto &[name, size] : qualifying) {
            total += size;
        }
        return total;
    }
};

// The extension as a copy in rename mode spells it: everything after the first ".", in upper
// case.
QString upperExtension(const QString &name) {
    // For clip.AVI this gives AVI, for c.tar.gz it would give TAR.GZ. Without a dot indexOf
    // returns -1, so the whole name comes back in upper case.
    return name.mid(name.indexOf(QLatin1Char('.')) + 1).toUpper();
}

} // namespace

// Qt Test runs the private slots on a single object, with init and cleanup around each test and
// each of its data rows. The members therefore outlive a test, and whatever a test adds to them
// has to be reset in init.
class CopyJobWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void copiesTheTreeThroughTheWindow_data();
    void copiesTheTreeThroughTheWindow();
    void barIsEmbeddedOnTheFirstJobOnly();
    void closingBeforeAnyJobLeavesTheBar();
    void totalAboveTwoGibibytesEndsWithAFullBar();
    void emptyFolderFieldsAreReported_data();
    void emptyFolderFieldsAreReported();
    void messageBoxHasOkOnlyAndNoIcon();
    void failureListHoldsEveryFailureInItsDetails();
    void closingDuringAJobStopsIt();
    void copyDuringAJobIsIgnored();
    void jobLetsTheWindowProcessEvents();
    void jobReadsTheFieldsAsTheyWereChanged();
    void reimportNumbersNewFilesAfterTheLastCopy();

private:
    void startJob(Form1 &form, const QString &source, const QString &destination);
    // Starts a job whose message box is the real one: `inspect` looks at it, then it is
    // answered with OK.
    void startJobAnsweringTheBox(Form1 &form, const QString &source, const QString &destination,
                                 const std::function<void(QDialog *)> &inspect);

    // Stays empty while startJobAnsweringTheBox has the handler out, so tests that use it look at
    // the box itself.
    std::vector<ShownMessage> messages_;
    // The texts that the status bar's panel 1 was given, in order, from the first startJob on.
    QStringList statusTexts_;
    QTemporaryDir temp_;
};

void CopyJobWindowTest::init() {
    messages_.clear();
    statusTexts_.clear();
    MessageBox::setHandlerForTests([this](QWidget *owner, const QString &caption,
                                          const QString &text, const QString &details) {
        messages_.push_back({owner, caption, text, details});
    });
    // Checked before the removal below, which must only run on a folder that was really made.
    QVERIFY(temp_.isValid());
    // Removes the folder itself too, hence the mkpath after it. Without this, the copies of the
    // "rename mode" row would still lie in the destination when the "keep-name mode" row counts
    // its files.
    QDir(temp_.path()).removeRecursively();
    QDir().mkpath(temp_.path());
}

void CopyJobWindowTest::cleanup() {
    // The handler holds a pointer to this object, so it is not left installed after the test.
    MessageBox::setHandlerForTests({});
}

// Fills both folder fields and clicks the copy button; returns when the job is over, or was
// refused. Each call connects once more, so a second job on the same form records each text twice:
// tests that compare the whole of statusTexts_ run one job, the others look at its last entry.
void CopyJobWindowTest::startJob(Form1 &form, const QString &source, const QString &destination) {
    // Connected before the click, or the first text, "Preparing ...", would be missed.
    connect(control<StatusBar>(&form, "StatusBar1"), &StatusBar::panelTextChanged, this,
            [this](int index, const QString &text) {
                if (index == 1) {
                    statusTexts_ << text;
                }
            });
    control<QLineEdit>(&form, "Text1")->setText(source);
    control<QLineEdit>(&form, "Text2")->setText(destination);
    QTest::mouseClick(control<QPushButton>(&form, "Command3"), Qt::LeftButton);
}

void CopyJobWindowTest::startJobAnsweringTheBox(Form1 &form, const QString &source,
                                                const QString &destination,
                                                const std::function<void(QDialog *)> &inspect) {
    MessageBox::setHandlerForTests({});
    // The box is modal: it is answered from the event loop it runs.
    auto *poll = new QTimer(this);
    // `inspect` may be held by reference because the box opens and closes within startJob below,
    // while the caller's function still exists. The timer also fires when the job merely yields;
    // no modal window is open then, and it waits for the next round.
    connect(poll, &QTimer::timeout, this, [poll, &inspect] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        // Stopped first, so that events handled during the inspection or the click cannot bring
        // the timer back to the same box.
        poll->stop();
        inspect(box);
        // Ends the box's event loop. Without it the click in startJob would never return.
        QTest::mouseClick(box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    // Has to run before the job starts: once the box is open, nothing after startJob is reached
    // until it is answered.
    poll->start(0);
    startJob(form, source, destination);
    poll->deleteLater();
}

void CopyJobWindowTest::copiesTheTreeThroughTheWindow_data() {
    QTest::addColumn<bool>("keepNames");
    QTest::newRow("rename mode") << false;
    QTest::newRow("keep-name mode") << true;
}

// Copies the same tree in both naming modes and tells by content, not by name, which source each
// copy came from. That keeps the test free of any assumption about the order in which the job
// takes files from different folders.
void CopyJobWindowTest::copiesTheTreeThroughTheWindow() {
    QFETCH(bool, keepNames);
    const SourceTree tree(temp_.filePath("source"));
    const QString destination = temp_.filePath("destination");
    QDir().mkpath(destination);

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (keepNames) {
        // The form starts in rename mode, so only the other mode needs a click.
        QTest::mouseClick(control<QRadioButton>(&form, "Option2"), Qt::LeftButton);
    }
    startJob(form, tree.root, destination);

    QVERIFY(messages_.empty());
    const QStringList copies = fileNames(destination);
    QCOMPARE(copies.size(), static_cast<qsizetype>(tree.qualifying.size()));
    // Each copy holds exactly one qualifying file's bytes (every file's content names it).
    QStringList sequenceNames;
    std::map<QString, QString> sourceOfCopy;
    for (const QString &copy : copies) {
        const QByteArray content = readFile(destination + QLatin1Char('/') + copy);
        // The content starts with the file's name and a "|", so a copy of clip.AVI gives
        // "clip.AVI" whatever the copy is called.
        const QString source = QString::fromUtf8(content.left(content.indexOf('|')));
        // Also guards the at() on the next line, which throws for a name that is not in the map.
        QVERIFY2(tree.qualifying.count(source) == 1, qPrintable(copy));
        QCOMPARE(content.size(), tree.qualifying.at(source));
        sourceOfCopy[copy] = source;
    }
    if (keepNames) {
        for (const auto &[copy, source] : sourceOfCopy) {
            QCOMPARE(copy, source);
        }
    } else {
        // Numbered from the start field in the digits field's width, with the source's
        // extension in upper case.
        QStringList expectedNumbers;
        QStringList numbers;
        // Five copies must be numbered Nume000001 to Nume000005, with no gap and no number used
        // twice.
        for (int number = 1; number <= static_cast<int>(copies.size()); ++number) {
            expectedNumbers << QStringLiteral("Nume%1").arg(number, 6, 10, QLatin1Char('0'));
        }
        for (const auto &[copy, source] : sourceOfCopy) {
            numbers << copy.left(copy.indexOf(QLatin1Char('.')));
            QCOMPARE(copy.mid(copy.indexOf(QLatin1Char('.')) + 1), upperExtension(source));
        }
        // The map is ordered by copy name; sorting states outright that only the set of numbers
        // counts, not which source got which.
        numbers.sort();
        QCOMPARE(numbers, expectedNumbers);
    }

    // The exact list also shows that no text was set twice or out of order.
    QCOMPARE(statusTexts_, QStringList({"Preparing ...", "Processing ...", "Finish!"}));
    auto *bar = control<ProgressBar>(&form, "ProgressBar1");
    QCOMPARE(bar->byteMaximum(), tree.totalBytes());
    QCOMPARE(bar->byteValue(), tree.totalBytes());
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(control<StatusBar>(&form, "StatusBar1")->panel(1).text, QStringLiteral("Finish!"));
}

// Follows the bar through its three places: put into the status bar by the first job, left alone
// by the second, given back to the form on closing.
void CopyJobWindowTest::barIsEmbeddedOnTheFirstJobOnly() {
    const SourceTree tree(temp_.filePath("source"));
    const QString destination = temp_.filePath("destination");
    QDir().mkpath(destination);

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *bar = control<ProgressBar>(&form, "ProgressBar1");
    auto *statusBar = control<StatusBar>(&form, "StatusBar1");
    startJob(form, tree.root, destination);

    QCOMPARE(bar->parentWidget(), statusBar);
    // The geometry expected next is 199, 3, 315, 16 in pixels, at 15 twips to the pixel: 2980 / 15
    // is 198.67 and rounds to 199, 245 / 15 is 16.33 and rounds to 16.
    QVERIFY(bar->isVisible());
    // 40 twips in from panel 2's sides and from the bar's top, down to its bottom edge.
    QCOMPARE(bar->geometry(), QRect(qRound((2940 + 40) / 15.0), qRound(40 / 15.0),
                                    qRound(4720 / 15.0), qRound(245 / 15.0)));
    QVERIFY(bar->isFlat());
    QVERIFY(!bar->isTextVisible());
    QCOMPARE(bar->barColor(), QColor(58, 110, 165));

    // A later job sets range and position again but leaves the bar where it is.
    const QRect moved(10, 1, 50, 5);
    // A place no job would choose, so a second embedding would show as a changed geometry.
    bar->setGeometry(moved);
    // Written past SourceTree::add, so totalBytes stays at 118000 and the 50000 are added by hand
    // below. The total of the second job is 168000: files already copied by the first still count
    // towards it, and the bar still reaches its end.
    writeFile(tree.root + QStringLiteral("/more/extra.avi"), 50000);
    startJob(form, tree.root, destination);
    QCOMPARE(bar->geometry(), moved);
    QCOMPARE(bar->parentWidget(), statusBar);
    QCOMPARE(bar->byteMaximum(), tree.totalBytes() + 50000);
    QCOMPARE(bar->byteValue(), bar->byteMaximum());

    form.close();
    QCOMPARE(bar->parentWidget(), &form);
}

// Closing gives the bar back to the form after a job; here it was never taken, so closing must
// leave its parent, its hidden state and its first geometry as they were.
void CopyJobWindowTest::closingBeforeAnyJobLeavesTheBar() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *bar = control<ProgressBar>(&form, "ProgressBar1");
    form.close();
    QCOMPARE(bar->parentWidget(), &form);
    QVERIFY(bar->isHidden());
    QCOMPARE(bar->geometry(), fromTwips(6570, 15, 1440, 225));
}

// The total here is 2147525993 bytes, above the 2147483647 an int can hold. The bar has to keep
// its byte counts in 64 bits and scale them to its int range, and still end exactly full.
void CopyJobWindowTest::totalAboveTwoGibibytesEndsWithAFullBar() {
    const qint64 size = (qint64{1} << 31) + 12345;
    // The source may take its full size where the file system keeps no holes, and the copy needs
    // as much again; the third part is margin.
    if (QStorageInfo(temp_.path()).bytesAvailable() < 3 * size) {
        QSKIP("the temporary folder has no room for a copy of more than 2 GiB");
    }
    const QString source = temp_.filePath("source");
    const QString destination = temp_.filePath("destination");
    writeSparseFile(source + QStringLiteral("/huge.avi"), size);
    writeFile(source + QStringLiteral("/small.avi"), 30000);
    QDir().mkpath(destination);

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    startJob(form, source, destination);

    QVERIFY(messages_.empty());
    auto *bar = control<ProgressBar>(&form, "ProgressBar1");
    QCOMPARE(bar->byteMaximum(), size + 30000);
    QCOMPARE(bar->byteValue(), size + 30000);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->maximum(), std::numeric_limits<int>::max());
    // Which of the two files gets number 1 is left open, so the sizes are added up.
    QCOMPARE(QFileInfo(destination + QStringLiteral("/Nume000001.AVI")).size() +
                 QFileInfo(destination + QStringLiteral("/Nume000002.AVI")).size(),
             size + 30000);
}

void CopyJobWindowTest::emptyFolderFieldsAreReported_data() {
    QTest::addColumn<bool>("withSource");
    QTest::addColumn<QString>("message");
    // With both fields empty only the source is asked for: the test expects exactly one message,
    // so the check of the destination must not follow it.
    QTest::newRow("both empty") << false << "Put the Source Folder!";
    QTest::newRow("destination empty") << true << "Put the Destination Folder!";
}

void CopyJobWindowTest::emptyFolderFieldsAreReported() {
    QFETCH(bool, withSource);
    QFETCH(QString, message);
    const SourceTree tree(temp_.filePath("source"));

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    startJob(form, withSource ? tree.root : QString(), QString());

    QCOMPARE(messages_.size(), std::size_t{1});
    QCOMPARE(messages_[0].text, message);
    QCOMPARE(messages_[0].caption, QStringLiteral("Quolbex"));
    QCOMPARE(messages_[0].owner, &form);
    // No status text and an untouched bar show that the job was refused before it changed anything
    // in the window.
    QVERIFY(statusTexts_.isEmpty());
    auto *bar = control<ProgressBar>(&form, "ProgressBar1");
    QCOMPARE(bar->parentWidget(), &form);
    QVERIFY(bar->isHidden());
}

void CopyJobWindowTest::messageBoxHasOkOnlyAndNoIcon() {
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QString title;
    QString text;
    QList<QAbstractButton *> buttons;
    // Starts as an icon the box must not have, so the check for NoIcon cannot pass on a value that
    // was never read.
    QMessageBox::Icon icon = QMessageBox::Warning;
    QWidget *owner = nullptr;
    bool answered = false;
    startJobAnsweringTheBox(form, QString(), QString(), [&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        // A failure here leaves only the lambda, not the test. `answered` then stays false and
        // stops the test before it compares values that were never filled in.
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        // The buttons belong to the box, so after it closes only their number is used, never the
        // pointers.
        buttons = box->buttons();
        icon = box->icon();
        owner = box->parentWidget();
        answered = true;
    });

    QVERIFY(answered);
    QCOMPARE(owner, &form);
    QCOMPARE(title, QStringLiteral("Quolbex"));
    QCOMPARE(text, QStringLiteral("Put the Source Folder!"));
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(icon, QMessageBox::NoIcon);
}

// Makes 26 files fail and compares the short list in the box's text with the full one in its
// details.
void CopyJobWindowTest::failureListHoldsEveryFailureInItsDetails() {
#ifdef _WIN32
    QSKIP("the failures here are links to nothing and a name with a line break: Windows allows "
          "no line break in a name, and QFile::link makes a shortcut there, not a link");
#endif
    const QString source = temp_.filePath("source");
    const QString destination = temp_.filePath("destination");
    QDir().mkpath(source);
    QDir().mkpath(destination);
    // Links to nothing fail when the job measures them: more than the box's own lines hold,
    // and one whose name holds a line break.
    QStringList names;
    for (int i = 1; i <= 25; ++i) {
        // Padded to two digits so that alphabetical order is the order of this list, which the
        // details are compared with index by index: broken2 would sort after broken10. The name
        // with the line break comes last either way.
        names << QStringLiteral("broken%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
    }
    names << QStringLiteral("two\nlines.jpg");
    for (const QString &name : names) {
        // The target, "none" in the source folder, is never created.
        QVERIFY(QFile::link(source + QStringLiteral("/none"), source + QLatin1Char('/') + name));
    }
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QString text;
    QString details;
    QString caption;
    QStringList buttons;
    startJobAnsweringTheBox(form, source, destination, [&](QDialog *dialog) {
        auto *box = qobject_cast<DetailsBox *>(dialog);
        QVERIFY(box);
        // Everything is copied out here, while the box still exists.
        text = box->text();
        details = box->detailedText();
        caption = box->windowTitle();
        for (const QAbstractButton *button : box->findChild<QDialogButtonBox *>()->buttons()) {
            buttons << button->text();
        }
    });

    const QStringList shown = text.split(QLatin1Char('\n'));
    // One headline, 20 failures and the closing line make 22; the 6 in that last line is 26 less
    // 20.
    QCOMPARE(shown.size(), 22);
    QCOMPARE(shown.first(), QStringLiteral("26 files could not be copied:"));
    QCOMPARE(shown.last(), QStringLiteral("... and 6 more"));
    const QStringList all = details.split(QLatin1Char('\n'));
    QCOMPARE(all.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        // The line break of the last name is shown as "\n", so its failure keeps to one line.
        const QString name = QString(names[i]).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        QVERIFY2(all[i].startsWith(source + QLatin1Char('/') + name + QStringLiteral(": ")),
                 qPrintable(all[i]));
        // The 3 stands for the "/" before the name and the ": " after it. A longer line has
        // something after the colon, which is the reason.
        QVERIFY2(all[i].size() > source.size() + name.size() + 3, "no reason given");
    }
    QCOMPARE(shown.mid(1, 20), all.mid(0, 20));
    QCOMPARE(caption, QStringLiteral("Quolbex"));
    // The order of the buttons depends on the platform's style, so they are compared sorted.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"OK", "Show Details..."}));
    QCOMPARE(statusTexts_.last(), QStringLiteral("Finish! (26 not copied)"));
}

// Closes the window from inside the job, after one of the five files. The job must stop there: one
// copy, no "Finish!", and the bar back with the form.
void CopyJobWindowTest::closingDuringAJobStopsIt() {
    const SourceTree tree(temp_.filePath("source"));
    const QString destination = temp_.filePath("destination");
    QDir().mkpath(destination);

    ScriptedForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *bar = control<ProgressBar>(&form, "ProgressBar1");
    // The first yield follows the first copy.
    form.onYield = [&](int yields) {
        // Only once, as the hook would be called again if the job went on yielding.
        if (yields == 1) {
            form.close();
        }
    };
    startJob(form, tree.root, destination);

    QVERIFY(!form.isVisible());
    QCOMPARE(form.copied, 1);
    QCOMPARE(fileNames(destination).size(), 1);
    QCOMPARE(statusTexts_, QStringList({"Preparing ...", "Processing ..."}));
    QCOMPARE(bar->parentWidget(), &form);
}

void CopyJobWindowTest::copyDuringAJobIsIgnored() {
    const SourceTree tree(temp_.filePath("source"));
    const QString destination = temp_.filePath("destination");
    QDir().mkpath(destination);

    ScriptedForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Clicks the copy button while the job is still in its first file's step. A second job started
    // from there would show as a repeated "Preparing ..." or as more than five copies.
    form.onFileCopied = [&](int copied) {
        if (copied == 1) {
            QTest::mouseClick(control<QPushButton>(&form, "Command3"), Qt::LeftButton);
        }
    };
    startJob(form, tree.root, destination);

    QCOMPARE(form.copied, static_cast<int>(tree.qualifying.size()));
    QCOMPARE(fileNames(destination).size(), static_cast<qsizetype>(tree.qualifying.size()));
    QCOMPARE(statusTexts_, QStringList({"Preparing ...", "Processing ...", "Finish!"}));
}

void CopyJobWindowTest::jobLetsTheWindowProcessEvents() {
    const SourceTree tree(temp_.filePath("source"));
    const QString destination = temp_.filePath("destination");
    QDir().mkpath(destination);

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Posted before the click, handled in one of the job's yields: the job is still running.
    QString statusWhenHandled;
    // A timer of 0 ms fires only when events are processed. If the job never yielded, the string
    // would still be empty at the check below, because startJob would return without the timer
    // having run.
    QTimer::singleShot(0, this, [&] {
        statusWhenHandled = control<StatusBar>(&form, "StatusBar1")->panel(1).text;
    });
    startJob(form, tree.root, destination);
    QVERIFY2(statusWhenHandled == QLatin1String("Preparing ...") ||
                 statusWhenHandled == QLatin1String("Processing ..."),
             qPrintable(statusWhenHandled));
}

// The job reads the minimum and the digits for every file: it reads what the fields hold,
// typed or set.
void CopyJobWindowTest::jobReadsTheFieldsAsTheyWereChanged() {
    const QString source = temp_.filePath("source");
    for (int i = 1; i <= 3; ++i) {
        // Sizes 100, 200 and 300: with the minimum changed to 150, f1.jpg drops out and two files
        // are left.
        writeFile(source + QStringLiteral("/f%1.jpg").arg(i), qint64{100} * i);
    }
    const QString destination = temp_.filePath("destination");
    QDir().mkpath(destination);

    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *minimum = control<QLineEdit>(&form, "Text6");
    minimum->setFocus();
    minimum->selectAll();
    // Typed over the selected old value, as a user does. The digits are set with setText instead,
    // which sends textChanged but not textEdited, so a form that listened to the wrong signal
    // would miss one of the two.
    QTest::keyClicks(minimum, QStringLiteral("150"));
    control<QLineEdit>(&form, "Text4")->setText(QStringLiteral("3"));
    startJob(form, source, destination);

    QVERIFY(messages_.empty());
    QCOMPARE(fileNames(destination), QStringList({"Nume001.JPG", "Nume002.JPG"}));
    // 200 bytes means that f2.jpg got number 1: the skipped f1.jpg used up none.
    QCOMPARE(readFile(destination + QStringLiteral("/Nume001.JPG")).size(), 200);
}

// Supplies main, with a QApplication for the widgets. The .moc file included at the end is needed
// because a Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(CopyJobWindowTest)
// The same card imported again as it grows: only its new files get numbers, after the last copy.
// Broke when each file found in place used up a number (zz.jpg became Nume000008.JPG).
void CopyJobWindowTest::reimportNumbersNewFilesAfterTheLastCopy() {
    const QString source = temp_.filePath("g1");
    const QString destination = temp_.filePath("destination");
    QDir().mkpath(source);
    QDir().mkpath(destination);
    // For each job, the files added to the source before it and the copies it must add. 0new.jpg
    // sorts before a.jpg and still has to get number 4, so numbers follow the copies already
    // there, not the place in the source.
    const std::vector<std::pair<QStringList, std::map<QString, QString>>> jobs = {
        {{"a.jpg", "b.jpg", "c.jpg"},
         {{"Nume000001.JPG", "a.jpg"}, {"Nume000002.JPG", "b.jpg"}, {"Nume000003.JPG", "c.jpg"}}},
        {{"0new.jpg"}, {{"Nume000004.JPG", "0new.jpg"}}},
        {{"zz.jpg"}, {{"Nume000005.JPG", "zz.jpg"}}}};
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    std::map<QString, QString> copies; // copy -> the source file it holds
    for (const auto &[added, newCopies] : jobs) {
        for (const QString &name : added) {
            writeFile(source + QLatin1Char('/') + name, 25000);
        }
        // Grows from job to job, so copies made earlier are checked again each time: a later job
        // must neither rename nor overwrite them.
        copies.insert(newCopies.begin(), newCopies.end());
        startJob(form, source, destination);
        QVERIFY(messages_.empty());
        QCOMPARE(statusTexts_.last(), QStringLiteral("Finish!"));
        QStringList expected;
        for (const auto &[copy, from] : copies) {
            // The map yields its keys in order, which lets the list be compared with fileNames as
            // it is.
            expected << copy;
            const QByteArray content = readFile(destination + QLatin1Char('/') + copy);
            QCOMPARE(QString::fromUtf8(content.left(content.indexOf('|'))), from);
        }
        QCOMPARE(fileNames(destination), expected);
    }
}

#include "tst_copy_job_window.moc"
