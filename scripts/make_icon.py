#!/usr/bin/env python3
"""Draws palsort's icon: palette swatches in bars of falling length, the most
used colour on top. Writes src/platform/res/palsort.ico (needs python3-pil)."""
import os
from PIL import Image, ImageDraw

COLORS = [(214, 69, 65), (241, 169, 59), (246, 220, 80), (88, 181, 96), (63, 129, 201), (128, 84, 178)]


def draw(size):
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    pen = ImageDraw.Draw(image)
    margin = max(1, size // 16)
    pen.rounded_rectangle([0, 0, size - 1, size - 1], radius=size // 6, fill=(40, 44, 52, 255))
    bar = (size - 2 * margin) / len(COLORS)
    for i, color in enumerate(COLORS):
        top = margin + round(i * bar)
        bottom = margin + round((i + 1) * bar) - 2
        right = size - margin - 1 - round(i * (size - 2 * margin) / (len(COLORS) + 1))
        pen.rectangle([margin, top, max(margin, right), max(top, bottom)], fill=color + (255,))
    return image


here = os.path.dirname(os.path.abspath(__file__))
target = os.path.join(here, "..", "src", "platform", "res", "palsort.ico")
sizes = [16, 24, 32, 48, 256]
draw(256).save(target, sizes=[(s, s) for s in sizes], append_images=[draw(s) for s in sizes])
