#!/usr/bin/python3
"""The folder link's configuration page end to end: `scripts/demo --hold` brings up its world; the test
program then runs in that world's environment, chooses the week layout and a new folder on the "Scan"
button's "Storage Options" tab, presses the button and checks where the pages arrive.

Usage: storage_options_e2e.py SOURCE_DIR BUILD_DIR TEST_PROGRAM
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(sys.argv[1], "tests", "e2e"))
from demo_world import PROGRAM_WAIT, DemoWorld, check, wait_until  # noqa: E402


def main():
    program = sys.argv[3]
    world = DemoWorld(sys.argv[1], sys.argv[2], "kf-storage-options-e2e.")
    with world:
        if world.up():
            env = dict(world.tool_env)
            env["QT_QPA_PLATFORM"] = "offscreen"
            run = subprocess.run([program], env=env, timeout=300)
            check(run.returncode == 0, f"the page's layout and folder receive the press (exit {run.returncode})")
            wait_until("the job's end", PROGRAM_WAIT, world.job_over)
    world.finish("storage options end to end: all checks passed")


if __name__ == "__main__":
    main()
