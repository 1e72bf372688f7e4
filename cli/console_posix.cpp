#include "console.h"

#include <cerrno>

#include <unistd.h>

namespace quolbex::cli {

bool commandLineArguments(int argc, char **argv, std::vector<std::string> &arguments,
                          std::string &) {
    // The bytes as given: file names are bytes here, and the engine hands them back unchanged.
    arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    return true;
}

void prepareStandardStreams() {}

void restoreConsole() {}

bool writeFoundNoReader() {
    return errno == EPIPE;
}

bool isTerminal(std::FILE *stream) {
    return isatty(fileno(stream)) == 1;
}

bool takesEscapes(std::FILE *) {
    return true;
}

} // namespace quolbex::cli
