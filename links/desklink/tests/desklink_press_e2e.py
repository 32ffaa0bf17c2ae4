#!/usr/bin/python3
"""A press on the virtual scanner files its pages into DeskLink: `scripts/demo --hold` brings up its world
(the demo itself delivers into a folder); this test then registers the DeskLink stand-in there, gives the
"Scan" button the desktop link as its destination, presses once more and checks that every page lands in
"Keyfold Docs" below the run's Documents folder under DeskLink's item names, with nothing left behind.

Usage: desklink_press_e2e.py SOURCE_DIR BUILD_DIR

Every wait is bounded and names what it waited for. Needs python3-pil (Debian's /usr/bin/python3).
"""
import datetime
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image

DEVICE = "Keyfold Virtual Scanner"
SHEETS = 3
SCAN_EVENT = r"HKEY_CURRENT_USER\Software\Trevalon\Keyfold 4.0" + "\\" + DEVICE + r"\EventProfiles\Scan"
DESKLINK = "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}{95FF5FFB-9EAD-428B-9141-DBDD44D817B6}{Ridedi RarevEzov}"
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def wait_until(what, seconds, predicate, interval=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return check(predicate(), f"within {seconds} s: {what}")


def processes_of(root, program):
    """Pids of processes of the given program whose KEYFOLD_ROOT is root."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.path.basename(os.readlink(f"/proc/{entry}/exe"))
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if exe == program and ("KEYFOLD_ROOT=" + root).encode() in environ:
            pids.append(int(entry))
    return pids


def item_names_of(day):
    """The names DeskLink's items get on that day, for the job's pages in order."""
    date = f"{MONTHS[day.month - 1]} {day.day:02d}, {day.year:04d}"
    return [f"Keyfold {date} ({n}).jpg" for n in range(1, SHEETS + 1)]


def main():
    source_dir, build_dir = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kf-desklink-e2e.")
    root = os.path.join(work, "root")
    sentinel = os.path.join(work, "sentinel")
    os.makedirs(sentinel)

    env = dict(os.environ)
    # A bus of the demo's own, never the test bus: activation would reuse servers of another root there.
    for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "KEYFOLD_ROOT"):
        env.pop(name, None)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env[name] = sentinel
    env["KEYFOLD_DEMO_BUILD"] = build_dir
    env["KEYFOLD_DEMO_ROOT"] = root
    output_path = os.path.join(work, "demo.out")
    output = open(output_path, "w")
    demo = subprocess.Popen([os.path.join(source_dir, "scripts", "demo"), "--hold"], stdin=subprocess.PIPE,
                            stdout=output, stderr=subprocess.STDOUT, env=env, cwd=work, start_new_session=True)

    def demo_says(text):
        with open(output_path) as f:
            return text in f.read()

    def exercise():
        if not wait_until("the demo's report and hold", 600, lambda: demo_says("holding;") or demo.poll() is not None, 0.2):
            return
        if not check(demo.poll() is None, "the demo holds its world up after the report"):
            return
        world = {}
        for line in open(os.path.join(root, "demo.env")):
            name, _, value = line.strip()[len("export "):].partition("=")
            world[name] = shlex.split(value)[0] if value else ""
        stage = world["KEYFOLD_STAGE"]
        tool_env = dict(os.environ)
        tool_env.update(world)

        def tool(*args):
            return subprocess.run([os.path.join(stage, args[0]), *args[1:]], env=tool_env, capture_output=True,
                                  text=True, timeout=60)

        def job_over():
            return not processes_of(root, "JobRunner")

        wait_until("the demo's own job ends", 60, job_over)
        registered = tool("DeskLinkStandIn", "-RegServer")
        if not check(registered.returncode == 0, f"the stand-in registers: {registered.stderr}"):
            return
        check(tool("kfreg", "set", SCAN_EVENT, "Link", "REG_SZ", DESKLINK).returncode == 0,
              "the button's destination is now the desktop link")

        target = os.path.join(root, "home", "Documents", "Keyfold Docs")

        def items():
            return sorted(os.listdir(target)) if os.path.isdir(target) else []

        day = datetime.date.today()
        check(tool("kfscanner", "load", DEVICE, str(SHEETS)).returncode == 0, "the feeder takes three sheets")
        check(tool("kfscanner", "press", DEVICE, "Scan").returncode == 0, "the press is made")
        wait_until("three items in Keyfold Docs", 120, lambda: len(items()) >= SHEETS)
        wait_until("the job's end", 60, job_over)

        # The clock may pass midnight between the press and the transfer.
        expected = [item_names_of(d) for d in (day, datetime.date.today())]
        check(items() in expected, f"the pages are DeskLink's items of the day, n from 1: {items()}")
        for name in items():
            picture = Image.open(os.path.join(target, name))
            check(picture.format == "JPEG", f"{name} is a JPEG ({picture.format})")
        leftovers = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(root, "tmp")) for f in files
                     if f.startswith("~KF") and f.lower().endswith(".jpg")]
        check(not leftovers, f"every page handed to DeskLink is gone from the scan process's folder: {leftovers}")

        journal = os.path.join(root, "home", ".local", "share", "RuriDidi", "DeskLink", "journal.txt")
        imports = [line for line in open(journal, errors="replace")] if os.path.exists(journal) else []
        imports = [line for line in imports if re.match(r"\d+ Import\(", line)]
        check(len(imports) == SHEETS and all(line.rstrip().endswith("= 0x00000000") for line in imports),
              f"DeskLink was asked to import each page once, and took it: {imports}")

    try:
        exercise()
    finally:
        if demo.poll() is None:
            demo.stdin.close()
            try:
                demo.wait(60)
            except subprocess.TimeoutExpired:
                check(False, "the demo stops within 60 s once its standard input closes")
                # Its whole group: a build or a server it started must not outlive the test.
                os.killpg(demo.pid, signal.SIGKILL)
                demo.wait()
        else:
            demo.stdin.close()
        output.close()
    check(demo.returncode == 0, f"the demo exits 0 (exit {demo.returncode})")
    # DeskLink stays up after a transfer; the end of the demo's bus ends it.
    wait_until("DeskLink's stand-in ends with the demo's bus", 30, lambda: not processes_of(root, "DeskLinkStandIn"))
    for pid in processes_of(root, "DeskLinkStandIn"):
        os.kill(pid, 9)
    stray = [os.path.join(d, f) for d, dirs, files in os.walk(sentinel) for f in files + dirs]
    check(not stray, f"nothing was written to the user's folders: {stray}")

    if failures:
        print("---- demo output", flush=True)
        print(open(output_path).read(), flush=True)
        print(f"{len(failures)} check(s) failed; the run's files stay in {work}", flush=True)
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print("desktop link press end to end: all checks passed", flush=True)


if __name__ == "__main__":
    main()
