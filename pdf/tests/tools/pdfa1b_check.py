#!/usr/bin/python3
"""PDF/A-1b checks of the PDF writer's output.

This is NOT a PDF/A validator: Debian has none (no veraPDF). It checks the rules that our writer can break
and that readers and archives rely on. Run with Debian's python3 (python3-pikepdf, python3-lxml) and the
tools qpdf, pdfinfo (poppler-utils) and xmllint (libxml2-utils) on PATH.

    pdfa1b_check.py file.pdf        exit 0: every rule holds; 1: one or more rules broken (each named)
"""
import datetime
import re
import subprocess
import sys
import tempfile

import pikepdf
from lxml import etree

NS = {
    'rdf': 'http://www.w3.org/1999/02/22-rdf-syntax-ns#',
    'dc': 'http://purl.org/dc/elements/1.1/',
    'xmp': 'http://ns.adobe.com/xap/1.0/',
    'pdf': 'http://ns.adobe.com/pdf/1.3/',
    'pdfaid': 'http://www.aiim.org/pdfa/ns/id/',
}


class Report:
    def __init__(self):
        self.failures = []

    def check(self, rule, ok, detail):
        if not ok:
            self.failures.append(f'{rule}: {detail}')


def run(arguments):
    return subprocess.run(arguments, capture_output=True)


def check_qpdf(report, path, raw):
    result = run(['qpdf', '--check', path])
    report.check('qpdf', result.returncode == 0,
                 'qpdf --check is not clean: ' + (result.stdout + result.stderr).decode(errors='replace').strip())


def check_header(report, raw):
    report.check('header', raw.startswith(b'%PDF-1.4') and raw[8:9] in (b'\n', b'\r'), 'the header is not %PDF-1.4')
    second = raw[8:32].lstrip(b'\r\n')
    report.check('header', second[:1] == b'%' and len(second) >= 5 and all(b > 127 for b in second[1:5]),
                 'no comment of four bytes above 127 after the header')


def check_layout(report, raw):
    # Object headers and "endobj" stand on lines of their own; "stream" ends with CR LF or LF; "endstream"
    # follows an end of line.
    for match in re.finditer(rb'(\d+) (\d+) obj', raw):
        before = raw[match.start() - 1:match.start()]
        if match.start() > 0 and before not in (b'\n', b'\r'):
            report.check('eol', False, f'object {match.group(1).decode()} does not begin a line')
    for match in re.finditer(rb'endobj', raw):
        if raw[match.start() - 1:match.start()] not in (b'\n', b'\r'):
            report.check('eol', False, f'endobj at {match.start()} does not begin a line')
    for match in re.finditer(rb'>>\s*stream(\r\n|\n|\r|.)', raw, re.S):
        report.check('eol', match.group(1) in (b'\r\n', b'\n'), f'stream keyword at {match.start()} not followed by CR LF or LF')
    for match in re.finditer(rb'endstream', raw):
        report.check('eol', raw[match.start() - 1:match.start()] in (b'\n', b'\r'),
                     f'endstream at {match.start()} does not follow an end of line')


def check_xref(report, raw):
    start = raw.rfind(b'startxref')
    offset = int(raw[start + 9:].split()[0]) if start >= 0 else -1
    if offset < 0 or raw[offset:offset + 4] != b'xref':
        report.check('xref', False, 'startxref does not point at a cross-reference section')
        return
    position = offset + 4
    while raw[position:position + 1] in (b'\r', b'\n'):
        position += 1
    while not raw.startswith(b'trailer', position):
        line_end = raw.index(b'\n', position)
        first, count = raw[position:line_end].split()[:2]
        position = line_end + 1
        for _ in range(int(count)):
            entry = raw[position:position + 20]
            ok = re.fullmatch(rb'\d{10} \d{5} [nf](\r\n| \n| \r)', entry) is not None
            report.check('xref', ok, f'cross-reference entry {entry!r} is not 20 bytes')
            if not ok:
                return
            position += 20


