// How the program ends: "Exit" at once (also inside a running job), or by closing its windows.
// Ending the process is the behaviour under test, so each case runs this test program again as
// a child in one of the scenarios below and looks at what the child did and left behind.

#include "ui/about_window.h"
#include "ui/form1.h"
#include "ui/progress_bar.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace quolbex::ui;
using namespace quolbex::ui::test;

namespace {

constexpr const char *kChildFlag = "--child";

void say(const char *line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Says "unloaded" when the progress bar is handed back to its former parent, which only the
// main window's unload does.
class UnloadWatch : public QObject {
protected:
    bool eventFilter(QObject * /*watched*/, QEvent *event) override {
        if (event->type() == QEvent::ParentChange) {
            say("unloaded");
        }
        return false;
    }
};

// The main window pressing "Exit" in the middle of its job: at its second yield; the first
// follows the first copy, the second lies inside the copy of the long file that follows it.
class ExitingForm : public ScriptedForm {
public:
    ExitingForm() {
        onYield = [this](int count) {
            if (count == 2) {
                QTest::mouseClick(control<QPushButton>(this, "Command4"), Qt::LeftButton);
            }
        };
    }
};

void runJob(Form1 &form, const QString &source, const QString &destination) {
    control<QLineEdit>(&form, "Text1")->setText(source);
    control<QLineEdit>(&form, "Text2")->setText(destination);
    QTest::mouseClick(control<QPushButton>(&form, "Command3"), Qt::LeftButton);
}

// Two parameters of one type, not swapped: the scenario, then the source and destination, in the
// program's own order. Long: the steps of one start, in the order the system needs them, split
// nowhere useful. NOLINTNEXTLINE(bugprone-easily-swappable-parameters, readability-function-size)
int runChild(const QString &scenario, const QString &source, const QString &destination) {
    if (scenario == QLatin1String("exit-during-job")) {
        ExitingForm form;
        form.show();
        runJob(form, source, destination);
        say("job ended");
        return 3;
    }

    // The other scenarios: a finished job (so that the bar is embedded), the About window
    // open, and then "Exit" or closing the main window.
    Form1 form;
    form.show();
    runJob(form, source, destination);
    UnloadWatch watch;
    control<ProgressBar>(&form, "ProgressBar1")->installEventFilter(&watch);
    QTest::mouseClick(control<QPushButton>(&form, "Command5"), Qt::LeftButton);

    QTimer::singleShot(0, &form, [&] {
        if (scenario == QLatin1String("exit-with-about")) {
            QTest::mouseClick(control<QPushButton>(&form, "Command4"), Qt::LeftButton);
            say("exit returned");
            return;
        }
        form.close();
        say("main window closed");
        // Later than anything the close posted: only a program still running gets here.
        QTimer::singleShot(200, qApp, [] {
            say("still running");
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *about = qobject_cast<AboutWindow *>(widget)) {
                    about->close();
                }
            }
        });
    });
    const int code = QApplication::exec();
    say("event loop ended");
    return code;
}

struct ChildRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList lines;
};

ChildRun runScenario(const QString &scenario, const QString &source, const QString &destination) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kChildFlag), scenario, source, destination});
    ChildRun run;
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.exitCode = child.exitCode();
    run.status = child.exitStatus();
    // Windows ends the child's text lines with "\r\n".
    run.lines = QString::fromUtf8(child.readAllStandardOutput())
                    .remove(QLatin1Char('\r'))
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

} // namespace

class ProgramEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void exitDuringAJobLeavesOnlyCompleteFiles();
    void ending_data();
    void ending();

private:
    QTemporaryDir temp_;
    QString source_;
    QString destination_;
};

void ProgramEndTest::init() {
    QVERIFY(temp_.isValid());
    QDir(temp_.path()).removeRecursively();
    source_ = temp_.filePath("source");
    destination_ = temp_.filePath("destination");
    QVERIFY(QDir().mkpath(destination_));
}

void ProgramEndTest::exitDuringAJobLeavesOnlyCompleteFiles() {
    // A long file between two short ones, so that "Exit" falls into a copy in progress.
    writeFile(source_ + QStringLiteral("/a.jpg"), qint64{64} * 1024);
    writeFile(source_ + QStringLiteral("/b.jpg"), qint64{48} * 1024 * 1024);
    writeFile(source_ + QStringLiteral("/c.jpg"), qint64{64} * 1024);

    const ChildRun run = runScenario(QStringLiteral("exit-during-job"), source_, destination_);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.lines.contains(QStringLiteral("job ended")));

    const QStringList copies = fileNames(destination_);
    QVERIFY(!copies.isEmpty());
    QVERIFY2(copies.size() < 3, qPrintable(copies.join(QLatin1Char(' '))));
    for (const QString &copy : copies) {
        const QByteArray content = readFile(destination_ + QLatin1Char('/') + copy);
        const QString sourceName = QString::fromUtf8(content.left(content.indexOf('|')));
        QVERIFY2(QStringList({"a.jpg", "b.jpg", "c.jpg"}).contains(sourceName), qPrintable(copy));
        QCOMPARE(content, readFile(source_ + QLatin1Char('/') + sourceName));
    }
}

void ProgramEndTest::ending_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("said");

    QTest::newRow("Exit with the About window open") << "exit-with-about" << QStringList{};
    QTest::newRow("closing the main window with the About window open")
        << "close-with-about"
        << QStringList{"unloaded", "main window closed", "still running", "event loop ended"};
}

void ProgramEndTest::ending() {
    QFETCH(QString, scenario);
    QFETCH(QStringList, said);
    writeFile(source_ + QStringLiteral("/a.jpg"), 30000);

    const ChildRun run = runScenario(scenario, source_, destination_);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines, said);
}

int main(int argc, char *argv[]) {
    if (argc == 5 && std::strcmp(argv[1], kChildFlag) == 0) {
        QApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        QString::fromLocal8Bit(argv[4]));
    }
    QApplication app(argc, argv);
    ProgramEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program_end.moc"
