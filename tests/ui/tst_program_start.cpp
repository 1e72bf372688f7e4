// What the window program sets up for itself before its window opens: it runs the real program
// as a child and looks at the process.

#include <QFile>
#include <QProcess>
#include <QTest>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#ifndef QUOLBEX_UI_PATH
#error "QUOLBEX_UI_PATH must name the quolbex binary"
#endif

namespace {

#ifndef _WIN32
// The soft and the hard limit on open files of a running process, from /proc; -1 when unknown.
std::pair<qint64, qint64> openFileLimits(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    const QByteArray prefix = "Max open files";
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        const QList<QByteArray> fields = line.mid(prefix.size()).simplified().split(' ');
        if (fields.size() >= 2)
            return {fields[0].toLongLong(), fields[1].toLongLong()};
    }
    return {-1, -1};
}
#endif

} // namespace

class ProgramStartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openFileLimitIsRaisedToTheHardOne();
};

// Long: one scene of a test, read top to bottom (setup, run, checks), split nowhere useful.
// NOLINTNEXTLINE(readability-function-size)
void ProgramStartTest::openFileLimitIsRaisedToTheHardOne() {
#ifdef _WIN32
    QSKIP("Windows sets no limit on the open files of a process, so there is none to raise");
#else
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= 64)
        QSKIP("the hard limit on open files leaves nothing to raise");
    const auto hard = static_cast<qint64>(limit.rlim_max);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child starts with a soft limit far below the hard one.
    child.setChildProcessModifier([] {
        rlimit lowered{};
        getrlimit(RLIMIT_NOFILE, &lowered);
        lowered.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &lowered);
    });
    child.start(QStringLiteral(QUOLBEX_UI_PATH), {});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    // The program raises the limit as its first step; until then /proc shows the lowered one.
    // (qWaitFor, not QTRY_: Qt 6.8's QTRY_ macros narrow their timeout to int inside the
    // expansion, which -Wconversion reports here.)
    const auto pid = child.processId();
    QVERIFY(QTest::qWaitFor([&] { return openFileLimits(pid).first == hard; }, 20000));
    QCOMPARE(openFileLimits(child.processId()).first, hard);
    QCOMPARE(openFileLimits(child.processId()).second, hard);
    child.kill();
    child.waitForFinished();
#endif
}

QTEST_GUILESS_MAIN(ProgramStartTest)

#include "tst_program_start.moc"
