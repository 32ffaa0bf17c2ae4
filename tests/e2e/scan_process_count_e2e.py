#!/usr/bin/python3
"""Presses in a row in the demo's world (`scripts/demo --hold`): each press's job delivers its file, and the scan
processes of the world never pile up. At most the running job's process and the one kept ready for the next
press live at a time; a finished job's process ends once its job is released, so a third is seen only for the
short while it takes to end.

Usage: scan_process_count_e2e.py SOURCE_DIR BUILD_DIR
"""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(sys.argv[1], "tests", "e2e"))
from demo_world import PROGRAM_WAIT, DemoWorld, check, processes_of, wait_until  # noqa: E402

DEVICE = "Keyfold Virtual Scanner"
PRESSES = 10
# The running job's process and the ready one.
ALLOWED = 2
# How long a third process may be seen at a stretch: the released one ending (its bus names, threads and
# libraries let go), with room for a loaded machine. A process that idles after its job stays far longer.
GRACE = 2.0


def files_below(folder):
    return {os.path.join(d, f) for d, _, files in os.walk(folder) for f in files} if os.path.isdir(folder) else set()


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


class ProcessCounter(threading.Thread):
    """Counts the world's live scan processes until stopped: the most seen at once, and the longest stretch
    with more than ALLOWED."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.most = 0
        self.longest_excess = 0.0
        self.stop = threading.Event()

    def run(self):
        excess_since = None
        while not self.stop.is_set():
            count = sum(1 for pid in processes_of(self.root, "JobRunner") if running(pid))
            now = time.monotonic()
            self.most = max(self.most, count)
            if count > ALLOWED:
                excess_since = now if excess_since is None else excess_since
                self.longest_excess = max(self.longest_excess, now - excess_since)
            else:
                excess_since = None
            self.stop.wait(0.02)


def main():
    world = DemoWorld(sys.argv[1], sys.argv[2], "kf-scan-count-e2e.")
    with world:
        if world.up():
            delivered = os.path.join(world.root, "Delivered")
            before = files_below(delivered)
            counter = ProcessCounter(world.root)
            counter.start()
            for press in range(1, PRESSES + 1):
                check(world.tool("kfscanner", "load", DEVICE, "1").returncode == 0, f"press {press}: the feeder takes a sheet")
                check(world.tool("kfscanner", "press", DEVICE, "Scan").returncode == 0, f"press {press}: the press is made")
                if not wait_until(f"press {press} delivers its file", PROGRAM_WAIT,
                                  lambda: len(files_below(delivered) - before) >= press):
                    break
                wait_until(f"press {press}: its job ends", PROGRAM_WAIT, world.job_over, 0.02)
            # The last job's process ends too, leaving the ready one.
            wait_until("only the ready scan process is left", PROGRAM_WAIT,
                       lambda: sum(1 for pid in processes_of(world.root, "JobRunner") if running(pid)) <= 1)
            counter.stop.set()
            counter.join()
            print(f"scan processes: at most {counter.most} at once; more than {ALLOWED} for {counter.longest_excess:.2f} s "
                  f"at the longest", flush=True)
            check(len(files_below(delivered) - before) == PRESSES, f"{PRESSES} presses deliver {PRESSES} files")
            check(counter.longest_excess <= GRACE,
                  f"more than {ALLOWED} scan processes live for at most {GRACE} s at a stretch "
                  f"(seen {counter.longest_excess:.2f} s, at most {counter.most} at once)")
    world.finish("Scan processes of presses in a row: all checks passed")


if __name__ == "__main__":
    main()
