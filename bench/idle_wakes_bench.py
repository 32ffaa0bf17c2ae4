#!/usr/bin/python3
"""Wakes of an idle desktop: the demo's world (`scripts/demo --hold`) is held with no press for a window of
seconds, and each of its programs' context switches are counted over the window (voluntary and involuntary,
every thread: /proc/PID/task/*/status). A program that waits only for events makes next to none; one that
polls makes one or more a poll. There is no meaningful anchor (an idle daemon that sleeps does not wake), so
each program's wakes a second are printed against the target, with their ratio to it (under 1 meets it).

Usage: idle_wakes_bench.py SOURCE_DIR BUILD_DIR [WINDOW_SECONDS]   (30 s when not given)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(sys.argv[1], "tests", "e2e"))
from demo_world import DemoWorld, check, processes_of  # noqa: E402

# Each program wakes less than once every 5 seconds at idle.
TARGET = 0.2
# The window starts after this, once the world has settled: the tray takes up to 31 s (its watch timer's pace
# at rest) to see the settings the demo changed, then waits 5 s and 10 ticks before it updates its profiles;
# the ready scan process and the link broker settle meanwhile.
SETTLE = 60.0
WINDOW = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0


def switches(pid):
    """{thread id: (name, context switches)} of every thread of pid; None when the process has gone."""
    threads = {}
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                name, total = "", 0
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith("Name:"):
                            name = line.split(None, 1)[1].strip()
                        elif line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            total += int(line.split()[1])
                threads[task] = (name, total)
            except OSError:
                continue  # a thread that ended meanwhile
    except OSError:
        return None
    return threads


def wakes_by_thread(first, last):
    """{thread name: switches between the two readings}; a thread born in between counts from 0."""
    by_name = {}
    for task, (name, count) in last.items():
        by_name[name] = by_name.get(name, 0) + count - first.get(task, (name, 0))[1]
    return by_name


def programs(world):
    """{pid: program} of the world's own programs: those staged for it, never its bus or the demo's shell."""
    staged = set(os.listdir(world.stage))
    found = {}
    for name in staged:
        for pid in processes_of(world.root, name):
            found[pid] = name
    return found


def main():
    world = DemoWorld(sys.argv[1], sys.argv[2], "kf-idle-wakes-bench.")
    with world:
        if world.up():
            time.sleep(SETTLE)
            before = {pid: (name, switches(pid)) for pid, name in programs(world).items()}
            check(any(name == "TrayWatch" for name, _ in before.values()), "the tray program runs")
            check(any(name == "DeviceService" for name, _ in before.values()), "the device service runs")
            start = time.monotonic()
            time.sleep(WINDOW)
            elapsed = time.monotonic() - start
            for pid, (name, first) in sorted(before.items(), key=lambda item: item[1][0]):
                last = switches(pid)
                if first is None or last is None:
                    print(f"idle-wakes  {name:<14} pid {pid:<7} ended during the window", flush=True)
                    continue
                threads = wakes_by_thread(first, last)
                total = sum(threads.values())
                rate = total / elapsed
                met = rate < TARGET
                print(f"idle-wakes  {name:<14} pid {pid:<7} {total:5d} wakes in {elapsed:.1f} s   ours {rate:5.2f}/s   "
                      f"anchor none (absolute target)   ratio to target {rate / TARGET:5.2f}   "
                      f"target < {TARGET}/s: {'met' if met else 'MISSED'}", flush=True)
                if not met:  # where they come from
                    for thread, count in sorted(threads.items(), key=lambda item: -item[1])[:5]:
                        print(f"            thread {thread:<16} {count / elapsed:6.2f}/s", flush=True)
    # A missed target is printed, as the other benchmarks print theirs; the run fails only when it could not measure.
    world.finish("Idle wakes: measured")


if __name__ == "__main__":
    main()
