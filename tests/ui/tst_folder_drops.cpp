// Folders dragged onto the folder fields: one local folder replaces the field's text with its
// path; every other drag is refused, with no drop cursor. The field once put the dragged URL
// ("file:///...") into its text at the drop point, which Copy then took for a missing folder.

#include "ui/form1.h"
#include "ui/message_box.h"
#include "ui_test_support.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace quolbex::ui;
using namespace quolbex::ui::test;

namespace {

struct DropOutcome {
    bool enterAccepted = false;
    bool moveAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction; // the drop's action as the field left it
};

// Drags `data` onto the middle of `field` and drops it there, as the window system delivers a
// drag: enter, move, drop. The drop is delivered even when the field refused the drag.
DropOutcome dragAndDrop(QWidget *field, const QMimeData *data, Qt::DropActions actions,
                        Qt::KeyboardModifiers modifiers) {
    const QPoint point = field->rect().center();
    DropOutcome outcome;
    QDragEnterEvent enter(point, actions, data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(field, &enter);
    outcome.enterAccepted = enter.isAccepted();
    QDragMoveEvent move(point, actions, data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(field, &move);
    outcome.moveAccepted = move.isAccepted();
    QDropEvent drop(point, actions, data, Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(field, &drop);
    outcome.dropAccepted = drop.isAccepted();
    outcome.action = drop.dropAction();
    return outcome;
}

} // namespace

class FolderDropsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void drop_data();
    void drop();
    void dropIsUndoneLikeAnEdit();
    void otherFieldsRefuseFilesAndFolders_data();
    void otherFieldsRefuseFilesAndFolders();
    void droppedFoldersAreCopied();

private:
    // The uri-list of `lines`: "@" at a line's start stands for the temporary folder's URL.
    QByteArray uriList(const QStringList &lines) const;

    QTemporaryDir temp_;
    QByteArray rootUrl_;
};

void FolderDropsTest::initTestCase() {
#ifdef _WIN32
    QSKIP("the folders here include names with a line break and a tab, which Windows allows in "
          "no name, and a link, which QFile::link makes a shortcut there");
#endif
    QVERIFY(temp_.isValid());
    rootUrl_ = QUrl::fromLocalFile(temp_.path()).toEncoded();
    for (const char *folder :
         {"src", "dst", "café", "with space", "%FF", "two\nlines", "tab\there"}) {
        QVERIFY(QDir().mkpath(temp_.filePath(QString::fromUtf8(folder))));
    }
    writeFile(temp_.filePath("photo.jpg"), 30000);
    writeFile(temp_.filePath("src/a.jpg"), 30000);
    QVERIFY(QFile::link(temp_.filePath("src"), temp_.filePath("linked")));
#ifdef Q_OS_UNIX
    // A folder whose name is the byte 0xFF, which is no UTF-8: the window cannot name it.
    QVERIFY(::mkdir((QFile::encodeName(temp_.path()) + "/\xff").constData(), 0755) == 0);
#endif
}

void FolderDropsTest::cleanupTestCase() {
#ifdef Q_OS_UNIX
    // Not to be named as a QString, so not removed with the rest.
    ::rmdir((QFile::encodeName(temp_.path()) + "/\xff").constData());
#endif
}

QByteArray FolderDropsTest::uriList(const QStringList &lines) const {
    QByteArray list;
    for (const QString &line : lines) {
        list +=
            line.startsWith(QLatin1Char('@')) ? rootUrl_ + line.mid(1).toLatin1() : line.toUtf8();
        list += "\r\n";
    }
    return list;
}

void FolderDropsTest::drop_data() {
    QTest::addColumn<QStringList>("uris");  // the drag's text/uri-list, none when empty
    QTest::addColumn<bool>("withText");     // text/plain beside it, as file managers add
    QTest::addColumn<QString>("plainText"); // text/plain alone, when there is no uri-list
    QTest::addColumn<int>("actions");       // the drag source's possible actions
    QTest::addColumn<int>("modifiers");     // the keys held, which propose the action
    QTest::addColumn<QString>("taken");     // the folder taken (relative), empty: refused
    QTest::addColumn<int>("action");        // the action a taken drop reports back

    const int copyOrMove = Qt::CopyAction | Qt::MoveAction;
    const int all = copyOrMove | Qt::LinkAction;
    const int none = Qt::NoModifier;
    const int copy = Qt::CopyAction;
    auto row = [](const char *name, const QStringList &uris, bool withText, int actions,
                  int modifiers, const QString &taken, int action) {
        QTest::newRow(name) << uris << withText << QString() << actions << modifiers << taken
                            << action;
    };
    row("one folder", {"@/src"}, false, copyOrMove, none, "src", copy);
    row("one folder, text beside", {"@/src"}, true, copyOrMove, none, "src", copy);
    row("accented name", {"@/caf%C3%A9"}, true, copyOrMove, none, "café", copy);
    row("name with a space", {"@/with%20space"}, true, copyOrMove, none, "with space", copy);
    row("line break in the name", {"@/two%0Alines"}, true, copyOrMove, none, "two\nlines", copy);
    row("tab in the name", {"@/tab%09here"}, true, copyOrMove, none, "tab\there", copy);
    row("link to a folder", {"@/linked"}, true, copyOrMove, none, "linked", copy);
    // Shift proposes a move: taken as a copy, so that the file manager removes nothing.
    row("move proposed", {"@/src"}, true, all, Qt::ShiftModifier, "src", copy);
    row("link only", {"@/src"}, true, Qt::LinkAction, none, "src", Qt::LinkAction);
    row("move only", {"@/src"}, true, Qt::MoveAction, none, "", 0);
    row("a file", {"@/photo.jpg"}, true, copyOrMove, none, "", 0);
    row("two folders", {"@/src", "@/dst"}, true, copyOrMove, none, "", 0);
    row("a folder and a file", {"@/src", "@/photo.jpg"}, true, copyOrMove, none, "", 0);
    row("a missing folder", {"@/gone"}, true, copyOrMove, none, "", 0);
    row("remote web address", {"https://example.com/src"}, true, copyOrMove, none, "", 0);
    row("remote folder", {"sftp://host" + temp_.filePath("src")}, true, copyOrMove, none, "", 0);
    row("folder on another host", {"file://host" + temp_.filePath("src")}, true, copyOrMove, none,
        "", 0);
    row("address with a query", {"@/src?view=list"}, true, copyOrMove, none, "", 0);
    row("address with a fragment", {"@/src#top"}, true, copyOrMove, none, "", 0);
    row("no UTF-8 name", {"@/%FF"}, true, copyOrMove, none, "", 0);
    row("empty list", {}, false, copyOrMove, none, "", 0);
    QTest::newRow("text alone") << QStringList() << false << temp_.filePath("src") << copyOrMove
                                << none << QString() << 0;
}

// Long: one scene of a test, read top to bottom (setup, run, checks), split nowhere useful.
// NOLINTNEXTLINE(readability-function-size)
void FolderDropsTest::drop() {
    QFETCH(QStringList, uris);
    QFETCH(bool, withText);
    QFETCH(QString, plainText);
    QFETCH(int, actions);
    QFETCH(int, modifiers);
    QFETCH(QString, taken);
    QFETCH(int, action);
#ifndef Q_OS_UNIX
    if (QByteArray(QTest::currentDataTag()) == "no UTF-8 name") {
        QSKIP("names that are no UTF-8 are made with POSIX calls");
    }
#endif

    QMimeData data;
    if (plainText.isEmpty()) {
        data.setData(QStringLiteral("text/uri-list"), uriList(uris));
    }
    if (withText) {
        data.setText(QString::fromUtf8(uriList(uris)).trimmed());
    } else if (!plainText.isEmpty()) {
        data.setText(plainText);
    }

    Form1 form;
    for (const char *name : {"Text1", "Text2"}) {
        auto *field = control<QLineEdit>(&form, name);
        const QString before = QStringLiteral("/tmp/data/dst_dark");
        field->setText(before);
        field->setCursorPosition(int(before.size()) - 2);

        const DropOutcome outcome =
            dragAndDrop(field, &data, Qt::DropActions(actions), Qt::KeyboardModifiers(modifiers));
        if (taken.isEmpty()) {
            QVERIFY2(!outcome.enterAccepted, name);
            QVERIFY2(!outcome.moveAccepted, name);
            QVERIFY2(!outcome.dropAccepted, name);
            QCOMPARE(field->text(), before);
        } else {
            QVERIFY2(outcome.enterAccepted && outcome.moveAccepted && outcome.dropAccepted, name);
            QCOMPARE(outcome.action, Qt::DropAction(action));
            QCOMPARE(field->text(), temp_.filePath(taken));
        }
    }
}

void FolderDropsTest::dropIsUndoneLikeAnEdit() {
    Form1 form;
    auto *field = control<QLineEdit>(&form, "Text1");
    field->setText(QStringLiteral("/typed/before"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(temp_.filePath("src"))});
    QVERIFY(dragAndDrop(field, &data, Qt::CopyAction, Qt::NoModifier).dropAccepted);
    QCOMPARE(field->text(), temp_.filePath("src"));
    field->undo();
    QCOMPARE(field->text(), QStringLiteral("/typed/before"));
}

void FolderDropsTest::otherFieldsRefuseFilesAndFolders_data() {
    QTest::addColumn<QString>("field");
    for (const char *name : {"Text3", "Text4", "Text5", "Text6", "Text7"}) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

// A folder or file dropped on the prefix, the numbers or the extension list once put its URL
// into them ("20000file:///..."); dragged text they still take.
void FolderDropsTest::otherFieldsRefuseFilesAndFolders() {
    QFETCH(QString, field);
    Form1 form;
    auto *widget = form.findChild<QWidget *>(field);
    QVERIFY(widget);
    QWidget *target = widget;
    QString (*textOf)(QWidget *) = [](QWidget *w) { return qobject_cast<QLineEdit *>(w)->text(); };
    if (auto *edit = qobject_cast<QPlainTextEdit *>(widget)) {
        target = edit->viewport();
        textOf = [](QWidget *w) { return qobject_cast<QPlainTextEdit *>(w)->toPlainText(); };
    }
    const QString before = textOf(widget);

    for (const QString &entry : {temp_.filePath("src"), temp_.filePath("photo.jpg")}) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(entry)});
        data.setText(QUrl::fromLocalFile(entry).toString());
        const DropOutcome outcome =
            dragAndDrop(target, &data, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier);
        QVERIFY(!outcome.enterAccepted && !outcome.moveAccepted && !outcome.dropAccepted);
        QCOMPARE(textOf(widget), before);
    }
    QMimeData text;
    text.setText(QStringLiteral("7"));
    QVERIFY(dragAndDrop(target, &text, Qt::CopyAction, Qt::NoModifier).dropAccepted);
    QVERIFY(textOf(widget).contains(QLatin1Char('7')));
}

// The reported road: both folders dragged from a file manager, then Copy.
void FolderDropsTest::droppedFoldersAreCopied() {
    QStringList messages;
    MessageBox::setHandlerForTests([&messages](QWidget *, const QString &, const QString &text,
                                               const QString &) { messages << text; });
    const QString destination = temp_.filePath("dst");
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (const auto &[name, folder] :
         {std::pair{"Text1", temp_.filePath("src")}, std::pair{"Text2", destination}}) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(folder)});
        data.setText(QUrl::fromLocalFile(folder).toString());
        QVERIFY(dragAndDrop(control<QLineEdit>(&form, name), &data, Qt::CopyAction | Qt::MoveAction,
                            Qt::NoModifier)
                    .dropAccepted);
    }
    QTest::mouseClick(control<QPushButton>(&form, "Command3"), Qt::LeftButton);
    MessageBox::setHandlerForTests({});
    QCOMPARE(messages, QStringList());
    QCOMPARE(fileNames(destination), QStringList{QStringLiteral("Nume000001.JPG")});
}

QTEST_MAIN(FolderDropsTest)
#include "tst_folder_drops.moc"
