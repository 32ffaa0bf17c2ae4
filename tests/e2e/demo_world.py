"""The demo's world for end-to-end tests that act on it from outside: `scripts/demo --hold` in a private root
with a bus of its own, the run's environment for the staged tools, bounded waits and the checks' record.

    world = DemoWorld(source_dir, build_dir, "kf-mytest.")
    with world:
        if world.up():
            world.tool("kfscanner", "press", DEVICE, "Scan")
            ...
    world.finish()   # exits 1 naming every failed check, or removes the run's files

Every wait is bounded and names what it waited for.
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


# The bound of a wait on the programs' work. A wait ends as soon as its condition holds, so the bound only
# decides when a run counts as stuck: far above the slowest run seen on a loaded machine (over a minute from a
# press to the job's end at a load of 25 on 8 cores).
PROGRAM_WAIT = 300


def wait_until(what, seconds, predicate, interval=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return check(predicate(), f"within {seconds} s: {what}")


def files_below(folder):
    """Paths of every file below folder (none when it does not exist)."""
    return {os.path.join(d, f) for d, _, files in os.walk(folder) for f in files} if os.path.isdir(folder) else set()


def process_ended(pid):
    """Whether pid has ended: gone, or a zombie its parent has not reaped yet."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def job_processes(root):
    """Pids of the scan processes of root that run or ran a job: those that logged a job's start. The tray
    keeps one more scan process ready for the next press, which has logged none."""
    log = os.path.join(root, "home", ".local", "state", "keyfold4", "JobRunner.log")
    started = set()
    if os.path.exists(log):
        for line in open(log, errors="replace"):
            if "Scan: the job of" in line and "[" in line:
                started.add(line.split("[", 1)[1].split(":", 1)[0])
    return [pid for pid in processes_of(root, "JobRunner") if str(pid) in started]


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


class DemoWorld:
    def __init__(self, source_dir, build_dir, prefix, extra_env=None):
        """extra_env: variables the world's programs get on top of this process's environment."""
        self.extra_env = dict(extra_env or {})
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.root = os.path.join(self.work, "root")
        self.sentinel = os.path.join(self.work, "sentinel")
        os.makedirs(self.sentinel)
        self.source_dir, self.build_dir = source_dir, build_dir
        self.output_path = os.path.join(self.work, "demo.out")
        self.demo = None
        self.tool_env = None
        self.stage = None

    def __enter__(self):
        env = dict(os.environ)
        # A bus of the demo's own, never the test bus: activation would reuse servers of another root there.
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "KEYFOLD_ROOT"):
            env.pop(name, None)
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            env[name] = self.sentinel
        env["KEYFOLD_DEMO_BUILD"] = self.build_dir
        # Several worlds run at once on one build, which ctest has built: none of them builds.
        env["KEYFOLD_DEMO_PREBUILT"] = "1"
        env["KEYFOLD_DEMO_ROOT"] = self.root
        env.update(self.extra_env)
        self.output = open(self.output_path, "w")
        self.demo = subprocess.Popen([os.path.join(self.source_dir, "scripts", "demo"), "--hold"], stdin=subprocess.PIPE,
                                     stdout=self.output, stderr=subprocess.STDOUT, env=env, cwd=self.work,
                                     start_new_session=True)
        return self

    def up(self):
        """Waits for the demo's hold (its own press is done then) and reads the run's environment."""
        def holding():
            with open(self.output_path) as f:
                return "holding;" in f.read() or self.demo.poll() is not None
        if not wait_until("the demo's report and hold", 600, holding, 0.2):
            return False
        if not check(self.demo.poll() is None, "the demo holds its world up after the report"):
            return False
        world = {}
        for line in open(os.path.join(self.root, "demo.env")):
            name, _, value = line.strip()[len("export "):].partition("=")
            world[name] = shlex.split(value)[0] if value else ""
        self.stage = world["KEYFOLD_STAGE"]
        self.tool_env = dict(os.environ)
        self.tool_env.update(world)
        return wait_until("the demo's own job ends", PROGRAM_WAIT, self.job_over)

    def tool(self, *args):
        """Runs a staged program in the run's environment."""
        return subprocess.run([os.path.join(self.stage, args[0]), *args[1:]], env=self.tool_env, capture_output=True,
                              text=True, timeout=60)

    def job_over(self):
        return not job_processes(self.root)

    def __exit__(self, *_):
        if self.demo.poll() is None:
            self.demo.stdin.close()
            try:
                self.demo.wait(60)
            except subprocess.TimeoutExpired:
                check(False, "the demo stops within 60 s once its standard input closes")
                # Its whole group: a build or a server it started must not outlive the test.
                os.killpg(self.demo.pid, signal.SIGKILL)
                self.demo.wait()
        else:
            self.demo.stdin.close()
        self.output.close()
        check(self.demo.returncode == 0, f"the demo exits 0 (exit {self.demo.returncode})")
        return False

    def finish(self, passed_text):
        """Checks that nothing reached the user's folders, then reports and exits."""
        stray = [os.path.join(d, f) for d, dirs, files in os.walk(self.sentinel) for f in files + dirs]
        check(not stray, f"nothing was written to the user's folders: {stray}")
        if failures:
            print("---- demo output", flush=True)
            print(open(self.output_path).read(), flush=True)
            print(f"{len(failures)} check(s) failed; the run's files stay in {self.work}", flush=True)
            sys.exit(1)
        shutil.rmtree(self.work, ignore_errors=True)
        print(passed_text, flush=True)
        sys.exit(0)
