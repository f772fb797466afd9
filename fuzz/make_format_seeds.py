#!/usr/bin/env python3
"""Writes the starting inputs of the container-format fuzz targets (png_clean,
webp_clean, jxl_clean, heif_clean, tiff_clean), of xmp_read and of full_strip into one folder
per target under the folder given (fuzz/seeds by default). Every file is made
here from an 8x8 picture: chunks, boxes and directories are put together in
code, the picture data comes from the encoders (cwebp, img2webp, cjxl,
heif-enc, ImageMagick's convert for JPEG) and the HEIF and JPEG metadata
from exiftool. Each seed stays within a few KiB.

    fuzz/make_format_seeds.py [OUT_DIR]
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH = HEIGHT = 8

XMP = (b'<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>'
       b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
       b'<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" '
       b'xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Orientation="6">'
       b'<dc:creator><rdf:Seq><rdf:li>Someone</rdf:li></rdf:Seq></dc:creator>'
       b'</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')


# --- TIFF structures (Exif blocks and whole TIFF files) ---------------------

BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED = 1, 2, 3, 4, 5, 7
TYPE_SIZE = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, UNDEFINED: 1}


def tiff_value(order, kind, values):
    if kind in (BYTE, UNDEFINED, ASCII):
        return bytes(values)
    code = {SHORT: 'H', LONG: 'I'}.get(kind)
    if code:
        return struct.pack(order + code * len(values), *values)
    return b''.join(struct.pack(order + 'II', n, d) for n, d in values)


def tiff_file(big_endian, directories, tail=b''):
    """directories: list of lists of (tag, type, values); a value of None for a
    LONG entry is patched with the offset of the directory that follows it in
    the list of sub-directories (index given as ('sub', i)). Directories are
    laid out in order; the first ones chain as pages until one marked 'sub'."""
    order = '>' if big_endian else '<'
    out = bytearray(b'MM\x00*' if big_endian else b'II*\x00')
    out += struct.pack(order + 'I', 8)
    # Two passes: sizes first, then offsets.
    sizes = []
    for entries, _ in directories:
        extra = sum((len(tiff_value(order, k, v)) + 1) & ~1 for _, k, v in entries
                    if not isinstance(v, tuple) and len(tiff_value(order, k, v)) > 4)
        sizes.append(2 + 12 * len(entries) + 4 + extra)
    starts = []
    pos = 8
    for s in sizes:
        starts.append(pos)
        pos += s
    tail_at = pos
    for i, (entries, next_index) in enumerate(directories):
        base = starts[i]
        extra_at = base + 2 + 12 * len(entries) + 4
        body = bytearray(struct.pack(order + 'H', len(entries)))
        extra = bytearray()
        for tag, kind, values in sorted(entries, key=lambda e: e[0]):
            if isinstance(values, tuple) and values[0] == 'sub':
                data, count = struct.pack(order + 'I', starts[values[1]]), 1
            elif isinstance(values, tuple) and values[0] == 'tail':
                data, count = struct.pack(order + 'I', tail_at + values[1]), 1
            else:
                data = tiff_value(order, kind, values)
                count = len(data) // TYPE_SIZE[kind]
            body += struct.pack(order + 'HHI', tag, kind, count)
            if len(data) <= 4:
                body += data.ljust(4, b'\0')
            else:
                body += struct.pack(order + 'I', extra_at + len(extra))
                extra += data + (b'\0' if len(data) % 2 else b'')
        body += struct.pack(order + 'I', starts[next_index] if next_index is not None else 0)
        out += body + extra
    return bytes(out + tail)


def ascii_value(text):
    return list(text.encode() + b'\0')


def exif_block(big_endian=False, orientation=6):
    """An Exif block's TIFF structure: IFD0 with the orientation, an Exif
    directory and a GPS directory."""
    ifd0 = [(0x010F, ASCII, ascii_value('Maker')), (0x0110, ASCII, ascii_value('Model 1')),
            (0x0112, SHORT, [orientation]), (0x8769, LONG, ('sub', 1)), (0x8825, LONG, ('sub', 2))]
    exif = [(0x9003, ASCII, ascii_value('2024:01:02 03:04:05')), (0x9000, UNDEFINED, list(b'0232'))]
    gps = [(0x0000, BYTE, [2, 3, 0, 0]), (0x0001, ASCII, ascii_value('N')),
           (0x0002, RATIONAL, [(48, 1), (51, 1), (2400, 100)])]
    return tiff_file(big_endian, [(ifd0, None), (exif, None), (gps, None)])


# --- PNG ---------------------------------------------------------------------


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


def picture_rows(channels):
    return b''.join(b'\0' + bytes((x * 30 + y * 7 + c * 50) % 256 for x in range(WIDTH) for c in range(channels))
                    for y in range(HEIGHT))


def png_file(middle=b'', after=b'', color_type=2, channels=3, extra_idat=None):
    header = png_chunk(b'IHDR', struct.pack('>IIBBBBB', WIDTH, HEIGHT, 8, color_type, 0, 0, 0))
    idat = png_chunk(b'IDAT', zlib.compress(picture_rows(channels)))
    if extra_idat is not None:
        idat = extra_idat
    return b'\x89PNG\r\n\x1a\n' + header + middle + idat + after + png_chunk(b'IEND', b'')


def itxt(keyword, text, compressed=False):
    body = zlib.compress(text) if compressed else text
    return png_chunk(b'iTXt', keyword + b'\0' + bytes([1 if compressed else 0, 0]) + b'\0\0' + body)


def apng_file():
    rows = zlib.compress(picture_rows(3))
    fctl = lambda seq: png_chunk(b'fcTL', struct.pack('>IIIIIHHBB', seq, WIDTH, HEIGHT, 0, 0, 1, 10, 0, 0))
    frames = (png_chunk(b'acTL', struct.pack('>II', 2, 0)) + fctl(0))
    idat = png_chunk(b'IDAT', rows)
    second = fctl(1) + png_chunk(b'fdAT', struct.pack('>I', 2) + rows)
    return png_file(middle=frames, extra_idat=idat,
                    after=second + png_chunk(b'tEXt', b'Comment\0after the frames'))


def png_seeds():
    text = png_chunk(b'tEXt', b'Software\0some editor')
    ztxt = png_chunk(b'zTXt', b'Comment\0\0' + zlib.compress(b'a compressed comment'))
    xmp = itxt(b'XML:com.adobe.xmp', XMP)
    exif = png_chunk(b'eXIf', exif_block())
    exif_mm = png_chunk(b'eXIf', exif_block(True, 3))
    time = png_chunk(b'tIME', struct.pack('>HBBBBB', 2024, 1, 2, 3, 4, 5))
    iccp = png_chunk(b'iCCP', b'profile\0\0' + zlib.compress(b'\0' * 128))
    phys = png_chunk(b'pHYs', struct.pack('>IIB', 2835, 2835, 1))
    raw_profile = png_chunk(b'zTXt', b'Raw profile type exif\0\0' +
                            zlib.compress(b'\nexif\n      20\n' + exif_block().hex().encode()[:40] + b'\n'))
    return {
        'plain.png': png_file(),
        'text.png': png_file(middle=text + ztxt + time + phys),
        'xmp_exif.png': png_file(middle=iccp + xmp + exif),
        'exif_after_idat.png': png_file(after=exif_mm + itxt(b'Description', b'compressed', True)),
        'raw_profile.png': png_file(middle=raw_profile),
        'gray_alpha.png': png_file(middle=text, color_type=4, channels=2),
        'animated.png': apng_file(),
    }


# --- WebP --------------------------------------------------------------------


def riff_chunk(kind, data):
    return kind + struct.pack('<I', len(data)) + data + (b'\0' if len(data) % 2 else b'')


def riff_file(chunks):
    body = b'WEBP' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def riff_chunks(webp):
    out, pos = [], 12
    while pos + 8 <= len(webp):
        size = struct.unpack('<I', webp[pos + 4:pos + 8])[0]
        out.append((webp[pos:pos + 4], webp[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return out


def vp8x(flags):
    ICC, ALPHA, EXIF, XMP_FLAG, ANIMATION = 0x20, 0x10, 0x08, 0x04, 0x02
    bits = sum(v for k, v in (('icc', ICC), ('alpha', ALPHA), ('exif', EXIF), ('xmp', XMP_FLAG),
                              ('animation', ANIMATION)) if k in flags)
    return riff_chunk(b'VP8X', struct.pack('<I', bits) + (WIDTH - 1).to_bytes(3, 'little') +
                      (HEIGHT - 1).to_bytes(3, 'little'))


def webp_seeds(tmp, png_path, rgba_path):
    def encode(args, name):
        out = os.path.join(tmp, name)
        subprocess.run(args + ['-o', out], check=True, capture_output=True)
        return open(out, 'rb').read()

    lossy = encode(['cwebp', '-quiet', '-q', '50', png_path], 'lossy.webp')
    lossless = encode(['cwebp', '-quiet', '-lossless', png_path], 'lossless.webp')
    alpha = encode(['cwebp', '-quiet', '-q', '50', rgba_path], 'alpha.webp')
    animated = encode(['img2webp', '-q', '50', png_path, '-lossless', rgba_path], 'animated.webp')
    exif_chunk = riff_chunk(b'EXIF', exif_block())
    xmp_chunk = riff_chunk(b'XMP ', XMP)
    icc_chunk = riff_chunk(b'ICCP', b'\0' * 64)

    def chunks_of(webp, skip=(b'VP8X',)):
        return [riff_chunk(k, d) for k, d in riff_chunks(webp) if k not in skip]

    return {
        'lossy.webp': lossy,
        'lossless.webp': lossless,
        'lossy_exif_xmp.webp': riff_file([vp8x({'icc', 'exif', 'xmp'}), icc_chunk] + chunks_of(lossy) +
                                         [exif_chunk, xmp_chunk]),
        'lossless_exif_mm.webp': riff_file([vp8x({'exif'})] + chunks_of(lossless) +
                                           [riff_chunk(b'EXIF', b'Exif\0\0' + exif_block(True, 8))]),
        'alpha_xmp.webp': riff_file([vp8x({'alpha', 'xmp'})] + chunks_of(alpha) + [xmp_chunk]),
        'animated_exif.webp': riff_file([vp8x({'animation', 'exif', 'alpha'})] + chunks_of(animated) +
                                        [exif_chunk]),
    }


# --- JPEG XL -------------------------------------------------------------------

JXL_SIGNATURE_BOX = b'\0\0\0\x0cJXL \r\n\x87\n'


def box(kind, data):
    return struct.pack('>I', 8 + len(data)) + kind + data


def brotli_stored(data):
    """A Brotli stream holding the data in one uncompressed meta-block, then an
    empty last one. Bits are written from the least significant one on."""
    bits = [0]  # WBITS 16
    def put(value, count):
        bits.extend((value >> i) & 1 for i in range(count))
    put(0, 1)                 # ISLAST
    put(0, 2)                 # MNIBBLES: four nibbles
    put(len(data) - 1, 16)    # MLEN - 1
    put(1, 1)                 # ISUNCOMPRESSED
    while len(bits) % 8:
        bits.append(0)
    head = bytes(sum(b << i for i, b in enumerate(bits[n:n + 8])) for n in range(0, len(bits), 8))
    return head + data + bytes([0b11])  # ISLAST, ISLASTEMPTY


def jxl_seeds(tmp, png_path):
    out = os.path.join(tmp, 'plain.jxl')
    subprocess.run(['cjxl', '-q', '90', png_path, out], check=True, capture_output=True)
    codestream = open(out, 'rb').read()
    ftyp = box(b'ftyp', b'jxl \0\0\0\0jxl ')
    exif = box(b'Exif', b'\0\0\0\0' + exif_block())
    xml = box(b'xml ', XMP)
    half = len(codestream) // 2
    parts = (box(b'jxlp', struct.pack('>I', 0) + codestream[:half]) +
             box(b'jxlp', struct.pack('>I', 0x80000001) + codestream[half:]))
    return {
        'codestream.jxl': codestream,
        'container.jxl': JXL_SIGNATURE_BOX + ftyp + box(b'jxll', b'\x05') + box(b'jxlc', codestream),
        'exif_xmp.jxl': JXL_SIGNATURE_BOX + ftyp + exif + xml + box(b'jxlc', codestream),
        'parts_exif_after.jxl': JXL_SIGNATURE_BOX + ftyp + parts + box(b'Exif', b'\0\0\0\x06Exif\0\0' +
                                                                      exif_block(True, 5)),
        'brotli_exif.jxl': JXL_SIGNATURE_BOX + ftyp +
                           box(b'brob', b'Exif' + brotli_stored(b'\0\0\0\0' + exif_block())) +
                           box(b'brob', b'xml ' + brotli_stored(XMP)) + box(b'jxlc', codestream),
        'jumbf.jxl': JXL_SIGNATURE_BOX + ftyp + box(b'jumb', box(b'jumd', b'c2pa' + b'\0' * 12 + b'c2pa\0')) +
                     box(b'jxlc', codestream),
    }


# --- HEIF ----------------------------------------------------------------------


def heif_seeds(tmp, png_path):
    seeds = {}
    for name, extra in (('plain.heic', []), ('plain.avif', ['-A'])):
        out = os.path.join(tmp, name)
        subprocess.run(['heif-enc', '-q', '50'] + extra + [png_path, '-o', out], check=True, capture_output=True)
        seeds[name] = open(out, 'rb').read()
        tagged = os.path.join(tmp, 'tagged_' + name)
        subprocess.run(['exiftool', '-q', '-o', tagged, '-n', '-Orientation=6', '-Make=Maker',
                        '-GPSLatitude=48.5', '-GPSLatitudeRef=N', '-XMP-dc:Title=seed', out],
                       check=True, capture_output=True)
        seeds['exif_xmp_' + name] = open(tagged, 'rb').read()
    return seeds


# --- TIFF ----------------------------------------------------------------------


def tiff_seeds():
    pixels = bytes((i * 37) % 256 for i in range(WIDTH * HEIGHT * 3))

    def picture(big_endian, orientation, extra, second_page=False):
        image = [(0x0100, SHORT, [WIDTH]), (0x0101, SHORT, [HEIGHT]), (0x0102, SHORT, [8, 8, 8]),
                 (0x0103, SHORT, [1]), (0x0106, SHORT, [2]), (0x0111, LONG, ('tail', 0)),
                 (0x0112, SHORT, [orientation]), (0x0115, SHORT, [3]), (0x0116, SHORT, [HEIGHT]),
                 (0x0117, LONG, [len(pixels)])] + extra
        dirs = [(image, 1 if second_page else None)]
        if second_page:
            page = [e if e[0] != 0x0112 else (0x0112, SHORT, [1]) for e in image
                    if e[0] not in (0x8769, 0x8825, 700, 33723, 34377)]
            dirs.append((page, None))
        return dirs

    def with_sub(big_endian, orientation, extra, subs, second_page=False):
        dirs = picture(big_endian, orientation, extra, second_page)
        first_sub = len(dirs)
        # Point ('sub', n) entries past the pages.
        fixed = []
        for tag, kind, values in dirs[0][0]:
            if isinstance(values, tuple) and values[0] == 'sub':
                values = ('sub', values[1] + first_sub)
            fixed.append((tag, kind, values))
        dirs[0] = (fixed, dirs[0][1])
        return tiff_file(big_endian, dirs + [(s, None) for s in subs], pixels)

    exif = [(0x9003, ASCII, ascii_value('2024:01:02 03:04:05')), (0x829A, RATIONAL, [(1, 250)])]
    gps = [(0x0000, BYTE, [2, 3, 0, 0]), (0x0001, ASCII, ascii_value('N'))]
    iptc = list(b'\x1c\x02\x00\x00\x02\x00\x04\x1c\x02\x19\x00\x04seed')
    return {
        'plain.tif': with_sub(False, 1, [], []),
        'exif_gps_ii.tif': with_sub(False, 6, [(0x010F, ASCII, ascii_value('Maker')), (0x8769, LONG, ('sub', 0)),
                                              (0x8825, LONG, ('sub', 1))], [exif, gps]),
        'xmp_iptc_mm.tif': with_sub(True, 8, [(700, BYTE, list(XMP)), (33723, UNDEFINED, iptc),
                                             (0x0131, ASCII, ascii_value('editor'))], []),
        'two_pages.tif': with_sub(False, 3, [(0x0132, ASCII, ascii_value('2024:01:02 03:04:05')),
                                            (0x8769, LONG, ('sub', 0))], [exif], second_page=True),
    }


# --- JPEG ----------------------------------------------------------------------


def jpeg_seeds(tmp):
    plain = os.path.join(tmp, 'plain.jpg')
    subprocess.run(['convert', '-size', f'{WIDTH}x{HEIGHT}', 'gradient:red-blue', '-quality', '50', plain],
                   check=True, capture_output=True)
    tagged = os.path.join(tmp, 'tagged.jpg')
    subprocess.run(['exiftool', '-q', '-o', tagged, '-n', '-Orientation=6', '-Make=Maker', '-Comment=seed',
                    '-IPTC:Keywords=seed', '-XMP-dc:Title=seed', plain], check=True, capture_output=True)
    return {'exif_iptc_xmp.jpg': open(tagged, 'rb').read()}


# --- XMP packets ---------------------------------------------------------------


def xmp_seeds():
    container = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
                 b'<rdf:Description rdf:about="" xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" '
                 b'xmlns:Container="http://ns.google.com/photos/1.0/container/" '
                 b'xmlns:Item="http://ns.google.com/photos/1.0/container/item/" '
                 b'xmlns:dc="http://purl.org/dc/elements/1.1/" hdrgm:Version="1.0" dc:format="image/jpeg">'
                 b'<Container:Directory><rdf:Seq>'
                 b'<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="Primary" Item:Mime="image/jpeg"/></rdf:li>'
                 b'<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="GainMap" Item:Mime="image/jpeg" '
                 b'Item:Length="1234"/></rdf:li>'
                 b'</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>')
    elements = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
                b'<rdf:Description rdf:about="" xmlns:Container="http://ns.google.com/photos/1.0/container/" '
                b'xmlns:Item="http://ns.google.com/photos/1.0/container/item/">'
                b'<Container:Directory><rdf:Seq><rdf:li><Container:Item><rdf:Description>'
                b'<Item:Mime>image/jpeg</Item:Mime><Item:Length>0</Item:Length></rdf:Description>'
                b'</Container:Item></rdf:li></rdf:Seq></Container:Directory>'
                b'<dc:subject xmlns:dc="http://purl.org/dc/elements/1.1/"><rdf:Bag><rdf:li>a</rdf:li>'
                b'<rdf:li xml:lang="en">b &amp; c</rdf:li></rdf:Bag></dc:subject>'
                b'</rdf:Description></rdf:RDF></x:xmpmeta>')
    gain_map = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
                b'<rdf:Description xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="1.0" '
                b'hdrgm:GainMapMax="2.3" hdrgm:HDRCapacityMax="2.3"><hdrgm:GainMapMin><rdf:Seq><rdf:li>0</rdf:li>'
                b'<rdf:li>0.1</rdf:li><rdf:li>0</rdf:li></rdf:Seq></hdrgm:GainMapMin></rdf:Description>'
                b'</rdf:RDF></x:xmpmeta>')
    return {
        'packet.xmp': XMP,
        'container_attributes.xmp': container + b'\x02',
        'container_elements.xmp': elements + b'\x01',
        'gain_map.xmp': gain_map,
    }


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'seeds')
    with tempfile.TemporaryDirectory() as tmp:
        png_path = os.path.join(tmp, 'picture.png')
        rgba_path = os.path.join(tmp, 'picture_alpha.png')
        open(png_path, 'wb').write(png_file())
        open(rgba_path, 'wb').write(png_file(color_type=6, channels=4))
        targets = {
            'png_clean': png_seeds(),
            'webp_clean': webp_seeds(tmp, png_path, rgba_path),
            'jxl_clean': jxl_seeds(tmp, png_path),
            'heif_clean': heif_seeds(tmp, png_path),
            'tiff_clean': tiff_seeds(),
            'xmp_read': xmp_seeds(),
            'full_strip': jpeg_seeds(tmp),
        }
    for target, seeds in targets.items():
        folder = os.path.join(out_dir, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), 'wb') as f:
                f.write(data)
        print(f'{target}: {len(seeds)} seeds')


if __name__ == '__main__':
    main()
