// The program under test as a Windows child process: started with CreateProcessW, its output
// read from two pipes by a thread each.

#include "child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#ifndef QUOLBEX_CLI_NAME
#error "QUOLBEX_CLI_NAME must name the quolbex-cli program, which lies beside the tests"
#endif

namespace quolbex::test {

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

std::wstring wide(const std::string &utf8) {
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
    return out;
}

// Appends `argument` to a command line so that CommandLineToArgvW and the C runtime read it back
// unchanged: quoted when it holds a space, a tab, a newline or a quote, or is empty; backslashes
// doubled where a quote follows them.
void appendArgument(std::wstring &line, const std::wstring &argument) {
    if (!line.empty())
        line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// quolbex-cli.exe in the folder of this test program.
std::wstring programPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + wide(QUOLBEX_CLI_NAME);
}

BOOL WINAPI ignoreControl(DWORD) {
    return TRUE;
}

} // namespace

struct ChildProcess::Impl {
    // Appends what `pipe` delivers to `sink` until the child's end of it is closed.
    void read(HANDLE pipe, std::string Outcome::*sink) {
        char buffer[4096];
        DWORD count = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
            std::lock_guard lock(mutex);
            (outcome.*sink).append(buffer, count);
            changed.notify_all();
        }
        CloseHandle(pipe);
        std::lock_guard lock(mutex);
        --openStreams;
        changed.notify_all();
    }

    // Waits until `done` holds or the streams end; kills the child when the deadline passes.
    // Called with `lock` held.
    void wait(std::unique_lock<std::mutex> &lock, const std::function<bool()> &done) {
        if (!changed.wait_until(lock, deadline, [&] { return openStreams == 0 || done(); })) {
            ADD_FAILURE() << "quolbex-cli did not end in time; killed";
            TerminateProcess(process, 1);
            changed.wait(lock, [&] { return openStreams == 0; });
        }
    }

    HANDLE process = nullptr;
    std::chrono::steady_clock::time_point deadline;
    std::mutex mutex;
    std::condition_variable changed;
    int openStreams = 0; // guarded by mutex
    Outcome outcome;     // its texts guarded by mutex while a stream is open
    std::thread readers[2];
};

ChildProcess::ChildProcess(const Spawn &spawn) : impl_(std::make_unique<Impl>()) {
    Impl &impl = *impl_;
    impl.deadline = std::chrono::steady_clock::now() + kDeadline;
    if (spawn.stderrOnTerminal || spawn.hideProc || spawn.openFileLimit > 0) {
        ADD_FAILURE() << "a pseudo-terminal, a hidden /proc and open-file limits are POSIX";
        return;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    if (spawn.stdoutFile.empty()) {
        if (!CreatePipe(&outRead, &outWrite, &inherited, 0)) {
            ADD_FAILURE() << "CreatePipe: error " << GetLastError();
            return;
        }
    } else {
        outWrite = CreateFileW(wide(spawn.stdoutFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                               &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (outWrite == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "cannot create " << spawn.stdoutFile << ": error " << GetLastError();
            return;
        }
    }
    const auto pipeSize = static_cast<DWORD>(spawn.stderrPipeSize > 0 ? spawn.stderrPipeSize : 0);
    if (!CreatePipe(&errRead, &errWrite, &inherited, pipeSize)) {
        ADD_FAILURE() << "CreatePipe: error " << GetLastError();
        return;
    }
    // Only the child's ends are inherited.
    if (outRead != nullptr)
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, 0, nullptr);

    const std::wstring program = programPath();
    std::wstring line;
    appendArgument(line, program);
    for (const std::string &argument : spawn.arguments)
        appendArgument(line, wide(argument));
    const std::wstring folder = wide(spawn.workingFolder);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info{};
    // No flags: the child shares this program's console, if it has one, for sendSignal().
    BOOL started = FALSE;
    DWORD startError = 0;
    // Wine, with many programs starting at once, now and then fails a start with
    // ERROR_INTERNAL_ERROR (1359) that the same call does not give a moment later; Windows gives
    // it for no start of a program that exists.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0)
            Sleep(200);
        started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 folder.empty() ? nullptr : folder.c_str(), &startup, &info);
        startError = started ? 0 : GetLastError();
        if (!started && startError != ERROR_INTERNAL_ERROR)
            break;
    }
    // The child holds its own copies now; a pipe ends when the child's copy closes.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (!started) {
        ADD_FAILURE() << "CreateProcessW: error " << startError;
        if (outRead != nullptr)
            CloseHandle(outRead);
        CloseHandle(errRead);
        return;
    }
    CloseHandle(info.hThread);
    impl.process = info.hProcess;
    // A reader that is gone: this end is closed at once, and the child's writes there fail.
    if (outRead != nullptr && spawn.stdoutReaderGone) {
        CloseHandle(outRead);
        outRead = nullptr;
    }
    if (spawn.stderrReaderGone) {
        CloseHandle(errRead);
        errRead = nullptr;
    }
    impl.openStreams = (outRead != nullptr ? 1 : 0) + (errRead != nullptr ? 1 : 0);
    if (outRead != nullptr)
        impl.readers[0] = std::thread([&impl, outRead] { impl.read(outRead, &Outcome::out); });
    if (errRead != nullptr)
        impl.readers[1] = std::thread([&impl, errRead] { impl.read(errRead, &Outcome::err); });
}

