// The copy job on Windows' own terms: attributes, UTF-16 names, names Windows keeps for devices,
// case-blind names, read-only files, paths beyond 260 characters and 100 ns times. Files are made
// with Win32 calls on "\\?\" paths, so that the test can make what the job must cope with.

#include "fault_backend.h"
#include "scripted_window.h"

#include "engine/copy_job.h"
#include "engine/fs/fs_backend.h"
#include "tests/support/win32_files.h"
#include "tests/support/wine.h"

#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

// 20000 bytes, different for each seed, so that a copy of the wrong file shows.
std::string content(unsigned seed) {
    std::string bytes(20000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 131) % 251);
    return bytes;
}

class WindowsCopyTest : public ::testing::Test {
protected:
    WindowsCopyTest() {
        makeFolders(src());
        makeFolders(dst());
        window.source = utf8(src());
        window.destination = utf8(dst());
    }
    ~WindowsCopyTest() override {
        removeTree(src());
        removeTree(dst());
    }
    std::wstring root() const { return temp.path().wstring(); }
    std::wstring src() const { return root() + L"\\src"; }
    std::wstring dst() const { return root() + L"\\dst"; }

    TempDir temp;
    ScriptedWindow window;
    CopyJob job{window};
};

TEST_F(WindowsCopyTest, HiddenAndSystemAttributesKeepEntriesOutOfBothPasses) {
    window.keep = true;
    writeRaw(src() + L"\\shown.jpg", content(1));
    writeRaw(src() + L"\\hidden.jpg", content(2));
    writeRaw(src() + L"\\system.jpg", content(3));
    writeRaw(src() + L"\\plain\\inner.jpg", content(4));
    writeRaw(src() + L"\\hidden folder\\deep.jpg", content(5));
    writeRaw(src() + L"\\system folder\\deep2.jpg", content(6));
    addAttributes(src() + L"\\hidden.jpg", FILE_ATTRIBUTE_HIDDEN);
    addAttributes(src() + L"\\system.jpg", FILE_ATTRIBUTE_SYSTEM);
    addAttributes(src() + L"\\hidden folder", FILE_ATTRIBUTE_HIDDEN);
    addAttributes(src() + L"\\system folder", FILE_ATTRIBUTE_SYSTEM);

    const JobReport report = job.run();

    EXPECT_EQ(report.measuredBytes, 40000);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(entriesOf(dst()), (std::map<std::string, std::string>{{"inner.jpg", content(4)},
                                                                    {"shown.jpg", content(1)}}));
}

TEST_F(WindowsCopyTest, NamesOutsideTheAnsiCodePageAreListedReadAndWritten) {
    window.keep = true;
    // U+1F4F7 lies beyond U+FFFF: a surrogate pair in UTF-16.
    const std::vector<std::string> names = {"café.jpg", "日本語.jpg", "\xF0\x9F\x93\xB7.jpg",
                                            "Ελληνικά.avi"};
    for (std::size_t i = 0; i < names.size(); ++i)
        writeRaw(src() + L"\\Ünïcødé ß\\" + wide(names[i]), content(static_cast<unsigned>(i)));

    const JobReport report = job.run();

    EXPECT_EQ(report.failureCount, 0)
        << (report.failures.empty() ? "" : report.failures[0].error.message());
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < names.size(); ++i)
        expected[names[i]] = content(static_cast<unsigned>(i));
    EXPECT_EQ(entriesOf(dst()), expected);
    // The job's own texts are UTF-8 too.
    ASSERT_EQ(window.copied.size(), names.size());
    EXPECT_NE(window.copied[0].find(utf8(src()) + "\\Ünïcødé ß\\"), std::string::npos)
        << window.copied[0];
}

