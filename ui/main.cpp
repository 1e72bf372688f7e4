#include "engine/process_limits.h"
#include "ui/form1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display the toolkit would abort with a long diagnostic; one line says what to do.
bool haveDisplay() {
    return std::getenv("QT_QPA_PLATFORM") != nullptr || std::getenv("DISPLAY") != nullptr ||
           std::getenv("WAYLAND_DISPLAY") != nullptr;
}

} // namespace

int main(int argc, char *argv[]) {
    // Before the toolkit starts any thread. A failure leaves the usual limit, which serves all
    // but the deepest trees.
    (void)quolbex::raiseOpenFileLimit();
    if (!haveDisplay()) {
        std::fputs("quolbex: no display to open the window on; the command-line front end "
                   "quolbex-cli copies without one (try quolbex-cli --help).\n",
                   stderr);
        return EXIT_FAILURE;
    }
    QApplication app(argc, argv);
    quolbex::ui::Form1 form;
    form.show();
    return QApplication::exec();
}