ChildProcess::~ChildProcess() {
    Impl &impl = *impl_;
    if (impl.process != nullptr) {
        TerminateProcess(impl.process, 1);
        WaitForSingleObject(impl.process, INFINITE);
        CloseHandle(impl.process);
    }
    for (std::thread &reader : impl.readers)
        if (reader.joinable())
            reader.join();
}

bool ChildProcess::readUntil(
    const std::function<bool(const std::string &, const std::string &)> &condition) {
    Impl &impl = *impl_;
    std::unique_lock lock(impl.mutex);
    const auto done = [&] { return condition(impl.outcome.out, impl.outcome.err); };
    impl.wait(lock, done);
    return done();
}

bool ChildProcess::sendSignal(int signalNumber) const {
    DWORD event = 0;
    if (signalNumber == SIGINT)
        event = CTRL_C_EVENT;
    else if (signalNumber == SIGBREAK)
        event = CTRL_BREAK_EVENT;
    else
        return false;
    // The event reaches every process on the console, this one too, which must not end.
    static const bool ignoring = SetConsoleCtrlHandler(ignoreControl, TRUE) != 0;
    return ignoring && impl_->process != nullptr && GenerateConsoleCtrlEvent(event, 0) != 0;
}

Outcome ChildProcess::finish() {
    Impl &impl = *impl_;
    {
        std::unique_lock lock(impl.mutex);
        impl.wait(lock, [] { return false; });
    }
    for (std::thread &reader : impl.readers)
        if (reader.joinable())
            reader.join();
    if (impl.process != nullptr) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            impl.deadline - std::chrono::steady_clock::now());
        // Its output has ended; the program itself has the rest of the deadline to end.
        if (WaitForSingleObject(impl.process, static_cast<DWORD>(std::max<long long>(
                                                  left.count(), 0))) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "quolbex-cli did not end in time; killed";
            TerminateProcess(impl.process, 1);
            WaitForSingleObject(impl.process, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(impl.process, &code);
        CloseHandle(impl.process);
        impl.process = nullptr;
        impl.outcome.exited = true;
        impl.outcome.exitCode = static_cast<int>(code);
    }
    return impl.outcome;
}

std::string procCannotBeHidden() {
    return "the case needs copies written under a name, which only a /proc hidden in a mount "
           "namespace forces; Windows writes its copies unnamed";
}

} // namespace quolbex::test
