#!/usr/bin/python3
"""The README's main command end to end: `scripts/demo --hold` presses the virtual scanner's "Scan" button
and the folder link delivers its pages; while the demo holds its world up, this test checks what arrived,
presses twice more (once more into the folder, once into a folder that cannot be made) and then lets the
demo stop.

Usage: demo_e2e.py SOURCE_DIR BUILD_DIR

Every wait is bounded and names what it waited for. Needs python3-pil (Debian's /usr/bin/python3).
"""
import ctypes
import ctypes.util
import hashlib
import math
import os
import select
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image, ImageChops

from demo_world import PROGRAM_WAIT, check, failures, job_processes, processes_of, wait_until

DEVICE = "Keyfold Virtual Scanner"
SHEETS = 3
A4_300_DPI = (2480, 3507)
# A page as scanned against its JPEG at quality 75 gives about 48 dB; another sheet's page about 17 dB.
PSNR_FLOOR_DB = 40.0
STORAGE_KEY = r"HKEY_CURRENT_USER\Software\Trevalon\Keyfold 4.0\LinkBroker 4.0\Storage\Storage"

# ---- inotify: every event on the delivery folder, in order -------------------------------------------
IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x2, 0x8, 0x40, 0x80, 0x100, 0x200


class FolderWatch:
    def __init__(self, folder):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        mask = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + folder)
        self.events = []  # (mask, name)
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self.stopping:
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if not ready:
                continue
            data = os.read(self.fd, 65536)
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                with self.lock:
                    self.events.append((mask, name))
                at += 16 + length

    def stop(self):
        self.stopping = True
        self.thread.join(5)
        os.close(self.fd)

    def snapshot(self):
        with self.lock:
            return list(self.events)


def check_atomic_arrivals(events, names):
    """Each final name appears once (created complete or renamed into place) and is never written after."""
    for name in names:
        mine = [mask for mask, n in events if n == name]
        appearances = [m for m in mine if m & (IN_CREATE | IN_MOVED_TO)]
        check(len(appearances) == 1, f"{name} appears once in the folder (events {[hex(m) for m in mine]})")
        if appearances:
            after = mine[mine.index(appearances[0]) + 1:]
            check(not any(m & (IN_MODIFY | IN_CLOSE_WRITE) for m in after), f"{name} is never written after it appeared")