// Names Windows keeps for devices, and trailing dots, are read like any other name in the
// source; a copy never gets one: each such file fails once with the reason, and the job goes on.
TEST_F(WindowsCopyTest, NamesWindowsRefusesAreReadButNeverGiven) {
    window.extensions = "jpg;avi;jpg.;";
    const std::vector<std::string> refused = {"aux.avi",  "COM1.jpg", "con.jpg",
                                              "lpt9.jpg", "nul.jpg",  "trail.jpg."};
    unsigned seed = 1;
    for (const std::string &name : refused)
        writeRaw(src() + L"\\" + wide(name), content(seed++));
    writeRaw(src() + L"\\plain.jpg", content(seed));

    const JobReport renamed = job.run();
    EXPECT_EQ(renamed.filesCopied, 6) << "Nume000006.JPG. ends in a dot";
    ASSERT_EQ(renamed.failures.size(), 1u);
    EXPECT_EQ(renamed.failures[0].path, utf8(src() + L"\\trail.jpg."));
    EXPECT_EQ(renamed.failures[0].error.message(),
              "cannot name the copy: Windows refuses a name that ends in a dot or a space");

    for (const auto &[name, kind] : entriesOf(dst()))
        DeleteFileW(longForm(dst() + L"\\" + wide(name)).c_str());
    window.keep = true;
    window.failedPaths.clear();
    const JobReport kept = job.run();
    EXPECT_EQ(kept.end, JobEnd::Finished);
    EXPECT_EQ(kept.filesCopied, 1);
    EXPECT_EQ(entriesOf(dst()), (std::map<std::string, std::string>{{"plain.jpg", content(seed)}}));
    std::vector<std::string> expectedFailures;
    for (const std::string &name : refused)
        expectedFailures.push_back(utf8(src()) + "\\" + name);
    std::vector<std::string> failed = window.failedPaths;
    std::sort(failed.begin(), failed.end());
    std::sort(expectedFailures.begin(), expectedFailures.end());
    EXPECT_EQ(failed, expectedFailures) << "each refused name is reported once";
    for (const JobFailure &failure : kept.failures)
        EXPECT_EQ(failure.error.message().rfind("cannot name the copy: Windows ", 0), 0u)
            << failure.error.message();
}

// A number whose name Windows keeps for a device is passed over like a taken one: with the
// prefix LPT and no digits, eleven files take LPT10.JPG to LPT20.JPG. Broke when all eleven
// failed on LPT1.JPG, one after the other, and the look for a free name must still end (a name
// refused whatever its number, one ending in a dot, fails:
// NamesWindowsRefusesAreReadButNeverGiven).
TEST_F(WindowsCopyTest, NumbersWhoseNamesAreDevicesArePassedOver) {
    window.prefix = "LPT";
    window.digits = "0";
    std::map<std::string, std::string> expected;
    for (unsigned i = 0; i < 11; ++i) {
        writeRaw(src() + L"\\" + wide(std::string(1, static_cast<char>('a' + i)) + ".jpg"),
                 content(i));
        expected["LPT" + std::to_string(10 + i) + ".JPG"] = content(i);
    }
    const JobReport report = job.run();
    EXPECT_EQ(report.end, JobEnd::Finished);
    EXPECT_EQ(report.failureCount, 0);
    EXPECT_EQ(report.filesCopied, 11);
    EXPECT_EQ(job.fileNo, 21);
    EXPECT_EQ(entriesOf(dst()), expected);

    // From a start inside the run of devices, the job goes on after it.
    removeTree(dst());
    makeFolders(dst());
    window.prefix = "COM";
    window.start = "5";
    const JobReport again = job.run();
    EXPECT_EQ(again.failureCount, 0);
    EXPECT_EQ(entriesOf(dst()).begin()->first, "COM10.JPG");
    EXPECT_EQ(job.fileNo, 21);
}

TEST_F(WindowsCopyTest, PrefixWithACharacterWindowsRefusesIsRefusedUpFront) {
    writeRaw(src() + L"\\a.jpg", content(1));
    // Each is named: they were all "a folder separator" once.
    const std::pair<const char *, const char *> cases[] = {
        {"a<", "a less-than sign (<)"}, {"a>", "a greater-than sign (>)"},
        {"x:", "a colon (:)"},          {"a\"", "a double quote (\")"},
        {"a|", "a vertical bar (|)"},   {"a?b", "a question mark (?)"},
        {"a*b", "an asterisk (*)"},     {"a\\", "a folder separator"},
        {"a/", "a folder separator"},   {"a\t", "a control character (\\t)"},
        {"a:b/c", "a colon (:)"}, // the first one
    };
    for (const auto &[prefix, words] : cases) {
        SCOPED_TRACE(prefix);
        window.prefix = prefix;
        window.events.clear();
        const JobReport report = job.run();
        EXPECT_EQ(report.end, JobEnd::Refused);
        EXPECT_EQ(report.refusal, Refusal::BadPrefix);
        EXPECT_EQ(window.events, std::vector<std::string>{std::string("message The Name cannot "
                                                                      "contain ") +
                                                          words + "!"});
    }
    EXPECT_TRUE(entriesOf(dst()).empty());
}

