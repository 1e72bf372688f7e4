#pragma once

// A real disk that a test can make fail: rtdisk (../shared/tools/rtdisk), a disk image held in
// memory by a FUSE process, with a loop device over it and a kernel file system on that. A
// command makes every request fail ("error", a pulled card), or only writes of at least N bytes
// ("errbig N": data, not metadata), or ends that ("ok"); "snap PATH" writes PATH.dur, the disk
// as a power cut would leave it (what was flushed), and PATH.all (everything written).

#include <filesystem>
#include <string>

namespace quolbex::test {

struct RtDiskOptions {
    int mebibytes = 128;
    int writeDelayMicroseconds = 0; // each write of the disk takes this long
    // Makes the file system on the loop device (its path follows).
    std::string makeFileSystem = "mkfs.ext4 -q -F -E nodiscard -O ^has_journal";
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

    // Repairs the image `image` (a "snap" of the disk) with e2fsck and reads its files back
    // into the folder `into`. False when e2fsck could not repair it or the files could not be
    // read.
    bool readImage(const std::filesystem::path &image, const std::filesystem::path &into);

    // What the commands it ran printed.
    std::string log() const;

private:
    int run(const std::string &command);
    void stop();

    std::filesystem::path work_;
    int process_ = -1; // the FUSE disk's process
    bool fuseMounted_ = false;
    std::string loopDevice_;
    bool mounted_ = false;
};

} // namespace quolbex::test
