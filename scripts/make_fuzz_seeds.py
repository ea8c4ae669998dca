#!/usr/bin/env python3
"""Writes the fuzzers' seed inputs to fuzz/seeds/: one small file of each
bitmap layout palsort reads, and a few command-line texts."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "seeds")


def bmp(header=40, w=5, h=3, entries=256, clr=0, comp=0, pixels=None, esize=4, gap=0, trailer=b""):
    off = 14 + header + entries * esize + gap
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, 8)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, h, 1, 8, comp, 0, 2835, 2835, clr, 0) + bytes(header - 40)
    pal = b"".join(bytes([i & 255, (255 - i) & 255, (i ^ 0x5A) & 255, (0x80 | i) & 255][:esize]) for i in range(entries))
    if pixels is None:
        stride = (w + 3) // 4 * 4
        pixels = b"".join(bytes([(x * 7 + y * 3) % min(entries, 256) for x in range(w)]) + b"\xee" * (stride - w)
                          for y in range(abs(h)))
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
