#include "console.h"

#include <cerrno>

#include <poll.h>
#include <sys/stat.h>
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

bool pipeReaderGone(std::FILE *stream) {
    const int fd = fileno(stream);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return false;
    // The writing end of a pipe without a reader polls as an error.
    pollfd end{fd, POLLOUT, 0};
    return poll(&end, 1, 0) == 1 && (end.revents & POLLERR) != 0;
}

bool isTerminal(std::FILE *stream) {
    return isatty(fileno(stream)) == 1;
}

bool takesEscapes(std::FILE *) {
    return true;
}

} // namespace quolbex::cli
