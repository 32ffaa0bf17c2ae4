#!/usr/bin/env python3
"""Draws the image application link's pictures with the tray script's canvas: data/pictures/PictureLink/207.png
(32 x 32: a framed landscape, shown on the link's application page) and copies the page's tree strip (154),
which the text link's page shares. Run it from the source tree's top folder."""
import importlib.util
import os
import shutil

spec = importlib.util.spec_from_file_location("tray_pictures", os.path.join("scripts", "make-tray-pictures.py"))
tray = importlib.util.module_from_spec(spec)
spec.loader.exec_module(tray)

FRAME = (90, 90, 90)
SKY = (150, 200, 240)
SUN = (250, 210, 60)
HILL = (70, 150, 70)
FAR_HILL = (120, 180, 110)


def main():
    c = tray.Canvas(32, 32)
    c.rect(2, 5, 30, 27, FRAME)       # the frame
    c.rect(4, 7, 28, 25, SKY)
    c.disc(21, 12, 3, SUN)
    for x in range(4, 28):            # two hills, the far one first
        far = 17 + abs(x - 11) // 3
        near = 19 + abs(x - 22) // 2
        c.rect(x, min(far, 25), x + 1, 25, FAR_HILL)
        c.rect(x, min(near, 25), x + 1, 25, HILL)
    out = os.path.join("data", "pictures", "PictureLink")
    os.makedirs(out, exist_ok=True)
    c.save(os.path.join(out, "207.png"))
    shutil.copyfile(os.path.join("data", "pictures", "Documents", "154.png"), os.path.join(out, "154.png"))


if __name__ == "__main__":
    main()