TEST_F(WindowsCopyTest, DestinationInsideTheSourceSpelledInOtherCaseIsNotWalked) {
    writeRaw(src() + L"\\a.jpg", content(1));
    writeRaw(src() + L"\\m\\b.jpg", content(2));
    writeRaw(src() + L"\\m\\out\\old.jpg", content(3));
    window.destination = utf8(src() + L"\\M\\OUT");
    const JobReport report = job.run();
    EXPECT_EQ(report.measuredBytes, 40000);
    EXPECT_EQ(report.filesCopied, 2);
    EXPECT_EQ(entriesOf(src() + L"\\m\\out"),
              (std::map<std::string, std::string>{{"Nume000001.JPG", content(1)},
                                                  {"Nume000002.JPG", content(2)},
                                                  {"old.jpg", content(3)}}));
}

// Keep-name mode into the source folder itself, spelled in other case: a file below whose name
// differs from a source file's only in case must not replace it.
TEST_F(WindowsCopyTest, KeepNamesIntoTheSourceSpelledInOtherCaseReplacesNoSource) {
    window.keep = true;
    writeRaw(src() + L"\\a.jpg", content(1));
    writeRaw(src() + L"\\sub\\A.JPG", content(2));
    window.destination = utf8(root() + L"\\SRC");
    const JobReport report = job.run();
    EXPECT_EQ(readRaw(src() + L"\\a.jpg"), content(1));
    EXPECT_EQ(readRaw(src() + L"\\sub\\A.JPG"), content(2));
    EXPECT_EQ(report.filesCopied, 1); // a.jpg is in place already
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, utf8(src() + L"\\sub\\A.JPG"));
    EXPECT_NE(report.failures[0].error.message().find("is a file of the source tree"),
              std::string::npos)
        << report.failures[0].error.message();
}

TEST_F(WindowsCopyTest, ReadOnlySourceGivesAReadOnlyCopyAndLeavesNoTemporary) {
    window.keep = true;
    writeRaw(src() + L"\\x.jpg", content(1));
    writeRaw(src() + L"\\sub\\X.JPG", content(2));
    addAttributes(src() + L"\\x.jpg", FILE_ATTRIBUTE_READONLY);
    addAttributes(src() + L"\\sub\\X.JPG", FILE_ATTRIBUTE_READONLY);

    const JobReport report = job.run();

    // The job's own read-only copy is found under the other spelling and replaced by the file
    // visited later, as keep-name mode replaces its own copies.
    EXPECT_EQ(report.failureCount, 0)
        << (report.failures.empty() ? "" : report.failures[0].error.message());
    EXPECT_EQ(report.filesCopied, 2);
    const std::map<std::string, std::string> entries = entriesOf(dst());
    ASSERT_EQ(entries.size(), 1u) << "a temporary was left";
    EXPECT_EQ(entries.begin()->second, content(2));
    const DWORD attributes = attributesOf(dst() + L"\\" + wide(entries.begin()->first));
    EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// A read-only copy whose name a read-only file takes after the job looked at it: the copy fails
// and goes. It was left as a hidden, read-only ".quolbex-PID-uN.tmp", because Windows refuses to
// mark a read-only file for deletion once the mark had been taken off for the naming.
TEST_F(WindowsCopyTest, ReadOnlyCopyWhoseNameIsTakenByAReadOnlyFileLeavesNoTemporary) {
    window.keep = true;
    writeRaw(src() + L"\\x.jpg", content(1));
    addAttributes(src() + L"\\x.jpg", FILE_ATTRIBUTE_READONLY);
    Fault planted{FaultOp::Name, {}, 1, "x.jpg"};
    planted.action = [&] {
        writeRaw(dst() + L"\\x.jpg", content(2));
        addAttributes(dst() + L"\\x.jpg", FILE_ATTRIBUTE_READONLY);
    };
    FaultBackend faults({planted});

    const JobReport report = job.run();

    EXPECT_EQ(report.filesCopied, 0);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, utf8(src() + L"\\x.jpg"));
    std::vector<std::string> names;
    for (const auto &[name, bytes] : entriesOf(dst()))
        names.push_back(name);
    EXPECT_EQ(names, std::vector<std::string>{"x.jpg"}) << "a temporary was left";
    EXPECT_EQ(readRaw(dst() + L"\\x.jpg"), content(2)) << "the read-only file was replaced";
}

