// quolbex_bench_window: runs one job through the window, as a user would with the mouse, for
// timing the window's cost against quolbex-cli. Needs a display; bench/run uses the offscreen
// platform (QT_QPA_PLATFORM=offscreen).
//
//   quolbex_bench_window SOURCE DESTINATION
//
// Fills the two folder fields, selects keep-name mode, presses Copy and ends once the job has.

#include "ui/form1.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: quolbex_bench_window SOURCE DESTINATION\n", stderr);
        return 2;
    }
    quolbex::ui::Form1 form;
    form.show();
    auto *source = form.findChild<QLineEdit *>(QStringLiteral("Text1"));
    auto *destination = form.findChild<QLineEdit *>(QStringLiteral("Text2"));
    auto *keepNames = form.findChild<QRadioButton *>(QStringLiteral("Option2"));
    auto *copy = form.findChild<QPushButton *>(QStringLiteral("Command3"));
    if (!source || !destination || !keepNames || !copy) {
        std::fputs("quolbex_bench_window: the window lacks a control this driver uses\n", stderr);
        return 2;
    }
    source->setText(QString::fromLocal8Bit(argv[1]));
    destination->setText(QString::fromLocal8Bit(argv[2]));
    keepNames->click();
    QTimer::singleShot(0, &form, [&] {
        copy->click(); // returns once the job has finished
        QApplication::quit();
    });
    return QApplication::exec();
}
