#include "stop_signal.h"

#include "engine/copy_job.h"
#include "engine/fs/file_system.h"
#include "exit_status.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <dirent.h>
#include <sys/syscall.h>
#endif

namespace quolbex::cli {

namespace {

struct StopSignal {
    int number;
    std::string_view name;
};
constexpr std::array<StopSignal, 3> kStopSignals{
    {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}};

// What a shell shows for a program that a signal ended: 128 + its number.
constexpr int kExitSignalled = 128;

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");

// Set before the handlers are installed and never changed after: the handlers only read them.
CopyJob *g_job = nullptr;
int g_destination = -1; // the destination folder, open for listing; -1 when it could not be
std::array<char, 48> g_ownPrefix{}; // ".quolbex-PID-": how this process's temporaries begin
std::size_t g_ownPrefixLength = 0;
#ifdef __linux__
pid_t g_jobThread = 0; // the thread that runs the job, and so makes its temporaries

// Static, not on the stack: a handler may run on whatever stack the thread has left.
alignas(alignof(dirent64)) char g_listing[16 << 10];
#endif

// A named temporary of this process: ".quolbex-PID-N.tmp", N being any counter. The file-system
// layer names its temporaries so, with the process id of its POSIX back end.
bool isOwnTemporary(const char *name) noexcept {
    if (g_ownPrefixLength == 0)
        return false;
    for (std::size_t i = 0; i < g_ownPrefixLength; ++i)
        if (name[i] != g_ownPrefix[i])
            return false;
    const char *counter = name + g_ownPrefixLength;
    const char *end = counter;
    while (*end >= '0' && *end <= '9')
        ++end;
    return end != counter && std::strcmp(end, ".tmp") == 0;
}

#ifdef __linux__
// Removes this process's temporaries from the destination folder with calls that are safe in a
// signal handler: the folder's descriptor is read from its start, without a DIR stream.
void removeOwnTemporaries() noexcept {
    if (g_destination < 0 || ::lseek(g_destination, 0, SEEK_SET) != 0)
        return;
    for (;;) {
        long n = 0;
        do
            n = ::syscall(SYS_getdents64, g_destination, g_listing, sizeof g_listing);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return;
        for (long at = 0; at < n;) {
            const char *record = g_listing + at;
            unsigned short length = 0;
            std::memcpy(&length, record + offsetof(dirent64, d_reclen), sizeof length);
            const char *name = record + offsetof(dirent64, d_name);
            if (isOwnTemporary(name))
                (void)::unlinkat(g_destination, name, 0);
            at += length;
        }
    }
}
#endif

// The second stop signal: ends the program as the signal itself would, leaving no temporary.
void endAtOnce(int signalNumber) noexcept {
#ifdef __linux__
    // The work is done on the job's thread, which is then held here: it cannot make another
    // temporary between the listing and the end, as it could if this ran on another thread.
    if (::gettid() != g_jobThread) {
        const int savedErrno = errno;
        (void)::tgkill(::getpid(), g_jobThread, signalNumber);
        errno = savedErrno;
        return;
    }
    removeOwnTemporaries();
#endif
    std::signal(signalNumber, SIG_DFL);
    // Blocked while this handler runs: delivered, with its default action, as the handler returns.
    std::raise(signalNumber);
}

extern "C" void onStopSignal(int signalNumber) {
    int none = 0;
    if (!g_stopSignal.compare_exchange_strong(none, signalNumber)) {
        // The user asks again: the job has not reached a yield, so end now.
        endAtOnce(signalNumber);
        return;
    }
    // stop() only stores to an atomic flag, which is safe here.
    g_job->stop();
}

} // namespace

void installStopHandlers(CopyJob &job, const std::string &destinationFolder) {
    g_job = &job;
    g_destination = ::open(destinationFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string prefix = fs::temporaryNamePrefix(fs::backend().processId());
    if (prefix.size() < g_ownPrefix.size()) {
        std::memcpy(g_ownPrefix.data(), prefix.c_str(), prefix.size() + 1);
        g_ownPrefixLength = prefix.size();
    }
#ifdef __linux__
    g_jobThread = ::gettid();
#endif

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Every stop signal is blocked while any of these handlers runs, so that none interrupts
    // another on the same thread.
    for (const StopSignal &stop : kStopSignals)
        sigaddset(&action.sa_mask, stop.number);
    // Restarted calls: a write to a full pipe must not lose its line to EINTR.
    action.sa_flags = SA_RESTART;
    for (const StopSignal &stop : kStopSignals)
        sigaction(stop.number, &action, nullptr);
}

bool stopWasRequested() {
    return g_stopSignal.load() != 0;
}

int stoppedExitStatus(bool outputClosed) {
    // What a shell shows for a program the stop signal ended, and for one that SIGPIPE ended when
    // the output's reader was gone.
    if (const int signalNumber = g_stopSignal.load(); signalNumber != 0)
        return kExitSignalled + signalNumber;
    return kExitSignalled + (outputClosed ? SIGPIPE : SIGINT);
}

std::vector<ExitStatus> exitStatuses() {
    std::vector<ExitStatus> statuses = {
        {kExitCopied, ""}, {kExitSomeFailed, ""}, {kExitRefused, ""}};
    for (const StopSignal &stop : kStopSignals)
        statuses.push_back({kExitSignalled + stop.number, stop.name});
    statuses.push_back({kExitSignalled + SIGPIPE, "SIGPIPE"});
    return statuses;
}

void jobEnded() {}

std::string stopHelpText() {
    return "Ctrl-C, SIGTERM or SIGHUP stops the job after the file in progress is abandoned;\n"
           "a second one ends the program at once. Either way no partial copy is left. The\n"
           "job stops the same way when the reader of its output goes away, and a job that\n"
           "waits for another job in DESTINATION stops at the first one as well.\n"
           "\n"
           "Exit status: 0 all files copied, 1 some could not be copied (or no memory was\n"
           "left), 2 the job was refused or the command line is wrong; stopped by SIGHUP 129,\n"
           "SIGINT 130, SIGTERM 143, and 141 when the output's reader was gone.\n";
}

} // namespace quolbex::cli
