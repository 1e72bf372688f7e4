"""The whole machine's CPU time from /proc/stat, read around a timed run to tell the runs that the
hypervisor disturbed from the ones that measure the program.

The steal column is summed over every CPU, so a program that keeps four CPUs busy meets four
times the steal of one that keeps one busy, for the same neighbours. What says how much a run was
disturbed is therefore the share of the CPU time the machine asked for that it did not get:
steal / (busy + steal). For a run that keeps one CPU busy this is steal over wall time.
"""

import os

TICK = os.sysconf("SC_CLK_TCK")

# A run that lost more than this share of the CPU time it asked for says more about the
# neighbours than about the program.
STEAL_LIMIT = 0.05


class CpuTimes:
    """The machine's CPU seconds so far: busy (user, nice, system, irq, softirq), iowait, steal."""

    def __init__(self):
        with open("/proc/stat") as stat:
            fields = [int(f) for f in stat.readline().split()[1:9]]
        user, nice, system, _idle, iowait, irq, softirq, steal = fields
        self.busy = (user + nice + system + irq + softirq) / TICK
        self.iowait = iowait / TICK
        self.steal = steal / TICK


class Interval:
    """What the machine's CPUs did between two readings."""

    def __init__(self, before, after):
        self.busy = after.busy - before.busy
        self.iowait = after.iowait - before.iowait
        self.steal = after.steal - before.steal

    @property
    def steal_share(self):
        asked = self.busy + self.steal
        return self.steal / asked if asked > 0 else 0.0

    @property
    def disturbed(self):
        return self.steal_share > STEAL_LIMIT

    def describe(self):
        return (f"steal {self.steal:.2f} s = {self.steal_share:.1%} of {self.busy + self.steal:.2f} "
                f"CPU s, iowait {self.iowait:.2f} s")
