#!/usr/bin/env python3
"""Indexed BMP files from real writers, made here and run through palsort:
8-bit files from Pillow and ImageMagick, 1- and 4-bit ones from Pillow,
ImageMagick and GraphicsMagick (BMP3: with few colours), and GIMP's 1-bit,
4-bit and RLE4 files. Each must show the same picture before and after when
read back with independent decoders, keep its length, and come out with its
palette in order of use.

    writers_test.py PALSORT

Exits 77 (skipped) when Pillow or ImageMagick's convert is missing;
GraphicsMagick and GIMP are used when they are installed."""
import os
import random
import shutil
import struct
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


def gm_picture(path):
    return subprocess.run(["gm", "convert", path, "rgb:-"], check=True, capture_output=True).stdout


def file_palette(data):
    """The addressable palette entries of a BMP, as (blue, green, red) bytes."""
    header = struct.unpack_from("<I", data, 14)[0]
    core = header == 12
    bits = struct.unpack_from("<H", data, 24 if core else 28)[0]
    entry = 3 if core else 4
    offset = struct.unpack_from("<I", data, 10)[0]
    count = (offset - 14 - header) // 3 if core else struct.unpack_from("<I", data, 46)[0] or 1 << bits
    count = min(count, 1 << bits)
    start = 14 + header
    return [data[start + entry * i : start + entry * i + 3] for i in range(count)]


def usage_order_problem(path):
    """Counts never rise from one slot to the next; unused slots are zero. The
    slots are read from the file and the pixels' colours with Pillow (read as
    colours, for Pillow reads some 1- and 4-bit files as grey levels), each
    colour counted in the first slot that holds it."""
    with open(path, "rb") as f:
        palette = file_palette(f.read())
    with Image.open(path) as image:
        colors = image.convert("RGB").getdata()
    first = {}
    for slot, bgr in enumerate(palette):
        first.setdefault(bytes(bgr[::-1]), slot)
    counts = [0] * len(palette)
    for color in colors:
        counts[first[bytes(color)]] += 1
    for slot in range(1, len(palette)):
        if counts[slot] > counts[slot - 1]:
            return "slot %d is used more than slot %d" % (slot, slot - 1)
    for slot in range(len(palette)):
        if counts[slot] == 0 and palette[slot] != b"\0\0\0":
            return "unused slot %d is not cleared" % slot
    return ""


def gimp_save(folder, jobs):
    """GIMP in batch mode: each (source, name, rle) loaded and saved as BMP,
    as GIMP writes an indexed picture of 16 colours or fewer: 1 or 4 bits per
    pixel, RLE4 with rle. Runs with a home of its own in folder."""
    script = ["(begin", "(define (save in out rle)",
              "  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE in in)))",
              "         (drawable (car (gimp-image-get-active-drawable image))))",
              "    (file-bmp-save2 RUN-NONINTERACTIVE image drawable out out rle 1 0)",
              "    (gimp-image-delete image)))"]
    for source, name, rle in jobs:
        script.append('(save "%s" "%s" %d)' % (source, os.path.join(folder, name), rle))
    script.append("(gimp-quit 0))")
    home = os.path.join(folder, "gimp-home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home)
    subprocess.run(["gimp", "-i", "-d", "-f", "-b", "\n".join(script)], check=True, env=env, timeout=120,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(home)


def main():
    palsort = sys.argv[1]
    rng = random.Random(2026)
    folder = tempfile.mkdtemp(prefix="palsort-writers-")
    try:
        files = []  # (name, readers)
        sources = os.path.join(folder, "sources")
        os.makedirs(sources)
        for colors in (2, 16, 17, 200, 256):
            image = indexed_image(colors, (37 + colors % 5, 23), rng)
            name = "pillow-%d.bmp" % colors
            image.save(os.path.join(folder, name))
            files.append((name, [pillow_picture], 8))
            source = os.path.join(sources, "source-%d.png" % colors)
            image.save(source)
            # With 16 colours or fewer, ImageMagick and GraphicsMagick write 1
            # or 4 bits per pixel (RLE asked for: 8 bits, RLE8).
            bits = 8 if colors > 16 else 1 if colors == 2 else 4
            for prefix, options in (("BMP3:", []), ("BMP3:", ["-compress", "none"]),
                                    ("BMP:", []), ("BMP:", ["-compress", "none"])):
                name = "magick-%d-%s%s.bmp" % (colors, prefix[:-1].lower(), "-none" if options else "")
                subprocess.run(["convert", source, "-type", "Palette"] + options +
                               [prefix + os.path.join(folder, name)], check=True)
                files.append((name, [magick_picture, pillow_picture], bits))
            if colors <= 16 and shutil.which("gm") is not None:
                name = "gm-%d-bmp3.bmp" % colors
                subprocess.run(["gm", "convert", source, "BMP3:" + os.path.join(folder, name)], check=True)
                files.append((name, [gm_picture, pillow_picture], bits))

        # Pillow's mode "1": 1 bit per pixel.
        image = Image.new("1", (45, 11))
        image.putdata([rng.random() < 0.7 for _ in range(45 * 11)])
        image.save(os.path.join(folder, "pillow-mode1.bmp"))
        files.append(("pillow-mode1.bmp", [pillow_picture, magick_picture], 1))

        # GIMP: 1-bit, 4-bit and RLE4 files, in widths whose rows end inside
        # a byte. Pillow 9 misreads an RLE4 absolute run of odd length (it
        # reads one byte too few), so GIMP's RLE4 files are read back with
        # ImageMagick and GraphicsMagick.
        if shutil.which("gimp") is not None:
            jobs = []
            for colors, size in ((2, (37, 9)), (16, (29, 13)), (13, (64, 5))):
                source = os.path.join(sources, "gimp-%d.png" % colors)
                indexed_image(colors, size, rng).save(source)
                bits = 1 if colors == 2 else 4
                jobs.append((source, "gimp-%d.bmp" % colors, 0))
                files.append(("gimp-%d.bmp" % colors, [pillow_picture, magick_picture], bits))
                if bits == 4:
                    jobs.append((source, "gimp-%d-rle4.bmp" % colors, 1))
                    readers = [magick_picture] + ([gm_picture] if shutil.which("gm") else [])
                    files.append(("gimp-%d-rle4.bmp" % colors, readers, 4))
            gimp_save(folder, jobs)
        else:
            print("note: no GIMP, its 1-bit, 4-bit and RLE4 files not tried")
        shutil.rmtree(sources)

        before = {}
        for name, readers, bits in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            depth = struct.unpack_from("<H", data, 24 if data[14] == 12 else 28)[0]
            check(depth == bits, "%s: written with %d bits, not %d" % (name, depth, bits))
            before[name] = (data, [reader(path) for reader in readers])
        result = subprocess.run([palsort, folder], capture_output=True)
        check(result.returncode == 0, "palsort exited with %d" % result.returncode)
        check(sorted(os.listdir(folder)) == sorted(name for name, _, _ in files), "files came or went")

        for name, readers, _ in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            old_data, old_pictures = before[name]
            check(len(data) == len(old_data), name + ": length changed")
            check(data != old_data, name + ": not rewritten")
            for reader, old_picture in zip(readers, old_pictures):
                check(reader(path) == old_picture, name + ": picture changed, read by " + reader.__name__)
            problem = usage_order_problem(path)
            check(problem == "", name + ": " + problem)
        print("%d passed, %d failed" % (len(files) - len({f.split(":")[0] for f in failures}),
                                         len({f.split(":")[0] for f in failures})))
    finally:
        shutil.rmtree(folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
