#!/usr/bin/python3
"""EventFeeder end to end: in the demo's world (`scripts/demo --hold`: the device service, the tray program
and the folder link, the demo's own press done), `EventFeeder -s <scanner> -n Scan -i a.tif b.tif` has the
tray program run the "Scan" button's destination on the two images, and both land in the folder link's
folder byte for byte.

Usage: eventfeeder_e2e.py SOURCE_DIR BUILD_DIR

Needs python3-pil (Debian's /usr/bin/python3).
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.join(sys.argv[1], "tests", "e2e"))
from demo_world import DemoWorld, check, wait_until  # noqa: E402
from PIL import Image  # noqa: E402

DEVICE = "Keyfold Virtual Scanner"


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def files_below(folder):
    return {os.path.join(d, f) for d, _, files in os.walk(folder) for f in files}


def feed_two_images(world):
    delivered = os.path.join(world.root, "Delivered")
    before = files_below(delivered)
    images = os.path.join(world.work, "images")
    os.makedirs(images)
    sources = []
    for name, colour in (("a.tif", (200, 30, 30)), ("b.tif", (30, 30, 200))):
        path = os.path.join(images, name)
        Image.new("RGB", (320, 240), colour).save(path, dpi=(150, 150))
        sources.append(path)
    digests = sorted(digest(path) for path in sources)

    fed = world.tool("EventFeeder", "-s", DEVICE, "-n", "Scan", "-i", *sources)
    if not check(fed.returncode == 0, f"EventFeeder delivers its event (exit {fed.returncode}): {fed.stdout}{fed.stderr}"):
        return

    def new_files():
        return sorted(files_below(delivered) - before)

    wait_until("two new files in the folder link's folder", 90, lambda: len(new_files()) >= 2)
    new = new_files()
    check(len(new) == 2, f"exactly the two images arrive: {new}")
    check(sorted(digest(path) for path in new) == digests, f"the two images arrive byte for byte: {new}")


def main():
    world = DemoWorld(sys.argv[1], sys.argv[2], "kf-eventfeeder-e2e.")
    with world:
        if world.up():
            feed_two_images(world)
    world.finish("EventFeeder end to end: all checks passed")


if __name__ == "__main__":
    main()
