#!/usr/bin/env python3
"""Draws the tray panel's pictures into data/pictures/TrayWatch (simple shapes on a transparent
background): 204 the strip of small icons, 216 the busy overlays, 428 the blank button, 224 the button
frame drawn over a destination's icon, 239 the still-image client, 243 an application without an icon,
240/241 the default local and network scanner pictures, and the demo device's pictures beside its description. Run it from the source tree's top folder."""
import os
import struct
import zlib

WHITE = (255, 255, 255)


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.rows = [[WHITE] * width for _ in range(height)]

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.rows[y][x] = colour

    def disc(self, cx, cy, r, colour):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x < self.width and 0 <= y < self.height:
                    self.rows[y][x] = colour

    def line(self, x0, y0, x1, y1, colour, thick=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i // steps
            y = y0 + (y1 - y0) * i // steps
            self.rect(x - thick // 2, y - thick // 2, x - thick // 2 + thick, y - thick // 2 + thick, colour)

    def triangle(self, ox, oy, size, up, colour):
        for row in range(size):
            half = row if up else size - 1 - row
            self.rect(ox + size - half, oy + row, ox + size + half + 1, oy + row + 1, colour)

    def save(self, path):
        # White is the background: fully transparent, so the pictures sit on any list colour.
        raw = b"".join(b"\x00" + bytes(c for px in row for c in (px + ((0,) if px == WHITE else (255,)))) for row in self.rows)
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


def scanner(canvas, ox, oy, size, network):
    s = size / 36.0
    def p(v):
        return int(round(v * s))
    canvas.rect(ox + p(3), oy + p(14), ox + p(33), oy + p(28), (60, 70, 90))       # body
    canvas.rect(ox + p(5), oy + p(16), ox + p(31), oy + p(20), (170, 200, 230))    # glass
    canvas.rect(ox + p(3), oy + p(10), ox + p(33), oy + p(13), (110, 120, 140))    # lid
    canvas.rect(ox + p(24), oy + p(23), ox + p(30), oy + p(26), (90, 200, 90))     # lamp
    if network:
        canvas.disc(ox + p(29), oy + p(6), max(1, p(5)), (40, 150, 60))
        canvas.line(ox + p(29), oy + p(6), ox + p(29), oy + p(12), (40, 150, 60), max(1, p(2)))


def main():
    out = os.path.join("data", "pictures", "TrayWatch")
    os.makedirs(out, exist_ok=True)

    strip = Canvas(18 * 18, 18)
    def at(i):
        return 18 * i
    scanner(strip, at(1), 0, 18, False)
    scanner(strip, at(2), 0, 18, True)
    strip.triangle(at(3) + 2, 4, 7, True, (40, 60, 140))      # up
    strip.triangle(at(4) + 2, 5, 7, False, (40, 60, 140))     # down
    strip.triangle(at(5) + 2, 4, 7, True, (180, 180, 190))    # up, nowhere to go
    strip.triangle(at(6) + 2, 5, 7, False, (180, 180, 190))   # down, nowhere to go
    strip.line(at(7) + 4, 4, at(7) + 13, 13, (190, 40, 40), 2)  # close
    strip.line(at(7) + 13, 4, at(7) + 4, 13, (190, 40, 40), 2)
    for i, colour in ((14, (230, 160, 20)), (16, (120, 120, 120))):  # enhancement markers
        strip.disc(at(i) + 9, 9, 6, colour)
        strip.disc(at(i) + 9, 9, 2, (250, 250, 240))
    strip.save(os.path.join(out, "204.png"))

    overlays = Canvas(72, 36)
    overlays.disc(27, 27, 8, (200, 30, 30))                  # busy
    overlays.rect(22, 25, 33, 29, (250, 250, 250))
    overlays.disc(36 + 27, 27, 7, (240, 200, 30))            # attention
    overlays.rect(36 + 26, 22, 36 + 29, 29, (60, 40, 0))
    overlays.save(os.path.join(out, "216.png"))

    button = Canvas(42, 36)
    button.rect(4, 4, 38, 32, (120, 130, 150))
    button.rect(6, 6, 36, 30, (215, 220, 232))
    button.save(os.path.join(out, "428.png"))

    frame = Canvas(42, 36)
    frame.rect(0, 0, 42, 1, (90, 100, 120))
    frame.rect(0, 35, 42, 36, (90, 100, 120))
    frame.rect(0, 0, 1, 36, (90, 100, 120))
    frame.rect(41, 0, 42, 36, (90, 100, 120))
    frame.save(os.path.join(out, "224.png"))

    client = Canvas(32, 32)
    scanner(client, -2, 0, 36, False)
    client.line(20, 4, 28, 4, (40, 60, 140), 2)
    client.triangle(22, 1, 4, False, (40, 60, 140))
    client.save(os.path.join(out, "239.png"))

    application = Canvas(32, 32)
    application.rect(4, 4, 28, 28, (70, 80, 100))
    application.rect(6, 9, 26, 26, (235, 238, 245))
    application.rect(6, 5, 26, 8, (60, 120, 200))
    application.save(os.path.join(out, "243.png"))

    for number, network in ((240, False), (241, True)):
        picture = Canvas(36, 36)
        scanner(picture, 0, 0, 36, network)
        picture.save(os.path.join(out, "%d.png" % number))

    # The demo device's own pictures: a feeder scanner, with a tray on top.
    for name, network in (("KeyfoldVirtualScanner.png", False), ("KeyfoldVirtualScanner-network.png", True)):
        picture = Canvas(36, 36)
        picture.rect(6, 4, 30, 12, (200, 205, 215))
        picture.rect(4, 12, 32, 30, (30, 90, 160))
        picture.rect(8, 22, 28, 25, (240, 240, 240))
        if network:
            picture.disc(29, 6, 5, (40, 150, 60))
        picture.save(os.path.join("data", "VirtualScanners", name))


if __name__ == "__main__":
    main()
