// The console side of quolbex-cli on Windows: arguments read as wide text and turned into
// UTF-8 at once, output passed on as UTF-8 bytes with "\n" line ends, and the console asked to
// act on the progress line's escape sequence.

#include "console.h"

#include <cerrno>
#include <cstdlib>
#include <cwchar>

#include <fcntl.h>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

namespace quolbex::cli {

namespace {

// What the program changed on its console, given back at exit: the console is shared with the
// shell that started the program and outlives it.
UINT g_originalCodePage = 0; // the output code page before, or 0 when unchanged
HANDLE g_modeHandle = INVALID_HANDLE_VALUE;
DWORD g_originalMode = 0; // valid when g_modeHandle is set

void restoreAtExit() {
    static const bool registered = std::atexit(restoreConsole) == 0;
    (void)registered;
}

HANDLE handleOf(std::FILE *stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// The UTF-8 form of `text`; false when it is not valid UTF-16 (half of a surrogate pair).
bool toUtf8(const wchar_t *text, std::string &out) {
    out.clear();
    const std::size_t length = std::wcslen(text);
    if (length == 0)
        return true;
    const int units = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0)
        return false;
    out.resize(static_cast<std::size_t>(size));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, out.data(), size,
                               nullptr, nullptr) == size;
}

} // namespace

void restoreConsole() {
    if (g_originalCodePage != 0)
        SetConsoleOutputCP(g_originalCodePage);
    if (g_modeHandle != INVALID_HANDLE_VALUE)
        SetConsoleMode(g_modeHandle, g_originalMode);
}

bool commandLineArguments(int, char **, std::vector<std::string> &arguments, std::string &error) {
    arguments.clear();
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        error = "cannot read the command line";
        return false;
    }
    bool ok = true;
    for (int i = 1; i < count && ok; ++i) {
        std::string argument;
        ok = toUtf8(wide[i], argument);
        if (ok)
            arguments.push_back(std::move(argument));
        else
            error = "argument " + std::to_string(i) + " is not valid Unicode text";
    }
    LocalFree(wide);
    return ok;
}

void prepareStandardStreams() {
    // Binary mode: the C library would otherwise write "\r\n" for every "\n". Files and pipes
    // get the same bytes as on other systems; a console starts a new line at "\n" alone.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (!isTerminal(stdout) && !isTerminal(stderr))
        return;
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        g_originalCodePage = codePage;
        restoreAtExit();
    }
}

bool writeFoundNoReader() {
    // A pipe whose reader left: the system says ERROR_NO_DATA (the pipe is being closed) or
    // ERROR_BROKEN_PIPE, and the C run-time's write turns either into EINVAL. Wine leaves no
    // system code behind then, only the EINVAL; a write to a stream this program opened has
    // no other reason for it.
    const int cError = errno;
    const DWORD code = GetLastError();
    return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || cError == EINVAL;
}

bool pipeReaderGone(std::FILE *) {
    // A pipe's writer learns of a gone reader only by writing (ERROR_NO_DATA).
    return false;
}

bool isTerminal(std::FILE *stream) {
    // A console answers for its mode; the NUL device, which _isatty() calls a terminal, does not.
    DWORD mode = 0;
    return GetConsoleMode(handleOf(stream), &mode) != 0;
}

bool takesEscapes(std::FILE *stream) {
    const HANDLE handle = handleOf(stream);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    // Older consoles refuse the mode; the progress line then clears with spaces instead.
    if (!SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    if (g_modeHandle == INVALID_HANDLE_VALUE) {
        g_modeHandle = handle;
        g_originalMode = mode;
        restoreAtExit();
    }
    return true;
}

} // namespace quolbex::cli
