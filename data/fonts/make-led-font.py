#!/usr/bin/python3
"""Makes the tray panel's LED font from a seven-segment font of Debian's fonts-dseg.

usage: make-led-font.py <DSEG font file> <output .ttf>

The SIL Open Font License of DSEG reserves the name "DSEG" for the original fonts, so the copy takes the
family name KeyfoldCustomFonts under which the panel asks for it. Every naming record (family, style,
full name, unique and PostScript names, the typographic and WWS names, the sample text) is replaced;
the copyright, the licence and the other records are kept as they are.
"""
import sys

from fontTools.ttLib import TTFont

FAMILY = "KeyfoldCustomFonts"
STYLE = "Regular"

# Naming record ids: 1 family, 2 style, 3 unique id, 4 full name, 6 PostScript name, 16/17 typographic
# family and style, 18 compatible full name (Macintosh), 19 sample text, 21/22 WWS family and style.
NEW_NAMES = {
    1: FAMILY,
    2: STYLE,
    3: FAMILY + "-" + STYLE,
    4: FAMILY,
    6: FAMILY + "-" + STYLE,
    16: FAMILY,
    17: STYLE,
    18: FAMILY,
    19: "12:34",
    21: FAMILY,
    22: STYLE,
}


def main(source, target):
    font = TTFont(source)
    table = font["name"]
    for record in table.names:
        if record.nameID in NEW_NAMES:
            record.string = NEW_NAMES[record.nameID]
    for name_id in (1, 2, 3, 4, 6):
        if table.getDebugName(name_id) != NEW_NAMES[name_id]:
            table.setName(NEW_NAMES[name_id], name_id, 3, 1, 0x409)
    font.save(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
