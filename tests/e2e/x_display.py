"""An X server of a test's own (Xvfb) and what a user does on it: find a program's window by its title, type
into it, press a key. Every key sent is released again, and the pointer is kept in a corner of the screen.

    with XDisplay() as display:
        env.update(display.env)          # DISPLAY and XAUTHORITY for the programs
        window = display.wait_window("Send Fax", 300)
        display.type_into(window, "0049 30 555-0142")
        display.key(window, "Return")

The server takes a display number no other server holds (-displayfd), and only clients that hold its cookie
(a file of the test's own) may connect: another account on the machine cannot type into the test's windows.
Every wait is bounded and names what it waited for.
"""
import os
import secrets
import shutil
import subprocess
import tempfile
import time

from demo_world import check

SCREEN = (1280, 1024)


class XDisplay:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="kf-x.")
        self.authority = os.path.join(self.folder, "Xauthority")
        self.server = None
        self.env = {}

    def __enter__(self):
        cookie = secrets.token_hex(16)
        # The server loads every cookie of its file, whatever display an entry names.
        subprocess.run(["xauth", "-q", "-f", self.authority, "add", ":0", ".", cookie], check=True, timeout=30,
                       capture_output=True)
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-auth", self.authority, "-nolisten", "tcp",
                                        "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24"], pass_fds=(write,),
                                       stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.folder, "Xvfb.err"), "w"))
        os.close(write)
        number = b""
        deadline = time.monotonic() + 60
        with os.fdopen(read, "rb") as answer:
            while time.monotonic() < deadline and not number.endswith(b"\n"):
                chunk = answer.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip().isdigit():
            self.__exit__()
            raise RuntimeError(f"Xvfb named no display within 60 s: {open(os.path.join(self.folder, 'Xvfb.err')).read()[-500:]}")
        display = ":" + number.decode().strip()
        subprocess.run(["xauth", "-q", "-f", self.authority, "add", display, ".", cookie], check=True, timeout=30,
                       capture_output=True)
        self.env = {"DISPLAY": display, "XAUTHORITY": self.authority}
        self.xdo("mousemove", SCREEN[0] - 1, SCREEN[1] - 1)
        return self

    def __exit__(self, *_):
        if self.server and self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(30)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def run(self, *args, timeout=30):
        """Runs an X client on this server; None when it does not answer within timeout seconds."""
        try:
            return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=timeout,
                                  env={**os.environ, **self.env})
        except subprocess.TimeoutExpired:
            print(f"  {args[0]} did not answer within {timeout} s: {' '.join(str(a) for a in args[1:])}", flush=True)
            return None

    def xdo(self, *args):
        return self.run("xdotool", *args)

    def windows(self, title):
        """The ids of the viewable windows whose title is exactly title."""
        found = self.xdo("search", "--onlyvisible", "--name", f"^{title}$")
        return found.stdout.split() if found and found.returncode == 0 else []

    def wait_window(self, title, seconds):
        """The newest viewable window of that title; None (a failed check) when none comes within seconds."""
        found = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = self.windows(title)
            if found:
                return found[-1]
            time.sleep(0.25)
        found = self.windows(title)
        return found[-1] if check(bool(found), f"within {seconds} s: the window \"{title}\" appears") else None

    def shown(self, window):
        state = self.run("xwininfo", "-id", window)
        return bool(state) and "IsViewable" in state.stdout

    def focus(self, window):
        # Without a window manager the keyboard follows the focus set here; the pointer stays in its corner.
        self.xdo("mousemove", SCREEN[0] - 1, SCREEN[1] - 1)
        self.xdo("windowfocus", "--sync", window)

    def type_into(self, window, text):
        """Types text into the window's focused control as a user's keyboard would."""
        self.focus(window)
        self.xdo("type", "--delay", "40", "--clearmodifiers", text)
        self.release()

    def key(self, window, *keys):
        self.focus(window)
        self.xdo("key", "--clearmodifiers", *keys)
        self.release(*keys)

    def release(self, *keys):
        """Releases the keys and modifiers a typing may have left down: a key whose press closes its window can
        stay down on the server (its release finds no window) and repeat into the next window."""
        self.xdo("keyup", *keys, "shift", "ctrl", "alt")
