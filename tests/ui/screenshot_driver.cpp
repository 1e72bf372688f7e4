// Drives the real program's windows on a real display and photographs the screen: the main
// window before and after a copy job (and after it, the window alone), the end-of-job box of a job
// with 38 failures (also with its details shown), the About window, the main window brought in
// front of it, and the About window after "About" is clicked again. With --dark, all in a dark
// colour scheme. Run by scripts/screenshot.

#include "ui/form1.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

using namespace quolbex::ui;
using namespace quolbex::ui::test;

namespace {

// Lets the window manager place and decorate the windows and the windows paint.
constexpr int kSettleMs = 700;

// Photographs the screen, or the part `area` of it (in the screen's coordinates).
bool shoot(const QString &path, const QRect &area = QRect()) {
    QTest::qWait(kSettleMs);
    const QPixmap screen = area.isValid() ? QGuiApplication::primaryScreen()->grabWindow(
                                                0, area.x(), area.y(), area.width(), area.height())
                                          : QGuiApplication::primaryScreen()->grabWindow(0);
    if (screen.isNull() || !screen.save(path)) {
        std::fprintf(stderr, "screenshot: cannot save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A dark colour scheme of the kind the title was once unreadable in.
QPalette darkPalette() {
    QPalette palette(QColor(0x2a, 0x28, 0x28), QColor(0x22, 0x20, 0x20));
    palette.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::Base, QColor(0x1a, 0x18, 0x18));
    palette.setColor(QPalette::Highlight, QColor(0x12, 0x60, 0x8a));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// Photographs the modal box the next job opens, as it opens and with its details shown, then
// closes it.
void shootTheBoxOfTheNextJob(const QString &out, bool &shot) {
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, out, &shot] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        poll->stop();
        shot = shoot(out + QStringLiteral("/failures.png"));
        for (auto *button : box->findChildren<QAbstractButton *>()) {
            if (button->text() == QStringLiteral("Show Details...")) {
                button->click();
            }
        }
        shot = shot && shoot(out + QStringLiteral("/failures-details.png"));
        box->accept();
        poll->deleteLater();
    });
    poll->start(50);
}

} // namespace

// Long: the steps of one start, in the order the system needs them, split nowhere useful.
// NOLINTNEXTLINE(readability-function-size)
int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const bool dark = argc == 3 && QByteArray(argv[1]) == "--dark";
    if (argc != 2 && !dark) {
        std::fprintf(stderr, "usage: quolbex_screenshots [--dark] OUTPUT-FOLDER\n");
        return 2;
    }
    if (dark) {
        QApplication::setPalette(darkPalette());
    }
    const QString out = QString::fromLocal8Bit(argv[argc - 1]);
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
    // The window alone, frame and title bar included, as the README shows it.
    if (!shoot(out + QStringLiteral("/main-after.png")) ||
        !shoot(out + QStringLiteral("/window.png"),
               form.frameGeometry().intersected(form.screen()->geometry()))) {
        return 1;
    }

    // 38 links to nothing, which fail when the job measures them. Windows has no such links
    // (QFile::link makes shortcuts there): files held open without sharing fail to be read.
    const QString failing = temp.filePath(QStringLiteral("Phone export"));
    QDir().mkpath(failing);
#ifdef _WIN32
    std::vector<HANDLE> held;
#endif
    for (int i = 1; i <= 38; ++i) {
        const QString name =
            QStringLiteral("%1/IMG_2026%2.jpg").arg(failing).arg(i, 4, 10, QLatin1Char('0'));
#ifdef _WIN32
        writeFile(name, 30000);
        held.push_back(CreateFileW(reinterpret_cast<const wchar_t *>(name.utf16()), GENERIC_READ, 0,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
#else
        QFile::link(temp.filePath(QStringLiteral("none")), name);
#endif
    }
    form.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(failing);
    bool boxShot = false;
    shootTheBoxOfTheNextJob(out, boxShot);
    form.findChild<QPushButton *>(QStringLiteral("Command3"))->click();
#ifdef _WIN32
    for (const HANDLE file : held) {
        CloseHandle(file);
    }
#endif
    if (!boxShot) {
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
