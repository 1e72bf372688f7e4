// rtdisk: a disk held in memory, served as one file through FUSE, for the tests that cut a
// destination off or make its writes fail. Put a loop device over its file `disk` and any file
// system on that: the loop device turns each flush of the file system into an fsync of `disk`,
// so the disk knows what a power cut would keep. Its second file, `ctl`, takes one command per
// write:
//   snap PATH    writes PATH.all (every write received) and PATH.dur (the disk as of its last
//                flush: what a power cut would leave)
//   error        every read, write and flush fails with EIO (a pulled card)
//   errbig N     only writes of at least N bytes fail (data, not metadata)
//   ok           ends either
// Read, `ctl` tells the write requests and flushes the disk has served: "writes=N flushes=M".
// Run it on one thread (-s), so that a command falls between two requests of the disk.
// Environment: RTDISK_MIB (its size, 256 by default), RTDISK_WRITE_US and RTDISK_FSYNC_US (a
// delay per write and per flush, to make a job slow enough to be cut in the middle).

#define _POSIX_C_SOURCE 200809L
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kBlock = 4096 };

static struct {
    char *image; // the disk's bytes as written
    size_t size; // in bytes, a whole number of blocks
    size_t blocks;
    char **undo;     // per block: its content at the last flush, when written since
    size_t *written; // the blocks that have an undo entry, in no order
    size_t writtenCount;
    int failing;          // "error": every request fails
    size_t failFrom;      // "errbig N": writes of at least N bytes fail; 0: none
    unsigned long writes; // counted for the log
    unsigned long flushes;
    long writeDelay; // microseconds
    long flushDelay;
} disk;

static const char kDisk[] = "/disk";
static const char kControl[] = "/ctl";

static void waitMicroseconds(long microseconds) {
    if (microseconds <= 0)
        return;
    struct timespec left = {microseconds / 1000000, (microseconds % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static int getAttributes(const char *path, struct stat *st, struct fuse_file_info *file) {
    (void)file;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
    } else if (strcmp(path, kDisk) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = (off_t)disk.size;
    } else if (strcmp(path, kControl) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
    } else {
        return -ENOENT;
    }
    return 0;
}

static int readFolder(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *file, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)file;
    (void)flags;
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    fill(buffer, kDisk + 1, NULL, 0, 0);
    fill(buffer, kControl + 1, NULL, 0, 0);
    return 0;
}

static int openFile(const char *path, struct fuse_file_info *file) {
    if (strcmp(path, kDisk) != 0 && strcmp(path, kControl) != 0)
        return -ENOENT;
    // Every request reaches this process: none is answered from the kernel's cache.
    file->direct_io = 1;
    file->keep_cache = 0;
    return 0;
}

static int truncateFile(const char *path, off_t size, struct fuse_file_info *file) {
    (void)path;
    (void)size;
    (void)file;
    return 0; // the disk keeps its size; `ctl` holds nothing
}

static int readFile(const char *path, char *buffer, size_t size, off_t offset,
                    struct fuse_file_info *file) {
    (void)file;
    if (strcmp(path, kControl) == 0) {
        // Its counts, for a benchmark to read before and after a job.
        char text[128];
        const int length = snprintf(text, sizeof text, "writes=%lu flushes=%lu\n", disk.writes,
                                    disk.flushes);
        if (offset >= length)
            return 0;
        if (size > (size_t)(length - offset))
            size = (size_t)(length - offset);
        memcpy(buffer, text + offset, size);
        return (int)size;
    }
    if (strcmp(path, kDisk) != 0)
        return 0;
    if (disk.failing)
        return -EIO;
    if ((size_t)offset >= disk.size)
        return 0;
    if (size > disk.size - (size_t)offset)
        size = disk.size - (size_t)offset;
    memcpy(buffer, disk.image + offset, size);
    return (int)size;
}

// Writes the disk to `path`: as written, or as of its last flush (`durable`). Blocks of zeros
// are left as holes.
static void save(const char *path, int durable) {
    static const char zeros[kBlock];
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror(path);
        return;
    }
    for (size_t block = 0; block < disk.blocks; ++block) {
        const char *bytes =
            durable && disk.undo[block] ? disk.undo[block] : disk.image + block * kBlock;
        if (memcmp(bytes, zeros, kBlock) == 0)
            continue;
        if (pwrite(fd, bytes, kBlock, (off_t)(block * kBlock)) != kBlock)
            perror(path);
    }
    if (ftruncate(fd, (off_t)disk.size) != 0 || close(fd) != 0)
        perror(path);
}

