"""The cold cases of bench/run: the source on a device of its own whose data is in no cache.

Every source is a file-system image under bench/out/cold/ (made once, kept). Before each run of
either side the image's cached pages are dropped (`dd iflag=nocache count=0`) and it is attached
to a new loop device with `--direct-io=on` and mounted read-only, so that the run finds neither
the image's pages nor the device's in the page cache; after the run it is unmounted and
detached. The destination is bench/out/dest-* on the machine's own disk, as in case 2.

Sources:
  ext4-small    the small tree (case 2's) on ext4
  ext4-camera   a camera card: DCIM/1xxCANON folders of 3-8 MB JPEGs and a few 100-400 MB
                videos, on ext4
  delay-small   ext4-small behind delayfs (../shared/tools/delayfs), every read DELAY late
  rate-small    ext4-small behind delayfs, reads limited to RATE
  card-camera   ext4-camera behind delayfs as a card reader gives it: every read CARD_DELAY late,
                reads limited to CARD_RATE (case 8, --verify; not among the default sources)
  bw-camera     ext4-camera behind delayfs limited by bandwidth alone: reads limited to BW_RATE,
                no delay of their own (not among the default sources)
  fat-small     the small tree on FAT32, read through Debian's fusefat (this kernel has no vfat
                driver; the image is filled by mtools)
  exfat-small   the small tree on exFAT, read through Debian's exfat-fuse (no exfat driver in
                this kernel either; the image, with 4 KiB clusters, is filled through exfat-fuse
                itself, once, over a loop device: run as root it mounts block devices only)

Beside each case the physical limits are printed: one sequential reader of as many bytes as the
job copies, straight from the cold device (`dd iflag=direct bs=4M`), and the destination's write
speed for as many bytes (`dd conv=fsync`). The job cannot be faster than the slower of the two.
"""

import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(HERE, "out")
COLD = os.path.join(OUT, "cold")
# Mount points and FUSE files: unique to these benchmarks, outside the tree.
MOUNTS = f"/tmp/quolbex-bench-{os.path.basename(ROOT)}-cold"
DELAYFS_SOURCE = os.path.join(ROOT, "..", "shared", "tools", "delayfs", "delayfs.c")

SOURCES = ["ext4-small", "ext4-camera", "delay-small", "rate-small", "fat-small", "exfat-small",
           "card-camera", "bw-camera"]
DEFAULT_SOURCES = "ext4-small,ext4-camera,delay-small,rate-small,fat-small,exfat-small"
DELAY_US = 2000
RATE = 30 << 20
CARD_DELAY_US = 1000
CARD_RATE = 90_000_000
BW_RATE = 250_000_000


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs).stdout


