#!/usr/bin/python3
"""A press on the virtual scanner files its pages into DeskLink: `scripts/demo --hold` brings up its world
(the demo itself delivers into a folder); this test then registers the DeskLink stand-in there, gives the
"Scan" button the desktop link as its destination, presses once more and checks that every page lands in
"Keyfold Docs" below the run's Documents folder under DeskLink's item names, with nothing left behind.

Usage: desklink_press_e2e.py SOURCE_DIR BUILD_DIR

Needs python3-pil (Debian's /usr/bin/python3).
"""
import datetime
import os
import re
import signal
import sys

sys.path.insert(0, os.path.join(sys.argv[1], "tests", "e2e"))
from demo_world import DemoWorld, check, processes_of, wait_until  # noqa: E402
from PIL import Image  # noqa: E402

DEVICE = "Keyfold Virtual Scanner"
SHEETS = 3
SCAN_EVENT = r"HKEY_CURRENT_USER\Software\Trevalon\Keyfold 4.0" + "\\" + DEVICE + r"\EventProfiles\Scan"
DESKLINK = "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}{95FF5FFB-9EAD-428B-9141-DBDD44D817B6}{Ridedi RarevEzov}"
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def item_names_of(day):
    """The names DeskLink's items get on that day, for the job's pages in order."""
    date = f"{MONTHS[day.month - 1]} {day.day:02d}, {day.year:04d}"
    return [f"Keyfold {date} ({n}).jpg" for n in range(1, SHEETS + 1)]


def press_into_desklink(world):
    registered = world.tool("DeskLinkStandIn", "-RegServer")
    if not check(registered.returncode == 0, f"the stand-in registers: {registered.stderr}"):
        return
    check(world.tool("kfreg", "set", SCAN_EVENT, "Link", "REG_SZ", DESKLINK).returncode == 0,
          "the button's destination is now the desktop link")

    target = os.path.join(world.root, "home", "Documents", "Keyfold Docs")

    def items():
        return sorted(os.listdir(target)) if os.path.isdir(target) else []

    day = datetime.date.today()
    check(world.tool("kfscanner", "load", DEVICE, str(SHEETS)).returncode == 0, "the feeder takes three sheets")
    check(world.tool("kfscanner", "press", DEVICE, "Scan").returncode == 0, "the press is made")
    wait_until("three items in Keyfold Docs", 120, lambda: len(items()) >= SHEETS)
    wait_until("the job's end", 60, world.job_over)

    # The clock may pass midnight between the press and the transfer.
    expected = [item_names_of(d) for d in (day, datetime.date.today())]
    check(items() in expected, f"the pages are DeskLink's items of the day, n from 1: {items()}")
    for name in items():
        picture = Image.open(os.path.join(target, name))
        check(picture.format == "JPEG", f"{name} is a JPEG ({picture.format})")
    leftovers = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(world.root, "tmp")) for f in files
                 if f.startswith("~KF") and f.lower().endswith(".jpg")]
    check(not leftovers, f"every page handed to DeskLink is gone from the scan process's folder: {leftovers}")

    journal = os.path.join(world.root, "home", ".local", "share", "RuriDidi", "DeskLink", "journal.txt")
    lines = open(journal, errors="replace").readlines() if os.path.exists(journal) else []
    imports = [line for line in lines if re.match(r"\d+ Import\(", line)]
    check(len(imports) == SHEETS and all(line.rstrip().endswith("= 0x00000000") for line in imports),
          f"DeskLink was asked to import each page once, and took it: {imports}")


def main():
    world = DemoWorld(sys.argv[1], sys.argv[2], "kf-desklink-e2e.")
    with world:
        if world.up():
            press_into_desklink(world)
        # DeskLink stays up after a transfer, as the outside program does; it is closed like that program.
        for pid in processes_of(world.root, "DeskLinkStandIn"):
            os.kill(pid, signal.SIGTERM)
        wait_until("DeskLink's stand-in ends on SIGTERM", 30, lambda: not processes_of(world.root, "DeskLinkStandIn"))
    for pid in processes_of(world.root, "DeskLinkStandIn"):
        os.kill(pid, signal.SIGKILL)
    world.finish("desktop link press end to end: all checks passed")


if __name__ == "__main__":
    main()
