#!/usr/bin/env python3
"""Writes COUNT small indexed PNG files of SIZE x SIZE into FOLDER for the
benchmark, as Pillow saves them: half with 16 colours at 4 bits, half with
200 at 8 bits, every other one with a tRNS; their colours are used the more
the later they stand, so that each needs sorting.

    make_png_folder.py FOLDER COUNT SIZE"""
import os
import random
import sys

from PIL import Image

folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
rng = random.Random(2027)
for n in range(count):
    colors = 16 if n % 2 else 200
    image = Image.new("P", (size, size))
    image.putpalette([rng.randrange(256) for _ in range(3 * colors)])
    weights = [(i + 1) ** 2 for i in range(colors)]
    pixels = []
    while len(pixels) < size * size:
        pixels += [rng.choices(range(colors), weights)[0]] * rng.randrange(1, 12)
    image.putdata(pixels[:size * size])
    options = {"bits": 4} if colors == 16 else {}
    if n % 4 < 2:
        options["transparency"] = bytes(rng.randrange(256) for _ in range(colors // 3))
    image.save(os.path.join(folder, "%05d.png" % n), **options)
