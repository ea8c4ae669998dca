#!/usr/bin/env python3
"""Writes the fuzzers' seed inputs to fuzz/seeds/: one small file of each
bitmap layout palsort reads (1-, 2-, 4- and 8-bit rows, RLE8 and RLE4),
indexed PNG files of each depth, and a few command-line texts."""
import os
import struct
import zlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "seeds")


def bmp(header=40, w=5, h=3, entries=256, clr=0, comp=0, pixels=None, esize=4, gap=0, trailer=b"", bits=8):
    off = 14 + header + entries * esize + gap
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, h, 1, bits, comp, 0, 2835, 2835, clr, 0) + bytes(header - 40)
    pal = b"".join(bytes([i & 255, (255 - i) & 255, (i ^ 0x5A) & 255, (0x80 | i) & 255][:esize]) for i in range(entries))
    if pixels is None:
        # Rows of packed indices, the first pixel in the high bits; the pad
        # bits of a row's last byte and the padding bytes set.
        stride = (w * bits + 31) // 32 * 4
        colors = min(entries, 1 << bits)
        rows = []
        for y in range(abs(h)):
            value = 0
            for x in range(w):
                value = value << bits | (x * 7 + y * 3) % colors
            pad_bits = -(w * bits) % 8
            value = value << pad_bits | (1 << pad_bits) - 1
            used = (w * bits + 7) // 8
            rows.append(value.to_bytes(used, "big") + b"\xee" * (stride - used))
        pixels = b"".join(rows)
    body = info + pal + bytes(gap) + pixels + trailer
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, off) + body


bitmaps = {
    "fixed.bmp": bmp(),
    "topdown.bmp": bmp(h=-3, trailer=b"xyz"),
    "short-palette.bmp": bmp(entries=7, clr=7, w=3, h=2),
    "v5-gap.bmp": bmp(header=124, entries=16, clr=16, gap=6, w=6, h=2),
    "os2-core.bmp": bmp(header=12, entries=20, esize=3, w=4, h=2),
    "os2-v2.bmp": bmp(header=64, entries=16, clr=16),
    "rle8.bmp": bmp(entries=16, clr=16, comp=1, w=4, h=2, pixels=bytes([4, 1, 0, 0, 0, 4, 1, 2, 3, 4, 0, 0, 0, 1])),
    "rle8-padded.bmp": bmp(entries=16, clr=16, comp=1, w=3, h=2,
                           pixels=bytes([2, 1, 2, 2, 0, 0, 0, 3, 5, 6, 7, 0, 0, 0, 0, 1])),
    "oversize-palette.bmp": bmp(entries=300, clr=300, w=2, h=2),
    "1bit.bmp": bmp(bits=1, entries=2, w=11, h=3),
    "1bit-os2-core.bmp": bmp(header=12, bits=1, entries=2, esize=3, w=9, h=2),
    "2bit-topdown.bmp": bmp(bits=2, entries=4, w=7, h=-2, trailer=b"xy"),
    "4bit.bmp": bmp(bits=4, entries=16, w=9, h=3),
    "4bit-short-palette.bmp": bmp(header=124, bits=4, entries=5, clr=5, gap=3, w=3, h=2),
    # Encoded runs of one and of two indices, odd and even; absolute runs of
    # 3 (two bytes) and 5 (three bytes and a pad byte); a run into the row
    # padding.
    "rle4.bmp": bmp(bits=4, entries=16, comp=2, w=5, h=3,
                    pixels=bytes([5, 0x12, 0, 0, 3, 0x44, 2, 0x56, 0, 0, 0, 5, 0x12, 0x34, 0x5f, 0, 0, 0, 0, 1])),
    "rle4-padded.bmp": bmp(bits=4, entries=16, clr=16, comp=2, w=3, h=2,
                           pixels=bytes([8, 0x12, 0, 0, 0, 3, 0x12, 0x3f, 0, 1])),
}
def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(w, h, bits, entries, interlace=0, trns=b"", bkgd=None, hist=False, extra=b""):
    """A small indexed PNG: the indices run across the picture, the rows
    unfiltered (Adam7 passes laid out pixel by pixel)."""
    def row(y, xs):
        value = 0
        for n, x in enumerate(xs):
            value = value << bits | (x * 3 + y * 5) % entries
        used = len(xs) * bits
        return bytes([0]) + (value << (-used % 8)).to_bytes((used + 7) // 8, "big")
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    stream = b""
    for x0, y0, dx, dy in (passes if interlace else [(0, 0, 1, 1)]):
        xs = list(range(x0, w, dx))
        if xs:
            stream += b"".join(row(y, xs) for y in range(y0, h, dy))
    palette = b"".join(bytes([i * 40 % 256, 255 - i, i ^ 0x5A]) for i in range(entries))
    body = png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bits, 3, 0, 0, interlace)) + png_chunk(b"PLTE", palette)
    if trns:
        body += png_chunk(b"tRNS", trns)
    if bkgd is not None:
        body += png_chunk(b"bKGD", bytes([bkgd]))
    if hist:
        body += png_chunk(b"hIST", b"".join(struct.pack(">H", i) for i in range(entries)))
    return b"\x89PNG\r\n\x1a\n" + body + extra + png_chunk(b"IDAT", zlib.compress(stream, 9)) + png_chunk(b"IEND", b"")


pngs = {
    "one-bit.png": png(9, 3, 1, 2),
    "two-bit-adam7.png": png(11, 9, 2, 3, interlace=1, trns=b"\x00\x80"),
    "four-bit.png": png(7, 4, 4, 13, bkgd=12, hist=True, extra=png_chunk(b"tEXt", b"a\x00b")),
    "eight-bit.png": png(5, 5, 8, 200, trns=b"\xff" * 3 + b"\x10", extra=png_chunk(b"prVt", b"kept")),
}
texts = {
    "quoted.txt": b'"a b" c',
    "glued.txt": b'"a"bc "d""e"',
    "blanks.txt": b"a  b  ",
    "unclosed.txt": b'"x y',
    "program.txt": b'"C:\\P F\\palsort.exe" "a"x\tb',
}
for folder, files in (("bitmap", bitmaps), ("drop_list", texts), ("png", pngs)):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(here, folder, name), "wb") as f:
            f.write(data)
