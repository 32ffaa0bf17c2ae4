#!/usr/bin/env python3
"""Draws the folder command's picture, data/pictures/FolderVerb/201.png (16 x 16: a folder with an arrow
coming into it, shown beside "Set as scan destination"), with the tray script's canvas. Run it from the
source tree's top folder."""
import importlib.util
import os

spec = importlib.util.spec_from_file_location("tray_pictures", os.path.join("scripts", "make-tray-pictures.py"))
tray = importlib.util.module_from_spec(spec)
spec.loader.exec_module(tray)

FOLDER = (232, 184, 72)
EDGE = (150, 110, 30)
ARROW = (40, 90, 200)


def main():
    c = tray.Canvas(16, 16)
    c.rect(1, 4, 7, 6, EDGE)        # the tab
    c.rect(1, 6, 15, 15, EDGE)      # the body's outline
    c.rect(2, 7, 14, 14, FOLDER)
    c.rect(7, 0, 10, 6, ARROW)      # the arrow's shaft, coming in from above
    c.triangle(4, 6, 4, False, ARROW)
    out = os.path.join("data", "pictures", "FolderVerb")
    os.makedirs(out, exist_ok=True)
    c.save(os.path.join(out, "201.png"))


if __name__ == "__main__":
    main()
