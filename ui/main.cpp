#include "engine/threads/process_limits.h"
#include "ui/form1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Without a display the toolkit would abort with a long diagnostic; one line says what to do.
bool haveDisplay() {
#ifdef _WIN32
    return true; // a Windows session always has its desktop, named by no variable
#else
    return std::getenv("QT_QPA_PLATFORM") != nullptr || std::getenv("DISPLAY") != nullptr ||
           std::getenv("WAYLAND_DISPLAY") != nullptr;
#endif
}

} // namespace

int main(int argc, char *argv[]) {
    // Before the toolkit starts any thread. A failure leaves the usual limit, which serves all
    // but the deepest trees.
    (void)quolbex::raiseOpenFileLimit();
    // The window has no options of its own; the version is asked for before any display is
    // needed, so that a package check or a bug report can read it on any machine.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("quolbex " QUOLBEX_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (!haveDisplay()) {
        std::fputs("quolbex: no display to open the window on; the command-line front end "
                   "quolbex-cli copies without one (try quolbex-cli --help).\n",
                   stderr);
        return EXIT_FAILURE;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(QUOLBEX_VERSION));
    // Lets the desktop match the window to its menu entry (and so to the entry's icon).
    QGuiApplication::setDesktopFileName(QStringLiteral(QUOLBEX_APP_ID));
    quolbex::ui::Form1 form;
    form.show();
    return QApplication::exec();
}
