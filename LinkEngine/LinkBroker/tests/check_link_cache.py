#!/usr/bin/env python3
"""Reads a link cache with olefile and PIL, independently of our code, and compares it with a list of
expected links (a JSON file). Exits 1 and prints every difference."""
import io
import json
import struct
import sys

import olefile
from PIL import Image

RECORD = struct.Struct("<64s64s260sII")
ICON = 32


def text(field):
    return field.split(b"\0", 1)[0].decode("utf-8")


def main(cache, expected_path):
    expected = json.load(open(expected_path, encoding="utf-8"))
    problems = []
    ole = olefile.OleFileIO(cache)
    streams = sorted("/".join(entry) for entry in ole.listdir())
    if streams != ["ICONS", "LINKS"]:
        problems.append(f"streams {streams}")
    links = ole.openstream("LINKS").read()
    if len(links) != RECORD.size * len(expected):
        problems.append(f"LINKS is {len(links)} bytes for {len(expected)} links")
    for i, (want, raw) in enumerate(zip(expected, (links[o:o + RECORD.size] for o in range(0, len(links), RECORD.size)))):
        name, exts, lkid, flags, kind = RECORD.unpack(raw)
        got = {"name": text(name), "exts": text(exts), "lkid": text(lkid), "flags": flags, "type": kind}
        for key, value in got.items():
            if value != want[key]:
                problems.append(f"record {i} {key}: {value!r} instead of {want[key]!r}")
        for field, width in ((name, 64), (exts, 64), (lkid, 260)):
            used = len(field.split(b"\0", 1)[0])
            if field[used:] != b"\0" * (width - used):
                problems.append(f"record {i}: bytes after a text are not zero")
    icons = ole.openstream("ICONS").read()
    start = icons.find(b"\x89PNG")
    if expected and start < 0:
        problems.append("ICONS holds no PNG strip")
    elif expected:
        strip = Image.open(io.BytesIO(icons[start:])).convert("RGBA")
        if strip.size != (ICON * len(expected), ICON):
            problems.append(f"icon strip is {strip.size}")
        for i, want in enumerate(expected):
            colour = want["colour"]
            rgba = ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, 255)
            if strip.getpixel((i * ICON + 16, 16)) != rgba:
                problems.append(f"icon {i}: {strip.getpixel((i * ICON + 16, 16))} instead of {rgba}")
            if want["masked"] and strip.getpixel((i * ICON, 0))[3] != 0:
                problems.append(f"icon {i}: the mask pixel is not transparent")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
