#!/usr/bin/env python3
"""What a user might write instead of palsort: each BMP in a folder opened
with Pillow, its palette put in order of use, and saved over itself (no
temporary file, no flush). The benchmark times palsort against it."""
import os
import sys

from PIL import Image

folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    path = os.path.join(folder, name)
    with Image.open(path) as image:
        counts = image.histogram()[:256]
        order = sorted(range(256), key=lambda index: -counts[index])
        image.remap_palette(order).save(path)
