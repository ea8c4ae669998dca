#!/usr/bin/env python3
"""8-bit BMP files from real writers, Pillow and ImageMagick, made here and run
through palsort: each must show the same picture before and after when read
back with the library that wrote it, keep its length, and come out with its
palette in order of use.

    writers_test.py PALSORT

Exits 77 (skipped) when Pillow or ImageMagick's convert is missing."""
import os
import random
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow is not installed")
    sys.exit(77)
if shutil.which("convert") is None:
    print("skipped: ImageMagick's convert is not installed")
    sys.exit(77)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def indexed_image(colors, size, rng):
    """A palette image using `colors` colours, some much more than others, in
    runs so that RLE8 writers have something to compress."""
    image = Image.new("P", size)
    palette = []
    for _ in range(colors):
        palette += [rng.randrange(256) for _ in range(3)]
    image.putpalette(palette)
    # The later a colour stands, the more it is used: every file needs reordering.
    weights = sorted(rng.random() ** 3 for _ in range(colors))
    pixels = []
    while len(pixels) < size[0] * size[1]:
        pixels += [rng.choices(range(colors), weights)[0]] * rng.randrange(1, 9)
    # Every colour at least once, so that the palette keeps its length.
    pixels[:colors] = range(colors)
    image.putdata(pixels[: size[0] * size[1]])
    return image


def pillow_picture(path):
    with Image.open(path) as image:
        return image.convert("RGB").tobytes()


def magick_picture(path):
    return subprocess.run(["convert", path, "rgb:-"], check=True, capture_output=True).stdout


def usage_order_problem(path):
    """Counts never rise from one slot to the next; unused slots are black."""
    with Image.open(path) as image:
        if image.mode != "P":
            return "not read as a palette image"
        counts = image.histogram()
        palette = image.getpalette()
        used = len(palette) // 3
        for slot in range(1, used):
            if counts[slot] > counts[slot - 1]:
                return "slot %d is used more than slot %d" % (slot, slot - 1)
        for slot in range(used):
            if counts[slot] == 0 and palette[3 * slot : 3 * slot + 3] != [0, 0, 0]:
                return "unused slot %d is not cleared" % slot
    return ""


def main():
    palsort = sys.argv[1]
    rng = random.Random(2026)
    folder = tempfile.mkdtemp(prefix="palsort-writers-")
    try:
        files = []  # (name, reader)
        for colors in (2, 16, 17, 200, 256):
            image = indexed_image(colors, (37 + colors % 5, 23), rng)
            name = "pillow-%d.bmp" % colors
            image.save(os.path.join(folder, name))
            files.append((name, pillow_picture))
            if colors <= 16:
                continue  # ImageMagick writes these with 1 or 4 bits per pixel
            source = os.path.join(folder, "source-%d.png" % colors)
            image.save(source)
            for prefix, options in (("BMP3:", []), ("BMP3:", ["-compress", "none"]),
                                    ("BMP:", []), ("BMP:", ["-compress", "none"])):
                name = "magick-%d-%s%s.bmp" % (colors, prefix[:-1].lower(), "-none" if options else "")
                subprocess.run(["convert", source, "-type", "Palette"] + options +
                               [prefix + os.path.join(folder, name)], check=True)
                files.append((name, magick_picture))
            os.remove(source)

        # ImageMagick's choice for few colours: 4 bits per pixel, left alone.
        image = indexed_image(16, (20, 10), rng)
        image.save(os.path.join(folder, "source.png"))
        subprocess.run(["convert", os.path.join(folder, "source.png"), "-type", "Palette",
                        os.path.join(folder, "magick-4bit.bmp")], check=True)
        os.remove(os.path.join(folder, "source.png"))
        with open(os.path.join(folder, "magick-4bit.bmp"), "rb") as f:
            four_bit = f.read()
        check(four_bit[28] == 4, "ImageMagick wrote 16 colours with %d bits" % four_bit[28])

        before = {}
        for name, reader in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                before[name] = (f.read(), reader(path))
        result = subprocess.run([palsort, folder], capture_output=True)
        check(result.returncode == 0, "palsort exited with %d" % result.returncode)
        check(sorted(os.listdir(folder)) == sorted([name for name, _ in files] + ["magick-4bit.bmp"]),
              "files came or went")
        with open(os.path.join(folder, "magick-4bit.bmp"), "rb") as f:
            check(f.read() == four_bit, "magick-4bit.bmp: changed")

        for name, reader in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            old_data, old_picture = before[name]
            check(len(data) == len(old_data), name + ": length changed")
            check(data != old_data, name + ": not rewritten")
            check(reader(path) == old_picture, name + ": picture changed")
            problem = usage_order_problem(path)
            check(problem == "", name + ": " + problem)
        print("%d passed, %d failed" % (len(files) - len({f.split(":")[0] for f in failures}),
                                         len({f.split(":")[0] for f in failures})))
    finally:
        shutil.rmtree(folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