def check_objects(report, pdf):
    report.check('id', '/ID' in pdf.trailer, 'the trailer has no /ID')
    report.check('encrypt', '/Encrypt' not in pdf.trailer, 'the file is encrypted')
    root = pdf.Root
    intents = root.get('/OutputIntents')
    gts = [i for i in (intents or []) if i.get('/S') == pikepdf.Name('/GTS_PDFA1')]
    report.check('output-intent', bool(gts), 'no output intent with /S /GTS_PDFA1')
    for intent in gts:
        profile = intent.get('/DestOutputProfile')
        if profile is None:
            report.check('profile', False, 'the output intent has no DestOutputProfile')
            continue
        data = profile.read_bytes()
        report.check('profile', profile.get('/N') == 3, 'the profile is not /N 3')
        report.check('profile', len(data) > 20 and data[8] == 2, 'the profile is not ICC version 2')
        report.check('profile', data[16:20] == b'RGB ', "the profile's colour space is not 'RGB '")
    metadata = root.get('/Metadata')
    report.check('metadata-stream', metadata is not None, 'the catalog has no /Metadata')
    if metadata is not None:
        report.check('metadata-stream', '/Filter' not in metadata, 'the metadata stream is compressed')
        report.check('metadata-stream', metadata.get('/Subtype') == pikepdf.Name('/XML'), 'the metadata is not /Subtype /XML')
    for obj in pdf.objects:
        if not isinstance(obj, (pikepdf.Dictionary, pikepdf.Stream)):
            continue
        filters = obj.get('/Filter')
        names = [str(f) for f in filters] if isinstance(filters, pikepdf.Array) else [str(filters)] if filters is not None else []
        for banned in ('/JPXDecode', '/LZWDecode'):
            report.check('filters', banned not in names, f'an object uses {banned}')
        report.check('transparency', '/SMask' not in obj, 'an object has an /SMask')
        group = obj.get('/Group')
        report.check('transparency', not (group is not None and group.get('/S') == pikepdf.Name('/Transparency')),
                     'an object has a transparency group')
        report.check('interpolate', obj.get('/Interpolate') is not True, 'an image has /Interpolate true')


def pdf_date(text):
    match = re.fullmatch(r"D:(\d{14})(?:([+-])(\d\d)'(\d\d)'?|Z)?", text)
    if not match:
        return text
    moment = datetime.datetime.strptime(match.group(1), '%Y%m%d%H%M%S')
    sign = -1 if match.group(2) == '-' else 1
    offset = datetime.timedelta(hours=int(match.group(3) or 0), minutes=int(match.group(4) or 0)) * sign
    return moment.replace(tzinfo=datetime.timezone(offset))


def xmp_date(text):
    text = text.replace('Z', '+00:00')
    try:
        return datetime.datetime.fromisoformat(text)
    except ValueError:
        return text


def check_xmp(report, path, pdf):
    meta = run(['pdfinfo', '-meta', path])
    packet_bytes = meta.stdout
    if meta.returncode != 0 and b'Invalid page count 0' in meta.stderr and '/Metadata' in pdf.Root:
        # poppler refuses documents without pages; read the packet from the catalog's stream instead.
        packet_bytes = pdf.Root.Metadata.read_bytes()
    with tempfile.NamedTemporaryFile(suffix='.xml') as packet:
        packet.write(packet_bytes)
        packet.flush()
        lint = run(['xmllint', '--noout', packet.name])
    report.check('xmp-xml', lint.returncode == 0,
                 'the XMP packet is not well-formed: ' + lint.stderr.decode(errors='replace').strip())
    if lint.returncode != 0:
        return
    tree = etree.fromstring(packet_bytes)

    def text(xpath):
        found = tree.xpath(xpath, namespaces=NS)
        return found[0] if found else None

    report.check('pdfaid', text('//pdfaid:part/text()') == '1', 'pdfaid:part is not 1')
    report.check('pdfaid', text('//pdfaid:conformance/text()') == 'B', 'pdfaid:conformance is not B')
    info = pdf.trailer.get('/Info') or {}
    twins = {
        '/Title': text("//dc:title/rdf:Alt/rdf:li/text()"),
        '/Author': text("//dc:creator/rdf:Seq/rdf:li/text()"),
        '/Subject': text("//dc:description/rdf:Alt/rdf:li/text()"),
        '/Keywords': text('//pdf:Keywords/text()'),
        '/Creator': text('//xmp:CreatorTool/text()'),
        '/Producer': text('//pdf:Producer/text()'),
    }
    for key, twin in twins.items():
        value = str(info[key]) if key in info else None
        report.check('info-xmp', value == twin, f'Info {key} {value!r} differs from its XMP twin {twin!r}')
    for key, xpath in (('/CreationDate', '//xmp:CreateDate/text()'), ('/ModDate', '//xmp:ModifyDate/text()')):
        value = pdf_date(str(info[key])) if key in info else None
        twin = text(xpath)
        report.check('info-xmp', value == (xmp_date(twin) if twin else None),
                     f'Info {key} {value!r} differs from its XMP twin {twin!r}')


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = sys.argv[1]
    raw = open(path, 'rb').read()
    report = Report()
    check_qpdf(report, path, raw)
    check_header(report, raw)
    check_layout(report, raw)
    check_xref(report, raw)
    try:
        with pikepdf.open(path) as pdf:
            check_objects(report, pdf)
            check_xmp(report, path, pdf)
    except pikepdf.PasswordError:
        report.check('encrypt', False, 'the file is encrypted')
    except pikepdf.PdfError as error:
        report.check('qpdf', False, f'the file cannot be read: {error}')
    print('pdfa1b_check (not a validator): ' + ('all rules hold' if not report.failures else 'rules broken'))
    for failure in report.failures:
        print('  ' + failure)
    return 1 if report.failures else 0


if __name__ == '__main__':
    sys.exit(main())
