#!/usr/bin/python3
"""Calibrated tone tables by their formula, written independently of the component.

Usage: tone_tables.py BITS INTENSITY CONTRAST HEXBYTES
HEXBYTES is the 160-byte calibration record as hex pairs separated by blanks (as "kfreg get" prints it).
Prints every entry of the red, green, blue and grey tables (M = 65536 for BITS 16, 256 for BITS 8), one
table per line, the entries separated by blanks.
"""
import struct
import sys

bits, intensity, contrast = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
record = bytes(int(h, 16) for h in sys.argv[4].split())
assert len(record) == 160
m, step = (65536, 500) if bits == 16 else (256, 4)
r = 0.3 + 0.001 * contrast + 0.00026 * contrast * contrast


def f(t):
    return 2.7113 * t - 3.2726 * t * t + 1.566 * t * t * t


for group in range(4):
    c = struct.unpack_from("<5d", record, 40 * group)
    row = []
    for i in range(m):
        u = 255 * f(i / m)
        v = min(max((c[0] + c[1] * u + c[2] * u * u + c[3] * u * u * u + c[4] * u * u * u * u) / 255, 0.0), 1.0)
        a = (1 - r) * m / 2 + r * m * v + (intensity - 50) * step
        row.append(m - 1 if a > m - 0.5 else 0 if a < 0 else int(a))
    print(" ".join(map(str, row)))