// A process that has ended and one that runs (suspended) until the test ends. Each keeps its
// number while a handle to it is open, so that no other process gets it meanwhile.
struct Processes {
    PROCESS_INFORMATION ended{};
    PROCESS_INFORMATION running{};
    Processes() {
        start(ended, 0);
        WaitForSingleObject(ended.hProcess, INFINITE);
        start(running, CREATE_SUSPENDED);
    }
    ~Processes() {
        TerminateProcess(running.hProcess, 0);
        WaitForSingleObject(running.hProcess, INFINITE);
        for (const PROCESS_INFORMATION *process : {&ended, &running}) {
            CloseHandle(process->hThread);
            CloseHandle(process->hProcess);
        }
    }
    static void start(PROCESS_INFORMATION &process, DWORD flags) {
        wchar_t system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        const std::wstring program = std::wstring(system) + L"\\cmd.exe";
        std::wstring line = L"cmd.exe /c exit";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                                   flags | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
            << "error " << GetLastError();
    }
};

// Temporaries that ended jobs left (a power cut keeps even an unnamed copy, whose deletion mark
// lived in memory only) go at the start of the copy pass, read-only ones too; one whose process
// runs, or that a job holds locked, stays. Nothing was removed on Windows, where no process
// could be told to have ended. The job that holds its temporary is an open file of this process
// here: the lock is the open file's, as it would be in another process.
TEST_F(WindowsCopyTest, TemporariesOfEndedJobsAreRemovedAndLockedOnesKept) {
    const Processes processes;
    const auto temporary = [](DWORD pid, const std::string &count) {
        return ".quolbex-" + std::to_string(pid) + "-" + count + ".tmp";
    };
    const DWORD ended = processes.ended.dwProcessId;
    writeRaw(src() + L"\\a.jpg", content(1));
    // 999999 is no process's number: Windows gives multiples of four.
    const std::vector<std::string> stale = {temporary(ended, "7"), temporary(ended, "u8"),
                                            temporary(999999, "1")};
    for (const std::string &name : stale) {
        writeRaw(dst() + L"\\" + wide(name), name);
        addAttributes(dst() + L"\\" + wide(name), FILE_ATTRIBUTE_HIDDEN);
    }
    addAttributes(dst() + L"\\" + wide(stale[0]), FILE_ATTRIBUTE_READONLY);
    const std::string held = temporary(ended, "2");
    const std::vector<std::string> kept = {
        temporary(processes.running.dwProcessId, "3"), // its process still runs
        ".quolbex-" + std::to_string(ended) + ".tmp",  // not a temporary's name
        temporary(ended, "7") + ".part",
        "photo.jpg",
    };
    for (const std::string &name : kept)
        writeRaw(dst() + L"\\" + wide(name), name);
    makeFolders(dst() + L"\\" + wide(temporary(ended, "9")));

    // The running job's temporary, made and locked as a job makes and locks its own.
    struct RunningJob {
        fs::Backend &system = fs::systemBackend();
        fs::Handle folder;
        fs::Handle file;
        ~RunningJob() { end(); }
        void end() {
            if (file.isOpen()) {
                EXPECT_FALSE(system.closeFile(file));
            }
            if (folder.isOpen())
                system.closeFolder(folder);
            file = folder = fs::Handle{};
        }
    } running;
    fs::FileId id;
    ASSERT_FALSE(running.system.openFolder(utf8(dst()), running.folder, id));
    ASSERT_FALSE(running.system.createExclusive(running.folder, held.c_str(), running.file));
    EXPECT_FALSE(running.system.lockFile(running.file, false));
    std::size_t put = 0;
    ASSERT_FALSE(running.system.writeAt(running.file, 0, held.data(), held.size(), put));

    const std::size_t before = entriesOf(dst()).size();
    job.run(JobOptions{.dryRun = true});
    EXPECT_EQ(entriesOf(dst()).size(), before) << "a dry run removes nothing";

    job.run();
    std::vector<std::string> names;
    for (const auto &[name, bytes] : entriesOf(dst()))
        names.push_back(name);
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {held, temporary(ended, "9"), "Nume000001.JPG"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const std::string &name : kept)
        EXPECT_EQ(readRaw(dst() + L"\\" + wide(name)), name);

    // Once the running job has closed it, it is a temporary left behind like the others.
    running.end();
    job.run();
    EXPECT_EQ(entriesOf(dst()).count(held), 0u);
}