static void command(const char *text) {
    if (strncmp(text, "snap ", 5) == 0) {
        char path[4200];
        snprintf(path, sizeof path, "%s.all", text + 5);
        save(path, 0);
        snprintf(path, sizeof path, "%s.dur", text + 5);
        save(path, 1);
        fprintf(stderr, "rtdisk: snap %s writes=%lu flushes=%lu unflushed blocks=%zu\n", text + 5,
                disk.writes, disk.flushes, disk.writtenCount);
    } else if (strcmp(text, "error") == 0) {
        disk.failing = 1;
    } else if (strncmp(text, "errbig ", 7) == 0) {
        disk.failFrom = strtoul(text + 7, NULL, 10);
    } else if (strcmp(text, "ok") == 0) {
        disk.failing = 0;
        disk.failFrom = 0;
    } else {
        fprintf(stderr, "rtdisk: unknown command: %s\n", text);
    }
}

static int writeFile(const char *path, const char *data, size_t size, off_t offset,
                     struct fuse_file_info *file) {
    (void)file;
    if (strcmp(path, kControl) == 0) {
        char text[4096];
        const size_t length = size < sizeof text - 1 ? size : sizeof text - 1;
        memcpy(text, data, length);
        text[length] = '\0';
        text[strcspn(text, "\n")] = '\0';
        command(text);
        return (int)size;
    }
    if (disk.failing)
        return -EIO;
    if (size == 0)
        return 0;
    ++disk.writes;
    if (disk.failFrom != 0 && size >= disk.failFrom)
        return -EIO;
    if ((size_t)offset >= disk.size)
        return -ENOSPC;
    if (size > disk.size - (size_t)offset)
        size = disk.size - (size_t)offset;
    for (size_t block = (size_t)offset / kBlock; block <= ((size_t)offset + size - 1) / kBlock;
         ++block) {
        if (disk.undo[block] != NULL)
            continue;
        disk.undo[block] = malloc(kBlock);
        if (disk.undo[block] == NULL)
            return -ENOMEM;
        memcpy(disk.undo[block], disk.image + block * kBlock, kBlock);
        disk.written[disk.writtenCount++] = block;
    }
    memcpy(disk.image + offset, data, size);
    waitMicroseconds(disk.writeDelay);
    return (int)size;
}

// A flush: what was written so far is what a power cut keeps.
static int flushFile(const char *path, int dataOnly, struct fuse_file_info *file) {
    (void)dataOnly;
    (void)file;
    if (strcmp(path, kDisk) != 0)
        return 0;
    if (disk.failing)
        return -EIO;
    for (size_t i = 0; i < disk.writtenCount; ++i) {
        free(disk.undo[disk.written[i]]);
        disk.undo[disk.written[i]] = NULL;
    }
    disk.writtenCount = 0;
    ++disk.flushes;
    waitMicroseconds(disk.flushDelay);
    return 0;
}

static long numberFrom(const char *variable, long otherwise) {
    const char *text = getenv(variable);
    return text != NULL ? atol(text) : otherwise;
}

int main(int argc, char **argv) {
    static const struct fuse_operations operations = {
        .getattr = getAttributes,
        .readdir = readFolder,
        .open = openFile,
        .read = readFile,
        .write = writeFile,
        .fsync = flushFile,
        .truncate = truncateFile,
    };
    const long mebibytes = numberFrom("RTDISK_MIB", 256);
    if (mebibytes <= 0) {
        fprintf(stderr, "rtdisk: RTDISK_MIB must be a positive number of MiB\n");
        return 2;
    }
    disk.size = (size_t)mebibytes << 20;
    disk.blocks = disk.size / kBlock;
    disk.writeDelay = numberFrom("RTDISK_WRITE_US", 0);
    disk.flushDelay = numberFrom("RTDISK_FSYNC_US", 0);
    disk.image = calloc(1, disk.size);
    disk.undo = calloc(disk.blocks, sizeof *disk.undo);
    disk.written = calloc(disk.blocks, sizeof *disk.written);
    if (disk.image == NULL || disk.undo == NULL || disk.written == NULL) {
        fprintf(stderr, "rtdisk: cannot hold a disk of %ld MiB in memory\n", mebibytes);
        return 1;
    }
    return fuse_main(argc, argv, &operations, NULL);
}
