// The measuring pass's walk on several threads: the order its failures are told in, and the
// folders it holds open on a deep tree.

#include "fault_backend.h"
#include "scripted_window.h"

#include "engine/job/size_lookups.h"
#include "engine/walk/extension_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quolbex::test {
namespace {

namespace fsys = std::filesystem;

// A job that never stops and admits every size.
class QuietOwner final : public SizeLookups::Owner {
public:
    fs::MinimumSize minimumSize() override { return fs::MinimumSize(0); }
    void keepAlive() override {}
    bool stopped() const override { return false; }
};

// `path` with the system's separator in place of each "/".
std::string native(std::string path) {
    std::replace(path.begin(), path.end(), '/', fs::kSeparator);
    return path;
}

// The failures of a walk on several threads are put back into the order one depth-first walk
// meets them in: a folder's files before its subfolders, names in natural order.
TEST(SizeLookupsTest, FailuresAreOrderedAsOneWalkMeetsThem) {
    struct Case {
        const char *first;
        const char *second;
    };
    const Case cases[] = {
        {"z.jpg", "a/a.jpg"},      // a folder's own file before its subfolder's
        {"a/z.jpg", "a/b/a.jpg"},  // the same one level down
        {"a/x/z.jpg", "b/a.jpg"},  // all of one subfolder before the next
        {"f9/a.jpg", "f10/a.jpg"}, // numbers by their value
        {"a/1.jpg", "B/1.jpg"},    // letters without regard to case...
        {"X/b.jpg", "x/a.jpg"},    // ...then by their bytes, before what is inside
        {"B.JPG", "b.jpg"},        // a file's name likewise
        {"2.jpg", "10.jpg"},
        {"d/e/g.jpg", "d/e/f/1.jpg"}, // g is a file of e, f one of its subfolders
    };
    const std::string root = native("/src");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " before " + c.second);
        const std::string a = native(std::string("/src/") + c.first);
        const std::string b = native(std::string("/src/") + c.second);
        EXPECT_TRUE(SizeLookups::walksBefore(root, a, b));
        EXPECT_FALSE(SizeLookups::walksBefore(root, b, a));
    }
    // A root given with its closing separator, as a drive's is.
    EXPECT_TRUE(
        SizeLookups::walksBefore(native("/src/"), native("/src/z.jpg"), native("/src/a/a.jpg")));
}

#ifdef __linux__
// The number of files this process holds open.
std::size_t openFiles() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : fsys::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}
#endif

// On a tree deeper than the folders the walk may hold open, every folder still gets measured
// (the later ones opened by their path), and the walk holds no more than it may: its limit
// plus the one folder each thread lists.
TEST(SizeLookupsTest, ADeepTreeIsWalkedWithinItsShareOfDescriptors) {
#ifndef __linux__
    GTEST_SKIP() << "counts the process's open files in /proc/self/fd";
#else
    TempDir temp;
    const fsys::path root = temp / "src";
    std::int64_t expected = 0;
    fsys::path level = root;
    for (int depth = 0; depth < 40; ++depth) {
        // Each level's side folder waits while the walk goes down the other one.
        writeFile(level / "side" / "s.jpg", 10 + static_cast<std::size_t>(depth));
        writeFile(level / "f.jpg", 100);
        expected += 110 + depth;
        level /= "down";
    }
    ExtensionTable extensions;
    extensions.extensii("jpg;");
    constexpr std::size_t kMaxOpen = 3;
    constexpr unsigned kHelpers = 3;
    std::mutex mutex;
    std::size_t most = 0;
    const std::size_t before = openFiles();
    Fault counting{FaultOp::Status, {}, 0, ".jpg"};
    counting.action = [&] {
        const std::size_t now = openFiles();
        std::lock_guard lock(mutex);
        most = std::max(most, now);
    };
    std::int64_t bytes = 0;
    std::vector<JobFailure> failures;
    {
        FaultBackend faults({counting});
        SizeLookups sizes(kHelpers, extensions, kMaxOpen);
        QuietOwner owner;
        EXPECT_TRUE(sizes.measure(root.string(), fs::FileId{}, owner, bytes, failures));
    }
    EXPECT_EQ(bytes, expected);
    EXPECT_TRUE(failures.empty());
    // Each counting opens /proc/self/fd once more, on any of the threads at once.
    EXPECT_LE(most - before, kMaxOpen + kHelpers + 1 + kHelpers + 1);
#endif
}

#ifndef _WIN32
// Removes everything below the open folder `folder`, by names relative to it: the paths may be
// longer than the system takes.
void removeBelow(int folder) {
    DIR *listing = ::fdopendir(::dup(folder));
    ASSERT_NE(listing, nullptr);
    std::vector<std::pair<std::string, bool>> entries; // name, is a folder
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            entries.emplace_back(name, entry->d_type == DT_DIR);
    }
    ::closedir(listing);
    for (const auto &[name, isFolder] : entries) {
        if (isFolder) {
            const int below = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(below, 0);
            removeBelow(below);
            ::close(below);
        }
        EXPECT_EQ(::unlinkat(folder, name.c_str(), isFolder ? AT_REMOVEDIR : 0), 0) << name;
    }
}

void writeAt(int folder, const char *name, std::size_t size) {
    const int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0) << name;
    const std::string bytes(size, 'x');
    EXPECT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(size));
    ::close(file);
}
#endif

// Folders let go of for want of descriptors are opened again from the folders above them, one
// level at a time: below a path longer than the system takes (PATH_MAX), where opening one by
// its path fails, every folder is still measured.
TEST(SizeLookupsTest, FoldersBeyondTheLongestPathAreMeasured) {
#ifdef _WIN32
    GTEST_SKIP() << "builds the tree with the POSIX calls relative to a folder";
#else
#ifdef QUOLBEX_PORTABLE_FS
    GTEST_SKIP() << "the portable back end opens every folder by its full path, which the "
                    "system refuses past its longest path";
#endif
    TempDir temp;
    const fsys::path root = temp / "src";
    fsys::create_directories(root);
    const std::string name(200, 'n');
    constexpr int kLevels = 30; // 30 * 201 bytes: past 4096
    std::int64_t expected = 0;
    {
        int level = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(level, 0);
        for (int depth = 0; depth < kLevels; ++depth) {
            // A side folder that waits while the walk goes down, holding its parent.
            ASSERT_EQ(::mkdirat(level, "side", 0755), 0);
            const int side = ::openat(level, "side", O_RDONLY | O_DIRECTORY);
            ASSERT_GE(side, 0);
            writeAt(side, "s.jpg", 10 + static_cast<std::size_t>(depth));
            ::close(side);
            expected += 10 + depth;
            ASSERT_EQ(::mkdirat(level, name.c_str(), 0755), 0);
            const int next = ::openat(level, name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(level);
            ASSERT_GE(next, 0);
            level = next;
        }
        writeAt(level, "bottom.jpg", 1000);
        expected += 1000;
        ::close(level);
    }
    ExtensionTable extensions;
    extensions.extensii("jpg;");
    std::int64_t bytes = 0;
    std::vector<JobFailure> failures;
    {
        SizeLookups sizes(3, extensions, 2);
        QuietOwner owner;
        EXPECT_TRUE(sizes.measure(root.string(), fs::FileId{}, owner, bytes, failures));
    }
    EXPECT_EQ(bytes, expected);
    EXPECT_TRUE(failures.empty());
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    removeBelow(top);
    ::close(top);
#endif
}

} // namespace
} // namespace quolbex::test
