#!/usr/bin/env python3
"""Draws the button pages' pictures into data/pictures/Configure with the tray script's canvas (simple
shapes on a transparent background). Format pictures, 32 x 32: 219 image (BMP), 218 TIFF, 220 JPEG,
205 PDF and 279 PDF without a reader, 206 text and 276 text without OCR, 207 a text page in a PDF, 288
JPEG 2000, 289 GIF, 230 PNG. Configuration pictures, 16 x 16: 212 black-and-white, 211 greyscale, 500
colour, 210 the scanner's own interface, 213 lock, 214 open lock, 287 and 233 the two enhancement markers. Destination
pictures, 32 x 32: 290 no destination, 291 the still-image client. Run it from the source tree's top folder."""
import importlib.util
import os

spec = importlib.util.spec_from_file_location("tray_pictures", os.path.join("scripts", "make-tray-pictures.py"))
tray = importlib.util.module_from_spec(spec)
spec.loader.exec_module(tray)
Canvas = tray.Canvas

PAPER = (250, 250, 244)
EDGE = (90, 96, 110)
GREY = (170, 170, 175)


def page(band, faded=False):
    c = Canvas(32, 32)
    edge = GREY if faded else EDGE
    c.rect(6, 2, 26, 30, edge)
    c.rect(7, 3, 25, 29, PAPER)
    c.rect(20, 2, 26, 8, (255, 255, 255))  # the folded corner
    c.line(20, 2, 20, 8, edge)
    c.line(20, 8, 26, 8, edge)
    c.line(20, 2, 26, 8, edge)
    if band:
        c.rect(7, 23, 25, 29, GREY if faded else band)
    return c


def landscape(c, faded=False):
    c.disc(12, 10, 2, GREY if faded else (240, 190, 40))
    for x in range(9, 24):
        top = 19 - min(abs(x - 16), 6)
        c.rect(x, top, x + 1, 22, GREY if faded else (60, 150, 70))


def lines(c, colour, top=10, bottom=22):
    for y in range(top, bottom, 3):
        c.rect(9, y, 23, y + 1, colour)


def main():
    out = os.path.join("data", "pictures", "Configure")
    os.makedirs(out, exist_ok=True)
    pictures = {}

    for number, band in ((219, (40, 110, 200)), (289, (150, 70, 170)), (230, (20, 150, 150))):
        c = page(band)
        landscape(c)
        pictures[number] = c

    tiff = page((40, 60, 140))
    tiff.rect(3, 5, 5, 31, EDGE)   # the pages behind
    tiff.rect(3, 29, 23, 31, EDGE)
    landscape(tiff)
    pictures[218] = tiff

    for number, band in ((220, (230, 120, 30)), (288, (190, 80, 20))):
        c = page(band)
        landscape(c)
        if number == 288:
            c.rect(19, 12, 23, 16, (190, 80, 20))
            c.rect(15, 16, 19, 20, (190, 80, 20))
        pictures[number] = c

    pictures[205] = page((200, 30, 30))
    lines(pictures[205], (150, 150, 160))
    pictures[279] = page((200, 30, 30), faded=True)
    lines(pictures[279], (215, 215, 220))

    pictures[206] = page(None)
    lines(pictures[206], (30, 30, 40), 6, 28)
    pictures[276] = page(None, faded=True)
    lines(pictures[276], (210, 210, 215), 6, 28)

    pictures[207] = page((200, 30, 30))
    lines(pictures[207], (30, 30, 40))

    for number, picture in pictures.items():
        picture.save(os.path.join(out, "%d.png" % number))

    bw = Canvas(16, 16)
    bw.rect(1, 1, 15, 15, (20, 20, 20))
    bw.rect(2, 2, 14, 14, (250, 250, 250))
    bw.rect(2, 2, 8, 14, (20, 20, 20))
    bw.save(os.path.join(out, "212.png"))

    grey = Canvas(16, 16)
    grey.rect(1, 1, 15, 15, (20, 20, 20))
    for i, level in enumerate((60, 110, 160, 210)):
        grey.rect(2 + 3 * i, 2, 5 + 3 * i, 14, (level, level, level))
    grey.save(os.path.join(out, "211.png"))

    colour = Canvas(16, 16)
    colour.rect(1, 1, 15, 15, (20, 20, 20))
    for i, c in enumerate(((220, 40, 40), (40, 170, 60), (40, 80, 220), (240, 200, 40))):
        colour.rect(2 + 3 * i, 2, 5 + 3 * i, 14, c)
    colour.save(os.path.join(out, "500.png"))

    interface = Canvas(16, 16)
    tray.scanner(interface, 0, -4, 16, False)
    interface.rect(4, 10, 12, 15, (40, 60, 140))
    interface.rect(5, 11, 11, 13, (200, 215, 240))
    interface.save(os.path.join(out, "210.png"))

    lock = Canvas(16, 16)
    lock.rect(4, 2, 12, 9, (120, 100, 40))
    lock.rect(6, 4, 10, 9, (255, 255, 255))
    lock.rect(3, 7, 13, 15, (200, 160, 40))
    lock.rect(7, 9, 9, 13, (80, 60, 10))
    lock.save(os.path.join(out, "213.png"))

    open_lock = Canvas(16, 16)
    open_lock.rect(8, 0, 15, 7, (120, 100, 40))
    open_lock.rect(10, 2, 13, 7, (255, 255, 255))
    open_lock.rect(8, 5, 10, 7, (255, 255, 255))
    open_lock.rect(1, 7, 11, 15, (200, 160, 40))
    open_lock.rect(5, 9, 7, 13, (80, 60, 10))
    open_lock.save(os.path.join(out, "214.png"))

    for number, c in ((287, (230, 160, 20)), (233, (40, 120, 210))):
        marker = Canvas(16, 16)
        marker.disc(8, 8, 6, c)
        marker.disc(8, 8, 2, (250, 250, 240))
        marker.save(os.path.join(out, "%d.png" % number))

    none = Canvas(32, 32)
    none.disc(16, 16, 13, (200, 40, 40))
    none.disc(16, 16, 10, (250, 250, 244))
    none.line(9, 9, 23, 23, (200, 40, 40), 4)
    none.save(os.path.join(out, "290.png"))

    still = Canvas(32, 32)
    tray.scanner(still, 0, 4, 32, False)
    still.triangle(10, 0, 6, False, (40, 120, 210))
    still.save(os.path.join(out, "291.png"))


if __name__ == "__main__":
    main()
