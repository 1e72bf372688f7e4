// Drives the real program's windows on a real display and photographs the screen: the main
// window before and after a copy job, the About window, the main window brought in front of it,
// and the About window after "About" is clicked again. Run by scripts/screenshot.

#include "ui/form1.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace quolbex::ui;
using namespace quolbex::ui::test;

namespace {

// Lets the window manager place and decorate the windows and the windows paint.
constexpr int kSettleMs = 700;

bool shoot(const QString &path) {
    QTest::qWait(kSettleMs);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    if (screen.isNull() || !screen.save(path)) {
        std::fprintf(stderr, "screenshot: cannot save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quolbex_screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    QTemporaryDir temp;
    const QString source = temp.filePath(QStringLiteral("Pictures"));
    const QString destination = temp.filePath(QStringLiteral("Gathered"));
    QDir().mkpath(destination);
    for (int i = 1; i <= 12; ++i) {
        writeFile(QStringLiteral("%1/trip%2/photo%3.jpg").arg(source).arg(i % 3).arg(i),
                  40000 + i * 1000);
    }
    writeFile(source + QStringLiteral("/clip.avi"), 300000);

    Form1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form) || !shoot(out + QStringLiteral("/main-before.png"))) {
        return 1;
    }
    form.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(source);
    form.findChild<QLineEdit *>(QStringLiteral("Text2"))->setText(destination);
    form.findChild<QPushButton *>(QStringLiteral("Command3"))->click();
    if (!shoot(out + QStringLiteral("/main-after.png"))) {
        return 1;
    }
    auto *about = form.findChild<QPushButton *>(QStringLiteral("Command5"));
    about->click();
    if (!shoot(out + QStringLiteral("/about.png"))) {
        return 1;
    }
    form.raise();
    form.activateWindow();
    if (!shoot(out + QStringLiteral("/about-behind.png"))) {
        return 1;
    }
    about->click();
    if (!shoot(out + QStringLiteral("/about-again.png"))) {
        return 1;
    }
    return 0;
}
