#!/usr/bin/env python3
"""Prints the figures of one or more bench/run result files (--json) as the rows of a Markdown
table: case, the goal of the performance round, the ratio seen (median of each side's runs, and
min / median / max of the rounds' own ratios), each side's runs (min / median / max), their user
and system time, the limit printed beside the case, the machine's load and the command.

  bench/table.py bench/out/base-37443ba/*.json
"""

import json
import statistics
import sys

# The goals of the round, by the start of a case's name; the first match counts.
GOALS = [
    ("1 measure", None, "-"),
    ("2 copy million", 0.75, "<= 0.75"),
    ("2 copy", 0.85, "<= 0.85"),
    ("7 cold bw-camera", "device", "within 3 % of the device's own time"),
    ("7 cold card-camera", "device", "within 3 % of the device's own time"),
    ("9 slow dest", 0.85, "<= 0.85, requests <= the pipeline's"),
    ("10 dry run", 0.6, "<= 0.6"),
    ("11 measure vs fd", 1.0, "<= 1.0 (no slower than fd)"),
    ("11 dry run vs fd", None, "-"),
]


def spread(values, digits=3):
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values),
                                                  max(values)))


def goal_of(name):
    for prefix, limit, text in GOALS:
        if name.startswith(prefix):
            return limit, text
    return None, "-"


def limit_text(case, cpus):
    parts = []
    if "ours_cpu_limit_s" in case:
        parts.append(f"CPU time over {len(cpus)} processors: ours {case['ours_cpu_limit_s']:.2f} s,"
                     f" theirs {case['theirs_cpu_limit_s']:.2f} s")
    if "device_read_s" in case:
        parts.append(f"device's own time {case['device_read_s']:.2f} s (ours "
                     f"{case['ours_s'] / case['device_read_s']:.3f}x, theirs "
                     f"{case['theirs_s'] / case['device_read_s']:.3f}x)")
    elif "dest_write_s" in case:
        parts.append(f"one writer of the {case['bytes_copied'] / 1e6:.0f} MB: "
                     f"{case['dest_write_s']:.2f} s")
    if "write_us" in case:
        parts.append(f"requests ours {spread(case['ours_requests'], 0)}, theirs "
                     f"{spread(case['theirs_requests'], 0)}: at {case['write_us']} us "
                     f"{case['ours_limit_s']:.2f} / {case['theirs_limit_s']:.2f} s; the bytes "
                     f"need {case['fewest_requests']} ({case['fewest_limit_s']:.2f} s)")
    return "; ".join(parts) or "-"


def main(paths):
    print("| case | goal | seen: ratio of medians (rounds' ratios min / median / max) | ours s "
          "(min / median / max) | theirs s | user + system s, ours / theirs | limit beside it "
          "| load before | series |")
    print("|---|---|---|---|---|---|---|---|---|")
    series = []
    for index, path in enumerate(paths):
        with open(path) as f:
            results = json.load(f)
        cpus = results.get("cpus") or []
        key = chr(ord("A") + index)
        series.append(f"{key}: `{results.get('command') or path}` (commit "
                      f"{results.get('commit', '?')})")
        for case in results["cases"]:
            if "ours_user_s" not in case:
                continue
            name = case["case"] + (f", --cpus {','.join(map(str, cpus))}" if cpus else "")
            limit, goal = goal_of(case["case"])
            ratio = case["ratio"]
            mark = ""
            if limit == "device":
                mark = " met" if case["ours_s"] <= 1.03 * case["device_read_s"] else " **missed**"
            elif limit is not None:
                mark = " met" if ratio <= limit else " **missed**"
            if case["case"].startswith("9 slow dest") and \
                    case["ours_requests_median"] > case["theirs_requests_median"]:
                mark = " **missed**"
            print(f"| {name} | {goal} | {ratio:.2f} ({spread(case['round_ratios'], 2)}){mark} "
                  f"| {spread(case['ours_runs'])} | {spread(case['theirs_runs'])} "
                  f"| {case['ours_user_s']:.2f} + {case['ours_system_s']:.2f} / "
                  f"{case['theirs_user_s']:.2f} + {case['theirs_system_s']:.2f} "
                  f"| {limit_text(case, cpus)} "
                  f"| {' '.join(f'{v:.1f}' for v in case['load_before'])} | {key} |")
    print()
    for line in series:
        print(f"- {line}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
