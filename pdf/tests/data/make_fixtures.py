#!/usr/bin/python3
"""Makes the coded page images of the PDF writer's tests (see README.md). Run once; the files are kept."""
import io
from PIL import Image, ImageDraw, TiffImagePlugin  # noqa: F401

def bitonal_strip(index):
    # Bits as CCITT codes them: 0 is white. PIL writes mode '1' as min-is-black, so the paper is 0 here.
    strip = Image.new('1', (32, 8), 0)
    draw = ImageDraw.Draw(strip)
    draw.rectangle([2 + 8 * index, 1, 9 + 8 * index, 6], fill=1)   # a black block that moves right strip by strip
    return strip

def g4_bytes(image):
    buffer = io.BytesIO()
    image.save(buffer, format='TIFF', compression='group4')
    tiff = Image.open(io.BytesIO(buffer.getvalue()))
    offsets, counts = tiff.tag_v2[273], tiff.tag_v2[279]
    assert len(offsets) == 1, 'one strip per image'
    return buffer.getvalue()[offsets[0]:offsets[0] + counts[0]]

for i in range(3):
    with open(f'strip{i}.g4', 'wb') as f:
        f.write(g4_bytes(bitonal_strip(i)))

colour = Image.new('RGB', (16, 12))
colour.putdata([(x * 16, y * 20, 128) for y in range(12) for x in range(16)])
colour.save('page.jp2', format='JPEG2000', irreversible=False)
colour.save('page.jpg', format='JPEG', quality=90)
