#!/usr/bin/python3
"""The options page end to end: `scripts/demo --hold` brings up its world; the test program then runs in
that world's environment, names the "Scan" button's files on the options page and sets PDF/A at minimum
size on the "Email" button's PDF row, presses the buttons and checks the delivered files.

Usage: options_page_e2e.py SOURCE_DIR BUILD_DIR TEST_PROGRAM
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(sys.argv[1], "tests", "e2e"))
from demo_world import DemoWorld, check, wait_until  # noqa: E402


def main():
    program = sys.argv[3]
    world = DemoWorld(sys.argv[1], sys.argv[2], "kf-options-page-e2e.")
    with world:
        if world.up():
            env = dict(world.tool_env)
            env["QT_QPA_PLATFORM"] = "offscreen"
            run = subprocess.run([program], env=env, timeout=300)
            check(run.returncode == 0, f"the options reach the delivered files (exit {run.returncode})")
            wait_until("the job's end", 60, world.job_over)
    world.finish("options page end to end: all checks passed")


if __name__ == "__main__":
    main()
