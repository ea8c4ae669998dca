#!/usr/bin/env python3
"""What a user might write instead of palsort for indexed PNG files: each
PNG in a folder opened with Pillow, its palette put in order of use with
remap_palette, its tRNS (which remap_palette drops when it is held as
bytes) put in the same order, and saved over itself (no temporary file, no
flush). The benchmark times palsort against it."""
import os
import sys

from PIL import Image

folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    path = os.path.join(folder, name)
    with Image.open(path) as image:
        entries = len(image.getpalette()) // 3
        counts = image.histogram()[:entries]
        order = sorted(range(entries), key=lambda index: -counts[index])
        alpha = image.info.get("transparency")
        sorted_image = image.remap_palette(order)
        options = {"bits": 4} if entries <= 16 else {}
        if isinstance(alpha, bytes):
            padded = alpha + b"\xff" * (entries - len(alpha))
            options["transparency"] = bytes(padded[old] for old in order).rstrip(b"\xff") or None
            if options["transparency"] is None:
                del options["transparency"]
    sorted_image.save(path, **options)