def make_camera(path, seed=4):
    """A camera card's tree: 300 JPEGs of 3-8 MB in folders of 100, and 4 videos of 100-400 MB.
    Deterministic; made once."""
    stamp = os.path.join(path, ".made")
    if os.path.exists(stamp):
        return path
    if os.path.exists(path):
        shutil.rmtree(path)
    rng = random.Random(seed)
    pool = rng.randbytes(8 << 20)
    started = time.perf_counter()

    def write(name, size):
        with open(name, "wb") as f:
            left = size
            while left > 0:
                start = rng.randrange(0, len(pool) // 2)
                piece = min(left, len(pool) - start)
                f.write(pool[start:start + piece])
                left -= piece
        when = 1_600_000_000 + rng.randrange(10_000_000)
        os.utime(name, (when, when))

    number = 1
    for folder in range(3):
        dcim = os.path.join(path, "DCIM", f"{100 + folder}CANON")
        os.makedirs(dcim)
        for _ in range(100):
            write(os.path.join(dcim, f"IMG_{number:04}.JPG"), rng.randint(3 << 20, 8 << 20))
            number += 1
    for video in range(4):
        write(os.path.join(path, "DCIM", "102CANON", f"MVI_{number + video:04}.AVI"),
              rng.randint(100 << 20, 400 << 20))
    os.makedirs(os.path.join(path, "MISC"))
    with open(os.path.join(path, "MISC", "AUTPRINT.MRK"), "w") as f:
        f.write("[HDR]\n")
    open(stamp, "w").close()
    log(f"made {path} in {time.perf_counter() - started:.1f} s")
    return path


def tree_bytes(tree):
    total = 0
    for folder, _, files in os.walk(tree):
        total += sum(os.lstat(os.path.join(folder, f)).st_size for f in files)
    return total


def make_image(kind, tree, image):
    """The file-system image `image` of kind ext4/fat/exfat holding `tree`; made once."""
    if os.path.exists(image):
        return image
    os.makedirs(COLD, exist_ok=True)
    size = tree_bytes(tree) * 13 // 10 + (256 << 20)
    partial = image + ".partial"
    if os.path.exists(partial):
        os.remove(partial)
    started = time.perf_counter()
    with open(partial, "wb") as f:
        f.truncate(size)
    if kind == "ext4":
        # mke2fs copies the tree in itself: no mount needed. No journal: the source is
        # mounted read-only anyway.
        run(["mkfs.ext4", "-q", "-F", "-O", "^has_journal", "-E", "root_owner=0:0", "-d", tree,
             partial])
    elif kind == "fat":
        run(["mkfs.vfat", "-F", "32", partial])
        # mtools writes long names and keeps modification times, without a mount.
        entries = [os.path.join(tree, e) for e in sorted(os.listdir(tree)) if e != ".made"]
        run(["mcopy", "-s", "-m", "-Q", "-i", partial, *entries, "::/"],
            env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    elif kind == "exfat":
        # Small clusters, as on a card of this size: the default would not hold the tree.
        run(["mkfs.exfat", "-c", "4K", partial])
        mount = os.path.join(MOUNTS, "fill")
        os.makedirs(mount, exist_ok=True)
        # Run as root, exfat-fuse mounts block devices only.
        loop = run(["losetup", "-f", "--show", partial]).strip()
        try:
            run(["mount.exfat-fuse", loop, mount])
            try:
                run(["cp", "-r", "--preserve=timestamps", tree + "/.", mount])
            finally:
                run(["umount", mount])
        finally:
            run(["losetup", "-d", loop])
    os.rename(partial, image)
    log(f"made {image} in {time.perf_counter() - started:.1f} s")
    return image


def build_delayfs():
    binary = os.path.join(ROOT, "build", "bench", "delayfs")
    if not os.path.exists(binary) or \
            os.path.getmtime(binary) < os.path.getmtime(DELAYFS_SOURCE):
        flags = run(["pkg-config", "--cflags", "--libs", "fuse3"]).split()
        run(["gcc", "-O2", "-o", binary, DELAYFS_SOURCE, *flags, "-lpthread"])
    return binary


def drop_cached(image):
    # The image's own pages in the page cache: a direct-I/O loop device would not use them,
    # but delayfs and the FUSE drivers read the image through the page cache.
    subprocess.run(["dd", f"if={image}", "iflag=nocache", "count=0", "status=none"], check=True)


class ColdSource:
    """One source: mount() before each run gives a freshly mounted, cold tree; unmount() after."""

    def __init__(self, name, image, kind, delay_us=0, rate=0):
        self.name, self.image, self.kind = name, image, kind
        self.delay_us, self.rate = delay_us, rate
        self.base = os.path.join(MOUNTS, name)
        self.mount_point = os.path.join(self.base, "mnt")
        self.loop = None
        self.fuse_process = None
        self.delayfs_process = None

    def mount(self):
        os.makedirs(self.mount_point, exist_ok=True)
        drop_cached(self.image)
        device_file = self.image
        if self.delay_us or self.rate:
            slow = os.path.join(self.base, "slow")
            os.makedirs(slow, exist_ok=True)
            self.delayfs_process = subprocess.Popen(
                [build_delayfs(), self.image, str(self.delay_us), str(self.rate), slow, "-f"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            device_file = os.path.join(slow, "disk")
            for _ in range(100):
                if os.path.exists(device_file):
                    break
                time.sleep(0.05)
        self.loop = run(["losetup", "-f", "--show", "--direct-io=on", "-r",
                         device_file]).strip()
        if self.kind == "ext4":
            run(["mount", "-t", "ext4", "-o", "ro,noload", self.loop, self.mount_point])
        elif self.kind == "fat":
            self.fuse_process = subprocess.Popen(
                ["fusefat", "-f", "-o", "ro", self.loop, self.mount_point],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._wait_mounted()
        elif self.kind == "exfat":
            run(["mount.exfat-fuse", "-o", "ro", self.loop, self.mount_point])
        self.counts_at_mount = self._device_counts()
        return self.mount_point

    def _wait_mounted(self):
        for _ in range(200):
            if os.path.ismount(self.mount_point):
                return
            time.sleep(0.05)
        raise RuntimeError(f"{self.mount_point} did not appear")

    def unmount(self):
        if os.path.ismount(self.mount_point):
            subprocess.run(["umount", self.mount_point], check=True)
        if self.fuse_process:
            self.fuse_process.wait(timeout=30)
            self.fuse_process = None
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], check=True)
            self.loop = None
        if self.delayfs_process:
            # A detached loop device lets go of its file a moment later.
            for attempt in range(50):
                done = subprocess.run(["fusermount3", "-u", os.path.join(self.base, "slow")],
                                      stderr=subprocess.DEVNULL)
                if done.returncode == 0:
                    break
                time.sleep(0.1)
            else:
                raise RuntimeError(f"delayfs under {self.base} cannot be unmounted")
            self.delayfs_process.wait(timeout=30)
            self.delayfs_process = None
        for folder in (self.mount_point, os.path.join(self.base, "slow"), self.base, MOUNTS):
            try:
                os.rmdir(folder)
            except OSError:
                pass  # not there, or still in use by another source

    def _device_counts(self):
        with open(f"/sys/block/{os.path.basename(self.loop)}/stat") as f:
            fields = f.read().split()
        return int(fields[0]), int(fields[2]) * 512

    def device_reads(self):
        """What the loop device has read since the source was mounted: (requests, bytes).
        A loop device's counts go on from one attachment to the next."""
        requests, read = self._device_counts()
        return requests - self.counts_at_mount[0], read - self.counts_at_mount[1]

    def device_read_seconds(self, size):
        """One sequential reader of `size` bytes straight from the cold device."""
        self.mount()
        try:
            blocks = max(1, size // (4 << 20))
            started = time.perf_counter()
            subprocess.run(["dd", f"if={self.loop}", "of=/dev/null", "bs=4M",
                            f"count={blocks}", "iflag=direct", "status=none"], check=True)
            return time.perf_counter() - started
        finally:
            self.unmount()


def write_seconds(folder, size):
    """The destination's speed at writing `size` bytes and putting them on the disk."""
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "write-speed")
    subprocess.run(["sync"], check=True)
    blocks = max(1, size // (4 << 20))
    started = time.perf_counter()
    subprocess.run(["dd", "if=/dev/zero", f"of={target}", "bs=4M", f"count={blocks}",
                    "conv=fsync", "status=none"], check=True)
    took = time.perf_counter() - started
    os.remove(target)
    return took


def sources(names, trees):
    """The ColdSource of each name in `names`; `trees` maps small/camera to their folders."""
    made = []
    for name in names:
        if name not in SOURCES:
            raise SystemExit(f"unknown cold source {name}: one of {', '.join(SOURCES)}")
        kind, tree = name.split("-")
        if kind == "card":
            image = make_image("ext4", trees[tree], os.path.join(COLD, f"{tree}-ext4.img"))
            made.append(ColdSource(name, image, "ext4", delay_us=CARD_DELAY_US, rate=CARD_RATE))
        elif kind == "bw":
            image = make_image("ext4", trees[tree], os.path.join(COLD, f"{tree}-ext4.img"))
            made.append(ColdSource(name, image, "ext4", rate=BW_RATE))
        elif kind in ("delay", "rate"):
            image = make_image("ext4", trees[tree], os.path.join(COLD, f"{tree}-ext4.img"))
            made.append(ColdSource(name, image, "ext4",
                                   delay_us=DELAY_US if kind == "delay" else 0,
                                   rate=RATE if kind == "rate" else 0))
        else:
            image = make_image(kind, trees[tree], os.path.join(COLD, f"{tree}-{kind}.img"))
            made.append(ColdSource(name, image, kind))
    return made
