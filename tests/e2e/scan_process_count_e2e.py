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
from demo_world import PROGRAM_WAIT, DemoWorld, check, files_below, process_ended, processes_of, wait_until  # noqa: E402

DEVICE = "Keyfold Virtual Scanner"
PRESSES = 10
# The running job's process and the ready one.
ALLOWED = 2
# How long a job's process may live on once the tray has let its job go, and so how long a third process may
# be seen at a stretch: its bus names, threads and libraries let go, with room for a loaded machine. A process
# that idles after its job (3 s) stays longer.
GRACE = 1.5


class ProcessCounter(threading.Thread):
    """Counts the world's live scan processes until stopped: the most seen at once, and the longest stretch
    with more than ALLOWED."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.most = 0
        self.longest_excess = 0.0
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.released = {}  # pid of a job's process: when the tray had let its job go
        self.gone = {}      # pid: when it was first seen ended

    def job_released(self, pids):
        now = time.monotonic()
        with self.lock:
            for pid in pids:
                self.released.setdefault(pid, now)

    def longest_linger(self):
        with self.lock:
            return max([self.gone.get(pid, time.monotonic()) - at for pid, at in self.released.items()], default=0.0)

    def run(self):
        excess_since = None
        while not self.stop.is_set():
            count = sum(1 for pid in processes_of(self.root, "JobRunner") if not process_ended(pid))
            now = time.monotonic()
            with self.lock:
                for pid in self.released:
                    if pid not in self.gone and process_ended(pid):
                        self.gone[pid] = now
            self.most = max(self.most, count)
            if count > ALLOWED:
                excess_since = now if excess_since is None else excess_since
                self.longest_excess = max(self.longest_excess, now - excess_since)
            else:
                excess_since = None
            self.stop.wait(0.02)


def logged_job_pids(root):
    """Pids of every scan process of root that logged a job's start, whether it still runs or not."""
    log = os.path.join(root, "home", ".local", "state", "keyfold4", "JobRunner.log")
    if not os.path.exists(log):
        return set()
    return {int(line.split("[", 1)[1].split(":", 1)[0]) for line in open(log, errors="replace")
            if "Scan: the job of" in line and "[" in line}


def finished_scan_threads(root):
    """The tray's scan threads that have ended: the tray has let the job's scan object and the device go."""
    log = os.path.join(root, "home", ".local", "state", "keyfold4", "TrayWatch.log")
    if not os.path.exists(log):
        return 0
    return sum(1 for line in open(log, errors="replace") if "CTrayHandler::ScanThread() FINISHED" in line)


def main():
    world = DemoWorld(sys.argv[1], sys.argv[2], "kf-scan-count-e2e.")
    with world:
        if world.up():
            delivered = os.path.join(world.root, "Delivered")
            before = files_below(delivered)
            demo_jobs = logged_job_pids(world.root)  # the demo's own press, before this test's
            counter = ProcessCounter(world.root)
            counter.start()
            for press in range(1, PRESSES + 1):
                finished = finished_scan_threads(world.root)
                check(world.tool("kfscanner", "load", DEVICE, "1").returncode == 0, f"press {press}: the feeder takes a sheet")
                check(world.tool("kfscanner", "press", DEVICE, "Scan").returncode == 0, f"press {press}: the press is made")
                if not wait_until(f"press {press} delivers its file", PROGRAM_WAIT,
                                  lambda: len(files_below(delivered) - before) >= press):
                    break
                # The next press comes as soon as the tray is done with this job (it lets the device go then);
                # the job's scan process may still be ending.
                if wait_until(f"press {press}: the tray ends its job", PROGRAM_WAIT,
                              lambda: finished_scan_threads(world.root) > finished, 0.02):
                    counter.job_released(logged_job_pids(world.root) - demo_jobs)
            # The last job's process ends too, leaving the ready one.
            wait_until("only the ready scan process is left", PROGRAM_WAIT,
                       lambda: sum(1 for pid in processes_of(world.root, "JobRunner") if not process_ended(pid)) <= 1)
            counter.stop.set()
            counter.join()
            linger = counter.longest_linger()
            print(f"scan processes: at most {counter.most} at once; more than {ALLOWED} for {counter.longest_excess:.2f} s "
                  f"at the longest; a job's process lived on {linger:.2f} s at the longest after its job", flush=True)
            check(len(counter.released) >= PRESSES, f"each press's job process was seen: {len(counter.released)}")
            check(linger <= GRACE, f"a job's process ends within {GRACE} s of its job's release (seen {linger:.2f} s)")
            check(len(files_below(delivered) - before) == PRESSES, f"{PRESSES} presses deliver {PRESSES} files")
            check(counter.longest_excess <= GRACE,
                  f"more than {ALLOWED} scan processes live for at most {GRACE} s at a stretch "
                  f"(seen {counter.longest_excess:.2f} s, at most {counter.most} at once)")
    world.finish("Scan processes of presses in a row: all checks passed")


if __name__ == "__main__":
    main()
