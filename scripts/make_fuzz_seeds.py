#!/usr/bin/env python3
"""Writes the fuzzers' seed inputs to fuzz/seeds/: one small file of each
bitmap layout palsort reads (1-, 2-, 4- and 8-bit rows, RLE8 and RLE4), and
a few command-line texts."""
import os
import struct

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
texts = {
    "quoted.txt": b'"a b" c',
    "glued.txt": b'"a"bc "d""e"',
    "blanks.txt": b"a  b  ",
    "unclosed.txt": b'"x y',
    "program.txt": b'"C:\\P F\\palsort.exe" "a"x\tb',
}
for folder, files in (("bitmap", bitmaps), ("drop_list", texts)):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(here, folder, name), "wb") as f:
            f.write(data)
