#pragma once

// A real disk that a test can make fail: rtdisk (tests/tools/rtdisk), a disk image held in
// memory by a FUSE process, with a loop device over it and a kernel file system on that. A
// command makes every request fail ("error", a pulled card), or only writes of at least N bytes
// ("errbig N": data, not metadata), or ends that ("ok"); "snap PATH" writes PATH.dur, the disk
// as a power cut would leave it (what was flushed), and PATH.all (everything written).

#include <filesystem>
#include <string>

namespace quolbex::test {

// A file system on the disk, and how it is made, mounted and read back.
struct DiskFileSystem {
    std::string name;
    std::string make;  // makes it on the device whose path follows
    std::string mount; // mounts the device and the mount point that follow (-o ro may come first)
    // A kernel file system (ext4), whose images e2fsck repairs and debugfs reads; otherwise one
    // through a FUSE driver, whose images the driver mounts read-only.
    bool kernel = true;
    std::string packages; // where the two commands come from
};

// ext4 without a journal: every write it makes is the disk's.
DiskFileSystem ext4WithoutJournal();
// exFAT through Debian's exfat-fuse, as most camera cards are written on these machines.
DiskFileSystem exfatThroughFuse();
// NTFS through Debian's ntfs-3g, as Linux writes to a disk formatted by Windows.
DiskFileSystem ntfsThroughFuse();

struct RtDiskOptions {
    int mebibytes = 128;
    int writeDelayMicroseconds = 0; // each write of the disk takes this long
    DiskFileSystem fileSystem = ext4WithoutJournal();
};

// Everything it starts is undone when it goes away, also after a failed test: the file system
// unmounted, the loop device detached, the FUSE disk unmounted and its process ended.
class RtDisk {
public:
    // Keeps its mount points, its log and its images in `work`, a folder of the test's own.
    explicit RtDisk(std::filesystem::path work);
    ~RtDisk();
    RtDisk(const RtDisk &) = delete;
    RtDisk &operator=(const RtDisk &) = delete;

    // Starts the disk, makes the file system and mounts it at mountPoint(). Empty when done;
    // otherwise why this machine cannot (the test skips with it).
    std::string start(const RtDiskOptions &options = {});

    // Where the file system is mounted.
    std::filesystem::path mountPoint() const { return work_ / "disk"; }

    // Sends a command to the disk; it is carried out between two requests of the disk.
    void command(const std::string &text);

    // Unmounts the file system and mounts it again, so that what is read comes from the disk,
    // not from the cache. False when that failed (see log()).
    bool remount();

    // Reads the files of the image `image` (a "snap" of the disk) back into the folder `into`,
    // with their times: repaired by e2fsck and read by debugfs (ext4), or mounted read-only
    // through the file system's FUSE driver. False when it could not be repaired, mounted or
    // read (see log()).
    bool readImage(const std::filesystem::path &image, const std::filesystem::path &into);

    // What the commands it ran printed.
    std::string log() const;

private:
    int run(const std::string &command);
    void stop();

    std::filesystem::path work_;
    DiskFileSystem fileSystem_;
    int process_ = -1; // the FUSE disk's process
    bool fuseMounted_ = false;
    std::string loopDevice_;
    bool mounted_ = false;
};

} // namespace quolbex::test