// A folder that is a reparse point without standing for another name (a cloud provider's, here
// one of a third party's tag) is walked; it was skipped as a link.
TEST_F(WindowsCopyTest, FolderWithAReparsePointThatIsNoLinkIsWalked) {
    window.keep = true;
    const std::wstring cloud = src() + L"\\cloud";
    writeRaw(cloud + L"\\photo.jpg", content(1));
    // Sets (or, with `set` false, takes away) a reparse point of a third party's tag: neither
    // Microsoft's nor a name surrogate.
    const auto reparsePoint = [&](bool set) {
        const HANDLE folder = CreateFileW(
            longForm(cloud).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE)
            return GetLastError();
        REPARSE_GUID_DATA_BUFFER point{};
        point.ReparseTag = 0x00000123;
        point.ReparseGuid = GUID{0x6c1b7a36, 0x2f3e, 0x4b8a, {0x9d, 1, 2, 3, 4, 5, 6, 7}};
        DWORD returned = 0;
        const bool done =
            DeviceIoControl(folder, set ? FSCTL_SET_REPARSE_POINT : FSCTL_DELETE_REPARSE_POINT,
                            &point, REPARSE_GUID_DATA_BUFFER_HEADER_SIZE, nullptr, 0, &returned,
                            nullptr) != 0;
        const DWORD why = done ? 0 : GetLastError();
        CloseHandle(folder);
        return why;
    };
    const DWORD why = reparsePoint(true);
    if (why != 0 || (attributesOf(cloud) & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << (runningUnderWine() ? "Wine 8 makes no reparse point of this tag"
                                            : "the file system took no reparse point")
                     << " (error " << why << "); WindowsEntryKindTest holds the rule";
    // Taken away at the end, so that the folder can be removed.
    struct Unset {
        std::function<void()> undo;
        ~Unset() { undo(); }
    } unset{[&] { reparsePoint(false); }};
    // A path through a folder whose tag no file-system filter serves cannot be opened (a cloud
    // provider's filter serves its own tags).
    if (readRaw(cloud + L"\\photo.jpg") != content(1))
        GTEST_SKIP() << "no filter serves this tag here, so nothing inside can be opened; "
                        "WindowsEntryKindTest holds the rule";

    const JobReport report = job.run();

    EXPECT_EQ(report.failureCount, 0)
        << (report.failures.empty() ? "" : report.failures[0].error.message());
    EXPECT_EQ(entriesOf(dst()), (std::map<std::string, std::string>{{"photo.jpg", content(1)}}));
}

TEST_F(WindowsCopyTest, TimesKeepTheirHundredNanoseconds) {
    window.keep = true;
    writeRaw(src() + L"\\a.jpg", content(1));
    const HANDLE file = CreateFileW(longForm(src() + L"\\a.jpg").c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // 2019-04-17, with every one of the seven sub-second digits set.
    const ULONGLONG written = 132000000001234567ULL;
    const ULONGLONG accessed = 132100000007654321ULL;
    const FILETIME writeTime{static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
    const FILETIME accessTime{static_cast<DWORD>(accessed), static_cast<DWORD>(accessed >> 32)};
    ASSERT_TRUE(SetFileTime(file, nullptr, &accessTime, &writeTime));
    CloseHandle(file);

    job.run();

    WIN32_FILE_ATTRIBUTE_DATA copy{};
    ASSERT_TRUE(
        GetFileAttributesExW(longForm(dst() + L"\\a.jpg").c_str(), GetFileExInfoStandard, &copy));
    const auto ticks = [](const FILETIME &t) {
        return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    EXPECT_EQ(ticks(copy.ftLastWriteTime), written);
    EXPECT_EQ(ticks(copy.ftLastAccessTime), accessed);
}

} // namespace
} // namespace quolbex::test
