#!/usr/bin/env python3
"""Reads BMP files with Pillow, independently of our code, and prints one line per file:
name, width, height, horizontal and vertical dots per inch (rounded), and the pixels from the top row
down as hex, one byte per pixel for 1- and 8-bit files (grey), three (red, green, blue) for 24-bit."""
import sys

from PIL import Image


def main(paths):
    for path in paths:
        with Image.open(path) as image:
            image.load()
            mode = "RGB" if image.mode == "RGB" else "L"
            dpi = image.info.get("dpi", (0, 0))
            pixels = image.convert(mode).tobytes().hex()
            name = path.rsplit("/", 1)[-1]
            print(f"{name} {image.width} {image.height} {round(dpi[0])} {round(dpi[1])} {pixels}")


if __name__ == "__main__":
    main(sys.argv[1:])
