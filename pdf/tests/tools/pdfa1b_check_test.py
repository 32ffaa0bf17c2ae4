#!/usr/bin/python3
"""Makes one broken copy of a good PDF/A file per rule of pdfa1b_check.py and asserts that the check
refuses each copy for that rule, and accepts the good file.

    pdfa1b_check_test.py pdfa1b_check.py good.pdf
"""
import os
import subprocess
import sys
import tempfile
import zlib

import pikepdf


def same_length(old, new):
    assert len(old) == len(new), (old, new)
    return lambda raw: replace_once(raw, old, new)


def replace_once(raw, old, new):
    assert old in raw, f'fixture lacks {old!r}'
    return raw.replace(old, new, 1)


def with_pikepdf(change, **save_options):
    def edit(path_in, path_out):
        with pikepdf.open(path_in) as pdf:
            change(pdf)
            options = dict(compress_streams=False, fix_metadata_version=False)
            if 'encryption' not in save_options:
                options['stream_decode_level'] = pikepdf.StreamDecodeLevel.none
            pdf.save(path_out, **options, **save_options)
    return edit


def first_image(pdf):
    return next(o for o in pdf.objects if isinstance(o, pikepdf.Stream) and o.get('/Subtype') == '/Image')


def new_profile_version(pdf):
    profile = pdf.Root.OutputIntents[0].DestOutputProfile
    data = bytearray(profile.read_bytes())
    data[8] = 4
    profile.write(zlib.compress(bytes(data)), filter=pikepdf.Name.FlateDecode)


def add_smask(pdf):
    image = first_image(pdf)
    mask = pikepdf.Stream(pdf, b'\xff' * 4)
    mask.Type, mask.Subtype = pikepdf.Name.XObject, pikepdf.Name.Image
    mask.Width, mask.Height, mask.ColorSpace, mask.BitsPerComponent = 2, 2, pikepdf.Name.DeviceGray, 8
    image.SMask = mask


def add_group(pdf):
    pdf.pages[0].obj.Group = pikepdf.Dictionary(S=pikepdf.Name.Transparency, CS=pikepdf.Name.DeviceRGB)


def interpolate(pdf):
    first_image(pdf).Interpolate = True


def lzw(pdf):
    first_image(pdf).Filter = pikepdf.Name.LZWDecode


# rule, why, raw edit (bytes to bytes) or pikepdf edit (path to path)
CASES = [
    ('qpdf', 'a cross-reference offset one byte off', lambda raw: break_first_offset(raw)),
    ('header', 'a PDF 1.5 header', same_length(b'%PDF-1.4', b'%PDF-1.5')),
    ('header', 'the binary comment in ASCII', same_length(b'%\xb2\xb0\xdf\x99', b'%abcd')),
    ('id', 'no /ID in the trailer', same_length(b'/ID[<', b'/XD[<')),
    ('output-intent', 'an output intent for PDF/X', same_length(b'/GTS_PDFA1', b'/GTS_PDFX1')),
    ('profile', 'an ICC version 4 profile', with_pikepdf(new_profile_version)),
    # qpdf writes metadata streams uncompressed whatever it is asked, so the filter goes in by hand.
    ('metadata-stream', 'a filtered metadata stream', same_length(b'/Type/Metadata', b'/Filter/Crypt ')),
    ('encrypt', 'an encrypted file', with_pikepdf(lambda pdf: None,
                                                   encryption=pikepdf.Encryption(owner='o', user='', R=4))),
    ('filters', 'a JPEG 2000 image', same_length(b'/DCTDecode', b'/JPXDecode')),
    ('filters', 'an LZW stream', with_pikepdf(lzw)),
    ('transparency', 'a soft mask', with_pikepdf(add_smask)),
    ('transparency', 'a transparency group', with_pikepdf(add_group)),
    ('interpolate', 'an interpolated image', with_pikepdf(interpolate)),
    ('xmp-xml', 'an XMP packet that is not well-formed', same_length(b'</x:xmpmeta>', b'</x:xmpmetX>')),
    ('pdfaid', 'PDF/A part 2 claimed', same_length(b'<pdfaid:part>1<', b'<pdfaid:part>2<')),
    ('pdfaid', 'conformance A claimed', same_length(b'conformance>B<', b'conformance>A<')),
    ('info-xmp', 'an Info title that differs from dc:title', same_length(b'(MVQ Generated Doc - Title)', b'(MVQ Generated Doc - Xitle)')),
    ('info-xmp', 'a ModDate that differs from xmp:ModifyDate', lambda raw: break_mod_date(raw)),
    ('eol', 'an object that does not begin a line', same_length(b'endobj\r\n2 0 obj', b'endobj  2 0 obj')),
    ('eol', 'endstream right after the data', same_length(b'\r\nendstream', b'  endstream')),
    ('xref', 'a 19-byte cross-reference entry', same_length(b' 65535 f\r\n', b' 65535 f\n ')),
]


def break_first_offset(raw):
    start = raw.rindex(b'\nxref\r\n')
    entry = raw.index(b' 00000 n\r\n', start) - 10
    offset = int(raw[entry:entry + 10]) + 1
    return raw[:entry] + b'%010d' % offset + raw[entry + 10:]


def break_mod_date(raw):
    start = raw.index(b'/ModDate(D:') + len(b'/ModDate(D:')
    return raw[:start] + b'1999' + raw[start + 4:]


def main():
    check, good = sys.argv[1], sys.argv[2]
    python = '/usr/bin/python3'
    failures = []
    accepted = subprocess.run([python, check, good], capture_output=True, text=True)
    if accepted.returncode != 0:
        failures.append(f'the good file is refused:\n{accepted.stdout}')
    raw = open(good, 'rb').read()
    with tempfile.TemporaryDirectory() as folder:
        for number, (rule, why, edit) in enumerate(CASES):
            broken = os.path.join(folder, f'broken-{number}.pdf')
            if edit.__code__.co_argcount == 2:
                edit(good, broken)
            else:
                open(broken, 'wb').write(edit(raw))
            result = subprocess.run([python, check, broken], capture_output=True, text=True)
            if result.returncode != 1 or f'  {rule}: ' not in result.stdout:
                failures.append(f'{why}: expected a refusal under "{rule}", got {result.returncode}:\n{result.stdout}{result.stderr}')
    for failure in failures:
        print(failure)
    print(f'{len(CASES)} broken fixtures, {len(failures)} failures')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