# ---- the demo's world ---------------------------------------------------------------------------------
def psnr(expected_file, delivered_file):
    a = Image.open(expected_file).convert("RGB")
    b = Image.open(delivered_file).convert("RGB")
    if a.size != b.size:
        return 0.0
    histogram = ImageChops.difference(a, b).histogram()
    squared = sum(count * (i % 256) ** 2 for i, count in enumerate(histogram))
    mse = squared / (a.size[0] * a.size[1] * 3)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def utf16_text(path):
    data = open(path, "rb").read()
    return data.decode("utf-16") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode("utf-8", "replace")


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def main():
    source_dir, build_dir = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kf-demo-e2e.")
    root = os.path.join(work, "root")
    sentinel = os.path.join(work, "sentinel")
    os.makedirs(sentinel)
    folder = os.path.join(root, "Delivered", "JPG Documents")
    os.makedirs(folder)  # watched from before the first press
    watch = FolderWatch(folder)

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
                            stdout=output, stderr=subprocess.STDOUT, env=env, cwd=work)

    def demo_says(text):
        with open(output_path) as f:
            return text in f.read()

    try:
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

        def jpegs():
            return sorted(n for n in os.listdir(folder) if n.endswith(".jpg"))

        link_logs = os.path.join(root, "home", ".local", "share", "Trevalon", "Keyfold 4", "Logs", "Transfer to Storage")

        def logs():
            return sorted(n for n in os.listdir(link_logs) if n.endswith(".log")) if os.path.isdir(link_logs) else []

        def job_over():
            return not job_processes(root)

        # ---- one press, three sheets -----------------------------------------------------------------
        first = jpegs()
        check(len(first) == SHEETS, f"three files in JPG Documents after one press: {first}")
        check(sorted(os.listdir(folder)) == first, f"nothing but the JPEGs in the folder: {os.listdir(folder)}")
        for index, name in enumerate(first, start=1):
            path = os.path.join(folder, name)
            picture = Image.open(path)
            check(picture.format == "JPEG" and picture.mode == "RGB", f"{name} is a 24-bit JPEG ({picture.format} {picture.mode})")
            check(picture.size == A4_300_DPI, f"{name} is A4 at 300 dpi in pixels: {picture.size}")
            check(tuple(round(v) for v in picture.info.get("dpi", (0, 0))) == (300, 300), f"{name} says 300 dpi: {picture.info.get('dpi')}")
            expected = os.path.join(work, f"sheet{index}.ppm")
            rendered = tool("kfscanner", "render", DEVICE, str(index), expected)
            if check(rendered.returncode == 0, f"the scanner draws sheet {index} again: {rendered.stderr}"):
                value = psnr(expected, path)
                print(f"{name}: PSNR {value:.1f} dB against sheet {index} as scanned", flush=True)
                check(value >= PSNR_FLOOR_DB, f"{name} matches sheet {index} as scanned ({value:.1f} dB < {PSNR_FLOOR_DB})")

        # ---- job logs ----------------------------------------------------------------------------------
        first_logs = logs()
        check(len(first_logs) == SHEETS, f"one link log per document: {first_logs}")
        for log in first_logs:
            lines = [line for line in utf16_text(os.path.join(link_logs, log)).splitlines() if line.strip()]
            check(lines and lines[-1].startswith("True,1,"), f"{log} ends True,1,…: {lines[-1:]}")

        # ---- clean-up ----------------------------------------------------------------------------------
        wait_until("the scan process ends with its job", PROGRAM_WAIT, job_over)
        leftovers = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(root, "tmp")) for f in files
                     if f.startswith("~KF")]
        check(not leftovers, f"no page or output file stays in the scan process's temporary folder: {leftovers}")
        wait_until("the link broker ends when idle", PROGRAM_WAIT, lambda: not processes_of(root, "LinkBroker"))

        # ---- second press ------------------------------------------------------------------------------
        before = {name: digest(os.path.join(folder, name)) for name in first}
        check(tool("kfscanner", "load", DEVICE, str(SHEETS)).returncode == 0, "the feeder takes three more sheets")
        check(tool("kfscanner", "press", DEVICE, "Scan").returncode == 0, "the second press is made")
        wait_until("six files after the second press", PROGRAM_WAIT, lambda: len(jpegs()) >= 2 * SHEETS)
        wait_until("the second job's end", PROGRAM_WAIT, job_over)
        second = [n for n in jpegs() if n not in first]
        check(len(second) == SHEETS, f"three new files with new names: {second}")
        check(all(digest(os.path.join(folder, n)) == d for n, d in before.items()), "the first three stay byte-identical")
        check_atomic_arrivals(watch.snapshot(), jpegs())
        check(sorted(os.listdir(folder)) == jpegs(), f"no companion stays in the folder: {os.listdir(folder)}")

        # ---- failed delivery ---------------------------------------------------------------------------
        not_a_folder = os.path.join(root, "not-a-folder")
        open(not_a_folder, "w").close()
        check(tool("kfreg", "set", STORAGE_KEY, "kfStorage_Location", "REG_SZ", not_a_folder).returncode == 0,
              "the folder link's location now names a regular file")
        delivered_before = jpegs()
        logs_before = set(logs())
        check(tool("kfscanner", "load", DEVICE, str(SHEETS)).returncode == 0, "the feeder takes three more sheets")
        check(tool("kfscanner", "press", DEVICE, "Scan").returncode == 0, "the third press is made")
        tray_log = os.path.join(root, "home", ".local", "state", "keyfold4", "TrayWatch.log")
        wait_until("the tray shows \"Invoke Link Failed ...\"", PROGRAM_WAIT,
                   lambda: os.path.exists(tray_log) and "Invoke Link Failed ..." in open(tray_log, errors="replace").read())
        wait_until("the third job's end", PROGRAM_WAIT, job_over)
        new_logs = [log for log in logs() if log not in logs_before]
        check(len(new_logs) >= 1, f"the failed transfers are logged: {new_logs}")
        for log in new_logs:
            text = utf16_text(os.path.join(link_logs, log))
            check("Could not create" in text, f"{log} says the folder could not be created")
            check(any(line.startswith("False") for line in text.splitlines()), f"{log} ends in False")
        # The JPEGs are kept in the user's Not Delivered folder, and the tray's line names each.
        kept_root = os.path.join(root, "home", "Documents", "My Keyfold Archive", "Not Delivered")
        kept = sorted(os.path.join(folder, name) for folder, _, names in os.walk(kept_root) for name in names)
        check(len(kept) == SHEETS, f"the three JPEGs are kept in {kept_root}: {kept}")
        shown = open(tray_log, errors="replace").read()
        check(all(path in shown and Image.open(path).format == "JPEG" for path in kept),
              f"the kept JPEGs are where the tray says: {kept}")
        check(jpegs() == delivered_before, "the delivery folder got nothing from the failed press")
        check(os.path.isfile(not_a_folder) and os.path.getsize(not_a_folder) == 0, "the regular file is left alone")
    finally:
        if demo.poll() is None:
            demo.stdin.close()
            try:
                demo.wait(60)
            except subprocess.TimeoutExpired:
                check(False, "the demo stops within 60 s once its standard input closes")
                demo.kill()
                demo.wait()
        else:
            demo.stdin.close()
        watch.stop()
        output.close()
    check(demo.returncode == 0, f"the demo exits 0 (exit {demo.returncode})")
    def survivors():
        return {p: processes_of(root, p) for p in ("DeviceService", "TrayWatch", "JobRunner", "LinkBroker")}
    # The scan process the tray kept ready ends within its idle time once the tray has let it go.
    if not wait_until("nothing of the demo's world outlives it", 10, lambda: not any(survivors().values())):
        print(f"still running: {survivors()}", flush=True)
    stray = [os.path.join(d, f) for d, dirs, files in os.walk(sentinel) for f in files + dirs]
    check(not stray, f"nothing was written to the user's folders: {stray}")

    if failures:
        print("---- demo output", flush=True)
        print(open(output_path).read(), flush=True)
        print(f"{len(failures)} check(s) failed; the run's files stay in {work}", flush=True)
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print("demo end to end: all checks passed", flush=True)


if __name__ == "__main__":
    main()
    # An early return inside main leaves out its own report: the checks that failed still fail the run.
    if failures:
        sys.exit(1)
