#!/usr/bin/env python3
"""Writes a deterministic synthetic folder tree for the benchmarks.

The same seed and counts always give the same folders, names, sizes, contents and
modification times. The tree mixes what a gather job meets:

  * files whose extension (the text after the first ".") is one of the default list,
    in lower and upper case, with sizes spread around the default minimum of 20000 bytes;
  * names with several dots ("clip.final.avi", whose extension is "final.avi"), names with
    no dot at all (a file called "AVI" has the extension "AVI"), other extensions;
  * hidden files and hidden folders (names beginning with "."), which a job skips;
  * optionally one very large file in a folder of its own (--big BYTES).

Usage: make_tree.py [--seed N] [--files N] [--folders N] [--depth N] [--big BYTES] DIR
DIR must not exist yet, or must hold a tree made with the same arguments (then nothing is done).
"""

import argparse
import json
import os
import random
import sys

MATCHING = ["jpg", "jpeg", "mpg", "mpeg", "wmv", "asf", "avi"]
OTHER = ["png", "txt", "mp4", "mov", "nef", "xml", "pdf", "gif"]
STEMS = ["IMG_", "DSC", "clip ", "Holiday-", "scan", "video", "P", "frame_"]
FOLDER_STEMS = ["album ", "Day", "sub_", "2024-", "roll", "Trip ", "set"]
POOL_SIZE = 4 << 20
BASE_TIME = 1_600_000_000  # 2020-09-13, so that kept timestamps are easy to tell from "now"


def make_folders(rng, count, depth):
    """Returns (relative path, is_hidden) of each folder; the root is "" and comes first."""
    folders = [("", 0, False)]  # path, depth, hidden
    used = {""}
    while len(folders) < count:
        parent, parent_depth, parent_hidden = folders[rng.randrange(len(folders))]
        if parent_depth >= depth:
            continue
        hidden = rng.random() < 0.01
        name = ("." if hidden else "") + rng.choice(FOLDER_STEMS) + str(rng.randrange(1000))
        path = name if not parent else parent + "/" + name
        if path in used:
            continue
        used.add(path)
        folders.append((path, parent_depth + 1, parent_hidden or hidden))
    return folders


def file_name(rng, serial):
    """Returns (name, size) of one file; `serial` makes the name unique in the whole tree, so
    that gathering with kept names writes every selected file under a name of its own."""
    roll = rng.random()
    stem = rng.choice(STEMS) + str(serial)
    around_minimum = rng.randint(14000, 26000)
    if roll < 0.45:  # a matching extension
        ext = rng.choice(MATCHING)
        if rng.random() < 0.3:
            ext = ext.upper()
        return stem + "." + ext, around_minimum
    if roll < 0.49:  # several dots: the extension is everything after the first one
        ext = rng.choice(MATCHING)
        return stem + "." + rng.choice(["final", "v2", "backup"]) + "." + ext, around_minimum
    if roll < 0.52:  # hidden, would match but is skipped
        return "." + stem + "." + rng.choice(MATCHING), around_minimum
    if roll < 0.53:  # no dot: the whole name is its extension
        if rng.random() < 0.5:
            return rng.choice(MATCHING).upper(), around_minimum
        return stem.replace(" ", "_"), around_minimum
    ext = rng.choice(OTHER)
    if rng.random() < 0.05:
        return stem + "." + ext, around_minimum
    return stem + "." + ext, rng.randint(0, 4096)


def write_tree(root, seed, files, folders, depth, big):
    rng = random.Random(seed)
    pool = random.Random(seed ^ 0x5EED).randbytes(POOL_SIZE)
    folder_list = make_folders(rng, folders, depth)
    for path, _, _ in folder_list:
        os.makedirs(os.path.join(root, path), exist_ok=True)
    stamp = BASE_TIME
    written = 0
    total = 0
    taken = set()
    serial = rng.randrange(1000)
    while written < files:
        index = rng.randrange(len(folder_list))
        serial += rng.randint(1, 9)
        name, size = file_name(rng, serial)
        if name in taken:  # the few names without a dot or a number
            continue
        taken.add(name)
        path = os.path.join(root, folder_list[index][0], name)
        offset = rng.randrange(POOL_SIZE - size) if size < POOL_SIZE else 0
        with open(path, "wb") as f:
            f.write(pool[offset:offset + size])
        stamp += 7
        os.utime(path, (stamp, stamp))
        written += 1
        total += size
    if big:
        folder = os.path.join(root, "big")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "movie.avi")
        block = bytearray(pool)
        with open(path, "wb") as f:
            left = big
            number = 0
            while left > 0:
                # Every block differs, so no layer below can take two blocks for one.
                block[0:8] = number.to_bytes(8, "little")
                chunk = min(left, POOL_SIZE)
                f.write(block[:chunk])
                left -= chunk
                number += 1
        os.utime(path, (BASE_TIME, BASE_TIME))
        total += big
    return written, total, len(folder_list)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--files", type=int, default=50000)
    parser.add_argument("--folders", type=int, default=2000)
    parser.add_argument("--depth", type=int, default=6)
    parser.add_argument("--big", type=int, default=0, help="bytes of one very large file")
    parser.add_argument("dir")
    args = parser.parse_args()

    settings = {"seed": args.seed, "files": args.files, "folders": args.folders,
                "depth": args.depth, "big": args.big, "version": 2}
    stamp_file = args.dir.rstrip("/") + ".json"
    if os.path.exists(args.dir):
        try:
            with open(stamp_file) as f:
                if json.load(f) == settings:
                    return 0
        except (OSError, ValueError):
            pass
        print(f"make_tree.py: {args.dir} exists and was made otherwise; remove it first",
              file=sys.stderr)
        return 1
    files, total, folders = write_tree(args.dir, args.seed, args.files, args.folders,
                                       args.depth, args.big)
    with open(stamp_file, "w") as f:
        json.dump(settings, f)
    print(f"{args.dir}: {files} files, {folders} folders, {total} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
