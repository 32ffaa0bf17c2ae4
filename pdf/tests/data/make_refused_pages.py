#!/usr/bin/python3
"""Makes the page files the PDF writer refuses for their pixel layout (see README.md). Run once; the files
are kept. Each is 24 x 16 pixels at 300 dpi, so only its layout is wrong."""
import struct
from PIL import Image

SIZE = (24, 16)
DPI = (300, 300)

def gradient(mode, channel):
    image = Image.new(mode, SIZE)
    image.putdata([channel(x, y) for y in range(SIZE[1]) for x in range(SIZE[0])])
    return image

gradient('RGBA', lambda x, y: (x * 10, y * 15, 90, 200)).save('rgba.png', dpi=DPI)
gradient('I;16', lambda x, y: x * 2000 + y * 100).save('grey16.png', dpi=DPI)
gradient('RGBA', lambda x, y: (x * 10, y * 15, 90, 255)).save('bgra32.bmp', dpi=DPI)
gradient('CMYK', lambda x, y: (x * 10, y * 15, 40, 0)).save('cmyk.jpg', dpi=DPI, quality=90)

# A 4-bit BMP, which PIL does not write: headers, a 16-entry grey table, rows of 12 bytes bottom-up.
width, height = SIZE
stride = (width * 4 + 31) // 32 * 4
table = b''.join(bytes((g * 17, g * 17, g * 17, 0)) for g in range(16))
rows = b''.join(bytes(((x % 16) << 4 | ((x + 1) % 16)) for x in range(0, width, 2)).ljust(stride, b'\0')
                for _ in range(height))
ppm = round(300 / 0.0254)
info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 4, 0, len(rows), ppm, ppm, 16, 0)
offset = 14 + len(info) + len(table)
with open('indexed4.bmp', 'wb') as f:
    f.write(b'BM' + struct.pack('<IHHI', offset + len(rows), 0, 0, offset) + info + table + rows)
