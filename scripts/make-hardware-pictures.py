#!/usr/bin/env python3
"""Draws the hardware page's picture strip, data/pictures/Configure/202.png: 324 x 22 pixels, 24-bit colour
without alpha, eighteen 18 x 18 images side by side in the top 18 rows, white (the page's mask colour)
around the shapes. 0 the host, 1 a local scanner, 2 a workgroup scanner, 8 a capability line, 9 a lock;
the other places stay white. Run it from the source tree's top folder."""
import importlib.util
import os
import struct
import zlib

spec = importlib.util.spec_from_file_location("tray_pictures", os.path.join("scripts", "make-tray-pictures.py"))
tray = importlib.util.module_from_spec(spec)
spec.loader.exec_module(tray)


def save_rgb(canvas, path):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in canvas.rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    strip = tray.Canvas(18 * 18, 22)
    # 0: the host, a screen on a stand.
    strip.rect(2, 2, 16, 12, (60, 70, 90))
    strip.rect(3, 3, 15, 11, (120, 170, 220))
    strip.rect(8, 12, 10, 14, (60, 70, 90))
    strip.rect(4, 14, 14, 16, (60, 70, 90))
    # 1 and 2: a scanner, the second with the network mark.
    tray.scanner(strip, 18, 0, 18, False)
    tray.scanner(strip, 36, 0, 18, True)
    # 8: a capability line, a small page with a dot.
    ox = 8 * 18
    strip.rect(ox + 5, 3, ox + 13, 15, (90, 96, 110))
    strip.rect(ox + 6, 4, ox + 12, 14, (250, 250, 244))
    strip.disc(ox + 9, 9, 2, (40, 110, 200))
    # 9: a lock.
    ox = 9 * 18
    strip.rect(ox + 6, 3, ox + 12, 5, (120, 120, 130))
    strip.rect(ox + 5, 4, ox + 7, 9, (120, 120, 130))
    strip.rect(ox + 11, 4, ox + 13, 9, (120, 120, 130))
    strip.rect(ox + 4, 8, ox + 14, 16, (200, 150, 40))
    strip.rect(ox + 8, 11, ox + 10, 14, (80, 60, 20))
    save_rgb(strip, os.path.join("data", "pictures", "Configure", "202.png"))


if __name__ == "__main__":
    main()
