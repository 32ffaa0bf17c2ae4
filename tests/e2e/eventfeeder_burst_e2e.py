#!/usr/bin/python3
"""Many EventFeeder calls at once in the demo's world (`scripts/demo --hold`): 5 and then 50 calls started
together, one image each, all exit 0 and each image lands in the folder link's folder exactly once; after
that a button press still delivers. The tray program serves calls that arrive while it waits for one of its
own; none of them may wedge it.

Usage: eventfeeder_burst_e2e.py SOURCE_DIR BUILD_DIR

Needs python3-pil (Debian's /usr/bin/python3).
"""
import collections
import hashlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(sys.argv[1], "tests", "e2e"))
from demo_world import PROGRAM_WAIT, DemoWorld, check, files_below, wait_until  # noqa: E402
from PIL import Image  # noqa: E402

DEVICE = "Keyfold Virtual Scanner"
# How long the calls of one burst may take together. The tray serves them one after another, each with a
# refresh of its defaults (about 8 s each at a load of 40 on 8 cores, so 50 calls took over 6 minutes); a
# wedged tray never answers.
BURST_WAIT = 1200


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def make_images(world, count, tag):
    folder = os.path.join(world.work, f"images-{tag}")
    os.makedirs(folder)
    paths = []
    for index in range(count):
        path = os.path.join(folder, f"{tag}-{index:02d}.tif")
        # A colour of its own per image, so that every delivered file names its source.
        Image.new("RGB", (48, 32), (index * 5 % 256, 255 - index * 3 % 256, (tag * 70 + index) % 256)).save(path, dpi=(150, 150))
        paths.append(path)
    return paths


def feed_at_once(world, count, tag):
    delivered = os.path.join(world.root, "Delivered")
    before = files_below(delivered)
    sources = make_images(world, count, tag)
    expected = collections.Counter(digest(path) for path in sources)
    check(len(expected) == count, f"the {count} images of the burst differ from each other")

    feeders = [subprocess.Popen([os.path.join(world.stage, "EventFeeder"), "-s", DEVICE, "-n", "Scan", "-i", path],
                                env=world.tool_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
               for path in sources]
    deadline = time.monotonic() + BURST_WAIT
    codes = []
    for feeder in feeders:
        try:
            codes.append(feeder.wait(max(0.1, deadline - time.monotonic())))
        except subprocess.TimeoutExpired:
            feeder.kill()
            feeder.wait()
            codes.append("hung")
    check(codes == [0] * count, f"all {count} EventFeeder calls at once exit 0 within {BURST_WAIT} s: {codes}")

    def new_files():
        return sorted(files_below(delivered) - before)

    wait_until(f"{count} new files in the folder link's folder", PROGRAM_WAIT, lambda: len(new_files()) >= count)
    wait_until("the burst's jobs end", PROGRAM_WAIT, world.job_over)
    arrived = collections.Counter(digest(path) for path in new_files())
    check(arrived == expected, f"each of the {count} images arrives exactly once: {len(new_files())} new files, "
                               f"{sum((expected - arrived).values())} missing, {sum((arrived - expected).values())} extra")


def press_delivers(world):
    delivered = os.path.join(world.root, "Delivered")
    before = files_below(delivered)
    check(world.tool("kfscanner", "load", DEVICE, "1").returncode == 0, "the feeder takes a sheet")
    check(world.tool("kfscanner", "press", DEVICE, "Scan").returncode == 0, "the press is made")
    wait_until("the press after the bursts delivers a file", PROGRAM_WAIT,
               lambda: len(files_below(delivered) - before) >= 1)
    wait_until("the press's job ends", PROGRAM_WAIT, world.job_over)


def main():
    world = DemoWorld(sys.argv[1], sys.argv[2], "kf-eventfeeder-burst-e2e.")
    with world:
        if world.up():
            feed_at_once(world, 5, 1)
            feed_at_once(world, 50, 2)
            press_delivers(world)
    world.finish("EventFeeder bursts end to end: all checks passed")


if __name__ == "__main__":
    main()
