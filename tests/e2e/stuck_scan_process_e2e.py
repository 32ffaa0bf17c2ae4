#!/usr/bin/python3
"""A stuck scan process in the demo's world (`scripts/demo --hold`): the tray program keeps one JobRunner ready
for the next press. When that process is stopped (SIGSTOP), a press still delivers through a fresh process
and the stopped one is ended; when the next ready process stops at its birth, before it offers its class, a
press delivers through a process of its own and the stopped one is ended once its start runs out of time;
when the job's own process stops while it scans, the tray ends it once it has not answered for its bound,
names the scan program in its status, and the next press delivers.

The scan class is pointed at a small wrapper of JobRunner that counts its starts and stops itself at the
start named in a file, so that "stopped at birth" happens at a known moment.

Usage: stuck_scan_process_e2e.py SOURCE_DIR BUILD_DIR
"""
import os
import signal
import stat
import sys

sys.path.insert(0, os.path.join(sys.argv[1], "tests", "e2e"))
from demo_world import PROGRAM_WAIT, DemoWorld, check, files_below, job_processes, process_ended, processes_of, wait_until  # noqa: E402

DEVICE = "Keyfold Virtual Scanner"
SCAN_CLASS = "{233C3F59-19AB-448F-982B-1D0FB43DFCFA}"
# The longest a start of the scan program may take before the tray gives it up (the activation's bound),
# with room for a loaded machine.
START_GIVEN_UP = 120


def install_wrapper(world):
    folder = os.path.join(world.work, "wrapper")
    os.makedirs(folder)
    wrapper = os.path.join(folder, "JobRunner")
    with open(wrapper, "w") as f:
        f.write(f"""#!/bin/sh
n=$(( $(cat '{folder}/starts' 2>/dev/null || echo 0) + 1 ))
echo "$n" > '{folder}/starts'
if [ "$(cat '{folder}/stop-at' 2>/dev/null)" = "$n" ]; then
    echo "$$" > '{folder}/stopped'
    kill -STOP "$$"
fi
exec '{os.path.join(world.stage, "JobRunner")}' "$@"
""")
    os.chmod(wrapper, stat.S_IRWXU)
    key = f"HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{SCAN_CLASS}\\LocalServer32"
    check(world.tool("kfreg", "set", key, "", "REG_SZ", wrapper).returncode == 0, "the scan class names the wrapper")
    return folder


def press_delivers(world, what):
    delivered = os.path.join(world.root, "Delivered")
    before = files_below(delivered)
    check(world.tool("kfscanner", "load", DEVICE, "1").returncode == 0, f"{what}: the feeder takes a sheet")
    check(world.tool("kfscanner", "press", DEVICE, "Scan").returncode == 0, f"{what}: the press is made")
    wait_until(f"{what}: the press delivers a file", PROGRAM_WAIT, lambda: len(files_below(delivered) - before) >= 1)
    wait_until(f"{what}: the press's job ends", PROGRAM_WAIT, world.job_over)


def stopped_ready_process(world, wrapper):
    ready = [pid for pid in processes_of(world.root, "JobRunner") if pid not in job_processes(world.root)]
    if not check(len(ready) == 1, f"one scan process is kept ready: {ready}"):
        return
    pid = ready[0]
    # The press's own start (the first through the wrapper) runs; the one kept ready after the job stops.
    with open(os.path.join(wrapper, "stop-at"), "w") as f:
        f.write("2")
    os.kill(pid, signal.SIGSTOP)
    press_delivers(world, "a stopped ready process")
    wait_until("the stopped ready process is ended", START_GIVEN_UP, lambda: process_ended(pid))


def stopped_at_birth(world, wrapper):
    marker = os.path.join(wrapper, "stopped")
    if not wait_until("the next ready process stops at its birth", PROGRAM_WAIT, lambda: os.path.exists(marker)):
        return
    pid = int(open(marker).read())
    check(not process_ended(pid), "the process stopped at birth is there when the press comes")
    press_delivers(world, "a ready process stopped at birth")
    wait_until("the process stopped at birth is ended", START_GIVEN_UP, lambda: process_ended(pid))


def tray_log(world):
    log = os.path.join(world.root, "home", ".local", "state", "keyfold4", "TrayWatch.log")
    return open(log, errors="replace").read() if os.path.exists(log) else ""


def stopped_mid_job(world):
    check(world.tool("kfscanner", "load", DEVICE, "10").returncode == 0, "mid-job: the feeder takes ten sheets")
    check(world.tool("kfscanner", "press", DEVICE, "Scan").returncode == 0, "mid-job: the press is made")
    if not wait_until("mid-job: the job's scan process has started the job", PROGRAM_WAIT,
                      lambda: job_processes(world.root), 0.02):
        return
    pid = job_processes(world.root)[0]
    os.kill(pid, signal.SIGSTOP)
    wait_until("mid-job: the stopped scan process is ended", START_GIVEN_UP, lambda: process_ended(pid))
    wait_until("mid-job: the tray's status names the scan program that stopped answering", PROGRAM_WAIT,
               lambda: "The scan program (JobRunner) stopped answering" in tray_log(world))
    wait_until("mid-job: the job ends", PROGRAM_WAIT, world.job_over)
    press_delivers(world, "a press after a scan process stopped mid-job")


def main():
    world = DemoWorld(sys.argv[1], sys.argv[2], "kf-stuck-scan-e2e.")
    with world:
        if world.up():
            wrapper = install_wrapper(world)
            stopped_ready_process(world, wrapper)
            stopped_at_birth(world, wrapper)
            stopped_mid_job(world)
    world.finish("Stuck scan processes end to end: all checks passed")


if __name__ == "__main__":
    main()
