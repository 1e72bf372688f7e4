"""The slow destination of bench/run's case 9: ext4 on tests/tools/rtdisk, a disk held in memory
that waits RTDISK_WRITE_US before it answers each write request and serves one request at a time
(`-s`), as a USB stick or an SD card does. Before each run of either side a new rtdisk is
started, a loop device put over its file and ext4 made on it and mounted; after the run the
disk's own count of the write requests it served (its `ctl` file) and the loop device's are
read, and everything is taken down again. Needs root and fuse3 (`scripts/install-deps`).

The limit printed beside the case: the requests a side made, at the disk's latency each (a
request costs at least that), and the fewest requests the copied bytes need, at the largest
request the loop device sends through FUSE (its `max_sectors_kb`, at most FUSE's max_write).
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RTDISK_SOURCE = os.path.join(ROOT, "tests", "tools", "rtdisk", "rtdisk.c")
# Mount points of its own for each worktree, so that two of them can run the case at once.
MOUNTS = f"/tmp/quolbex-bench-{os.path.basename(ROOT)}-slowdest"
DISK_MIB = 384


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs).stdout


def build_rtdisk():
    binary = os.path.join(ROOT, "build", "bench", "rtdisk")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(RTDISK_SOURCE):
        flags = run(["pkg-config", "--cflags", "--libs", "fuse3"]).split()
        run(["gcc", "-O2", "-o", binary, RTDISK_SOURCE, *flags])
    return binary


class SlowDisk:
    """One slow destination: mount() gives an empty ext4 folder on a new rtdisk; counts() what
    the disk served since; unmount() takes it down."""

    def __init__(self, name, write_us, scheduler="mq-deadline"):
        self.name, self.write_us, self.scheduler = name, write_us, scheduler
        self.base = os.path.join(MOUNTS, name)
        self.fuse = os.path.join(self.base, "rt")
        self.mount_point = os.path.join(self.base, "mnt")
        self.process = None
        self.loop = None

    def _control(self):
        with open(os.path.join(self.fuse, "ctl")) as f:
            fields = dict(part.split("=") for part in f.read().split())
        return int(fields["writes"]), int(fields["flushes"])

    def _loop_writes(self):
        with open(f"/sys/block/{os.path.basename(self.loop)}/stat") as f:
            fields = f.read().split()
        return int(fields[4]), int(fields[6]) * 512  # write requests, bytes written

    def mount(self):
        os.makedirs(self.fuse, exist_ok=True)
        os.makedirs(self.mount_point, exist_ok=True)
        env = dict(os.environ, RTDISK_MIB=str(DISK_MIB), RTDISK_WRITE_US=str(self.write_us))
        self.process = subprocess.Popen([build_rtdisk(), "-f", "-s", self.fuse], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        disk = os.path.join(self.fuse, "disk")
        for _ in range(200):
            if os.path.exists(disk):
                break
            time.sleep(0.02)
        self.loop = run(["losetup", "-f", "--show", disk]).strip()
        # A loop device queues for no scheduler; a card reader's or a USB stick's single queue
        # has mq-deadline, which merges neighbouring requests while they wait.
        with open(f"/sys/block/{os.path.basename(self.loop)}/queue/scheduler", "w") as f:
            f.write(self.scheduler)
        # Every block group's tables written now: no lazy initialisation writing beside a run.
        run(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
             self.loop])
        run(["mount", "-t", "ext4", self.loop, self.mount_point])
        subprocess.run(["sync", "-f", self.mount_point], check=True)
        self.dest = os.path.join(self.mount_point, "dest")
        os.makedirs(self.dest)
        subprocess.run(["sync", "-f", self.mount_point], check=True)
        self.at_mount = (*self._control(), *self._loop_writes())
        return self.dest

    def counts(self):
        """What the disk served since mount(): rtdisk's write requests and flushes, the loop
        device's write requests and bytes."""
        now = (*self._control(), *self._loop_writes())
        return tuple(b - a for a, b in zip(self.at_mount, now))

    def largest_request(self):
        with open(f"/sys/block/{os.path.basename(self.loop)}/queue/max_sectors_kb") as f:
            return min(int(f.read()) << 10, 128 << 10)

    def unmount(self):
        if os.path.ismount(self.mount_point):
            subprocess.run(["umount", self.mount_point], check=True)
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], check=True)
            self.loop = None
        if self.process:
            for _ in range(50):
                if subprocess.run(["fusermount3", "-u", self.fuse],
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    break
                time.sleep(0.1)
            else:
                raise RuntimeError(f"rtdisk at {self.fuse} cannot be unmounted")
            self.process.wait(timeout=30)
            self.process = None
        for folder in (self.mount_point, self.fuse, self.base, MOUNTS):
            try:
                os.rmdir(folder)
            except OSError:
                pass  # not there, or still in use by another disk of the run


if __name__ == "__main__":
    # By hand: python3 bench/slow_dest.py US COMMAND... with DEST in it for the destination.
    disk = SlowDisk("by-hand", int(sys.argv[1]), os.environ.get("SCHEDULER", "mq-deadline"))
    try:
        dest = disk.mount()
        started = time.perf_counter()
        subprocess.run(" ".join(sys.argv[2:]).replace("DEST", dest), shell=True, check=True)
        took = time.perf_counter() - started
        print(f"{took:.3f} s; rtdisk writes, flushes, loop writes, bytes: {disk.counts()}")
    finally:
        disk.unmount()
