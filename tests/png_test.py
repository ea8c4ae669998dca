#!/usr/bin/env python3
"""Indexed PNG files run through palsort: the PNG suite, and files written
by real encoders (Pillow, ImageMagick, GraphicsMagick, GIMP, ffmpeg where
installed, and libpng through a small program of the tests' own when it
is built) at each bit depth, plain and interlaced, with tRNS, bKGD, hIST,
sPLT, text and private chunks.
Pillow, as an independent decoder, confirms that each picture is the same
before and after, alpha included; every chunk that names no palette entry
must come back byte for byte and in its place, and every file palsort may
not rewrite (no indexed PNG, damaged, animated, an unsafe chunk) must be
left byte for byte. Prints the size of each file after against before
(median and largest over the files rewritten).

    png_test.py PALSORT [PNGSUITE_FOLDER [LIBPNG_WRITER]]

Exits 77 (skipped) when Pillow is missing."""
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import zlib

try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow is not installed")
    sys.exit(77)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def chunks(data):
    """(type, whole chunk bytes) of a PNG file, in order."""
    out, at = [], 8
    while at + 12 <= len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8].decode("latin-1")
        out.append((kind, data[at:at + 12 + length]))
        at += 12 + length
        if kind == "IEND":
            break
    return out, data[at:]


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def rgba(path):
    with Image.open(path) as image:
        image.load()
        return image.size, image.convert("RGBA").tobytes()


def indexed(data):
    return data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 25 and data[25] == 3


PALETTE_CHUNKS = {"PLTE", "tRNS", "bKGD", "hIST", "IDAT"}


def background_index(data):
    """The index bKGD names, or None (Pillow does not tell it for indexed
    files)."""
    for kind, whole in chunks(data)[0]:
        if kind == "bKGD":
            return whole[8]
    return None


def usage_problem(path):
    """Counts never rise from one slot to the next (but past an entry that
    only bKGD names)."""
    with open(path, "rb") as f:
        background = background_index(f.read())
    with Image.open(path) as image:
        counts = image.histogram()
        used = len(image.getpalette()) // 3
        for slot in range(1, used):
            if counts[slot] > counts[slot - 1] and not (counts[slot - 1] == 0 and background == slot - 1):
                return "slot %d is used more than slot %d" % (slot, slot - 1)
    return ""


def libpng_files(folder, writer):
    """The files the tests' libpng program writes into folder: name ->
    "libpng". Each must hold every chunk it is there for, a tRNS shorter
    than its PLTE among them, or it tests less than it says."""
    names = subprocess.run([writer, folder], check=True, capture_output=True, text=True).stdout.split()
    check(len(names) == 8, "libpng: %d files written, not one for each depth, plain and interlaced" % len(names))
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            parts = dict(chunks(f.read())[0])
        missing = {"tRNS", "bKGD", "hIST", "sPLT", "tEXt", "zTXt", "prVt"} - set(parts)
        check(not missing, name + ": written without " + " ".join(sorted(missing)))
        if "tRNS" in parts:
            check(len(parts["tRNS"]) - 12 < (len(parts["PLTE"]) - 12) // 3, name + ": tRNS as long as PLTE")
    return {name: "libpng" for name in names}


def encoder_files(folder, rng, libpng_writer):
    """Indexed PNG files written by real encoders: name -> what it tests."""
    made = {}
    if libpng_writer:
        made.update(libpng_files(folder, libpng_writer))
    else:
        print("note: no libpng writer built (libpng's development files not installed)")

    def picture(colors, size, alpha):
        image = Image.new("P", size)
        palette = [rng.randrange(256) for _ in range(3 * colors)]
        image.putpalette(palette)
        weights = sorted(rng.random() ** 3 for _ in range(colors))
        pixels = []
        while len(pixels) < size[0] * size[1]:
            pixels += [rng.choices(range(colors), weights)[0]] * rng.randrange(1, 9)
        image.putdata(pixels[:size[0] * size[1]])
        if alpha:
            image.info["transparency"] = bytes(rng.randrange(256) for _ in range(colors // 2 + 1))
        return image

    for colors in (2, 4, 16, 200, 256):
        for interlace in (0, 1):
            name = "pillow-%d-%d.png" % (colors, interlace)
            image = picture(colors, (37 + colors % 5, 23), alpha=colors > 2)
            bits = 1 if colors <= 2 else 2 if colors <= 4 else 4 if colors <= 16 else 8
            image.save(os.path.join(folder, name), bits=bits, interlace=interlace,
                       transparency=image.info.get("transparency"))
            made[name] = "Pillow"
    # ImageMagick: an RGB picture of few colours written as palette PNG.
    if shutil.which("convert"):
        for colors, extra in ((2, []), (16, []), (200, ["-interlace", "PNG"])):
            source = os.path.join(folder, "source.ppm")
            picture(colors, (31, 19), alpha=False).convert("RGB").save(source)
            name = "magick-%d.png" % colors
            subprocess.run(["convert", source, "-type", "Palette"] + extra + ["PNG8:" + os.path.join(folder, name)],
                           check=True)
            os.remove(source)
            made[name] = "ImageMagick"
    if shutil.which("gm"):
        source = os.path.join(folder, "source.ppm")
        picture(40, (29, 17), alpha=False).convert("RGB").save(source)
        subprocess.run(["gm", "convert", source, "-type", "Palette", "PNG8:" + os.path.join(folder, "gm-40.png")],
                       check=True)
        os.remove(source)
        made["gm-40.png"] = "GraphicsMagick"
    if shutil.which("gimp"):
        # GIMP in batch mode, with a home of its own: a Pillow file loaded and
        # saved as PNG, plain and interlaced, with bKGD, pHYs, tIME and a
        # comment.
        script = ["(begin"]
        for colors, interlace in ((40, 0), (12, 1)):
            source = os.path.join(folder, "source-%d.png" % colors)
            picture(colors, (33, 21), alpha=False).save(source)
            name = os.path.join(folder, "gimp-%d-%d.png" % (colors, interlace))
            script.append('(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))'
                          ' (drawable (car (gimp-image-get-active-drawable image))))'
                          ' (file-png-save2 RUN-NONINTERACTIVE image drawable "%s" "%s" %d 9 1 0 0 1 1 1 0)'
                          ' (gimp-image-delete image))' % (source, source, name, name, interlace))
            made[os.path.basename(name)] = "GIMP"
        script.append("(gimp-quit 0))")
        home = os.path.join(folder, "gimp-home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home)
        subprocess.run(["gimp", "-i", "-d", "-f", "-b", "\n".join(script)], check=True, env=env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(home)
        for colors in (40, 12):
            os.remove(os.path.join(folder, "source-%d.png" % colors))
    if shutil.which("ffmpeg"):
        source = os.path.join(folder, "source.ppm")
        picture(60, (33, 21), alpha=False).convert("RGB").save(source)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-i", source, "-pix_fmt", "pal8",
                        os.path.join(folder, "ffmpeg-60.png")], check=True)
        os.remove(source)
        made["ffmpeg-60.png"] = "ffmpeg"
    # Chunks added to a Pillow file: bKGD naming an entry no pixel uses,
    # hIST, sPLT, text, a private chunk safe to copy, bytes after IEND.
    image = picture(16, (20, 12), alpha=True)
    base = os.path.join(folder, "base.png")
    image.save(base, bits=4, transparency=image.info["transparency"])
    with open(base, "rb") as f:
        data = f.read()
    os.remove(base)
    parts, _ = chunks(data)
    entries = len(next(c for k, c in parts if k == "PLTE")) // 3 - 4
    counts = image.histogram()
    unused = next((i for i in range(entries) if counts[i] == 0), entries - 1)
    extra = {"PLTE": chunk(b"bKGD", bytes([unused])) + chunk(b"hIST", b"\x00\x01" * entries)
             + chunk(b"sPLT", b"mine\x00\x08" + b"\x01\x02\x03\x04\x00\x05"),
             "IHDR": chunk(b"tEXt", b"Comment\x00made for palsort") + chunk(b"prVt", b"private")}
    rebuilt = data[:8]
    for kind, whole in parts:
        if kind == "tRNS":
            rebuilt += whole + extra["PLTE"]
            continue
        rebuilt += whole
        if kind == "IHDR":
            rebuilt += extra["IHDR"]
    with open(os.path.join(folder, "chunks.png"), "wb") as f:
        f.write(rebuilt + b"trailing bytes")
    made["chunks.png"] = "Pillow, chunks added"
    # Left alone: an unsafe unknown chunk, an APNG, a damaged CRC, an index
    # past the palette.
    with open(os.path.join(folder, "unsafe.png"), "wb") as f:
        f.write(rebuilt.replace(chunk(b"prVt", b"private"), chunk(b"prVT", b"private")))
    made["unsafe.png"] = None
    with open(os.path.join(folder, "animated.png"), "wb") as f:
        f.write(rebuilt.replace(chunk(b"prVt", b"private"), chunk(b"acTL", b"\x00\x00\x00\x01\x00\x00\x00\x00")))
    made["animated.png"] = None
    broken = bytearray(rebuilt)
    broken[-20] ^= 1
    with open(os.path.join(folder, "bad-crc.png"), "wb") as f:
        f.write(bytes(broken))
    made["bad-crc.png"] = None
    short = Image.new("P", (4, 4))
    short.putpalette([1, 2, 3, 4, 5, 6])
    short.putdata([0, 1, 1, 1, 3] + [1] * 11)
    short.save(os.path.join(folder, "past-palette.png"), bits=2)
    with open(os.path.join(folder, "past-palette.png"), "rb") as f:
        data = f.read()
    parts, _ = chunks(data)
    with open(os.path.join(folder, "past-palette.png"), "wb") as f:
        f.write(data[:8] + b"".join(chunk(b"PLTE", b"\x01\x02\x03\x04\x05\x06") if k == "PLTE" else c
                                    for k, c in parts))
    made["past-palette.png"] = None
    return made


def check_set_with_bmp(palsort, rng):
    """A PNG and a BMP of the same colours form one set, and share their
    palette afterwards; a palette file of those colours follows them."""
    folder = tempfile.mkdtemp(prefix="palsort-png-set-")
    try:
        image = Image.new("P", (20, 10))
        palette = [rng.randrange(256) for _ in range(16 * 3)]
        image.putpalette(palette)
        image.putdata([rng.choice([0, 1, 2, 3, 3, 3, 5, 5, 9]) for _ in range(200)])
        image.save(os.path.join(folder, "a.png"), bits=4)
        image.save(os.path.join(folder, "b.bmp"))
        other = image.copy()
        other.putdata([rng.choice([0, 1, 1, 1, 2, 7]) for _ in range(200)])
        other.save(os.path.join(folder, "c.png"), bits=4)
        with open(os.path.join(folder, "colours.gpl"), "w") as f:
            f.write("GIMP Palette\nName: set\n#\n" + "".join(
                "%d %d %d\tc%d\n" % (palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], i) for i in range(16)))
        names = ["a.png", "b.bmp", "c.png"]
        pictures = {name: rgba(os.path.join(folder, name)) for name in names}
        result = subprocess.run([palsort, "--json", "--palette-file", os.path.join(folder, "colours.gpl"), folder],
                                capture_output=True, text=True)
        check(result.returncode == 0, "set: palsort exited with %d" % result.returncode)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        files = [line for line in lines if line.get("type") == "file"]
        check(len({line["set"] for line in files}) == 1 and files[0]["set"] is not None,
              "set: the PNG and BMP files did not form one set")
        for name in names:
            check(rgba(os.path.join(folder, name)) == pictures[name], "set: %s: picture changed" % name)
        palettes = []
        for name in names:
            with Image.open(os.path.join(folder, name)) as image:
                palettes.append(image.getpalette()[:48])
        check(palettes[0] == palettes[1] == palettes[2], "set: the files do not share their palette")
        with open(os.path.join(folder, "colours.gpl")) as f:
            colours = [list(map(int, line.split()[:3])) for line in f.read().splitlines()[3:]]
        check(sum(colours, []) == palettes[0], "set: the palette file does not follow the set")
    finally:
        shutil.rmtree(folder)


def check_hard_link(palsort, suite):
    """A PNG with a second link is written in place, at its new length: both
    names keep showing one file, with the picture it had."""
    source = os.path.join(suite, "basn3p04.png")
    if not os.path.isfile(source):
        return
    folder = tempfile.mkdtemp(prefix="palsort-png-link-")
    try:
        first, second = os.path.join(folder, "a.png"), os.path.join(folder, "b.png")
        shutil.copyfile(source, first)
        os.link(first, second)
        inode, size, picture = os.stat(first).st_ino, os.stat(first).st_size, rgba(first)
        result = subprocess.run([palsort, first], capture_output=True, text=True)
        check(result.returncode == 0, "link: palsort exited with %d: %s" % (result.returncode, result.stderr))
        check(os.stat(first).st_ino == inode and os.stat(second).st_ino == inode, "link: the file was replaced")
        check(os.stat(first).st_size != size, "link: the file kept its length")
        check(rgba(second) == picture, "link: picture changed")
        check(sorted(os.listdir(folder)) == ["a.png", "b.png"], "link: files came or went")
    finally:
        shutil.rmtree(folder)


def check_kept_slot(palsort, suite):
    """-k 0 on a file whose slot 0 is transparent: the slot keeps its colour
    and its alpha, and its pixels keep index 0."""
    source = os.path.join(suite, "tbbn3p08.png")
    if not os.path.isfile(source):
        return
    folder = tempfile.mkdtemp(prefix="palsort-png-kept-")
    try:
        path = os.path.join(folder, "a.png")
        shutil.copyfile(source, path)
        def slot_zero():
            with open(path, "rb") as f:
                trns = [c[8:-4] for k, c in chunks(f.read())[0] if k == "tRNS"]
            with Image.open(path) as image:
                return image.getpalette()[:3], trns[0][0] if trns else 255, image.histogram()[0]
        before = slot_zero()
        picture = rgba(path)
        with open(path, "rb") as f:
            old_data = f.read()
        result = subprocess.run([palsort, "-k", "0", path], capture_output=True, text=True)
        check(result.returncode == 0, "kept: palsort exited with %d: %s" % (result.returncode, result.stderr))
        after = slot_zero()
        check(after == before, "kept: slot 0 moved")
        with open(path, "rb") as f:
            check(f.read() != old_data, "kept: the file was not sorted")
        check(rgba(path) == picture, "kept: picture changed")
    finally:
        shutil.rmtree(folder)


def main():
    palsort = sys.argv[1]
    suite = sys.argv[2] if len(sys.argv) > 2 else ""
    rng = random.Random(29)
    folder = tempfile.mkdtemp(prefix="palsort-png-")
    try:
        libpng_writer = sys.argv[3] if len(sys.argv) > 3 else ""
        expected = encoder_files(folder, rng, libpng_writer)  # name -> writer, or None: left alone
        if suite and os.path.isdir(suite):
            for name in sorted(os.listdir(suite)):
                if name.endswith(".png"):
                    shutil.copyfile(os.path.join(suite, name), os.path.join(folder, "suite-" + name))
                    with open(os.path.join(suite, name), "rb") as f:
                        data = f.read()
                    expected["suite-" + name] = "PngSuite" if indexed(data) and not name.startswith("x") else None
        else:
            print("note: no PNG suite at %r" % suite)
        before = {}
        for name in expected:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                before[name] = (f.read(), os.stat(path).st_mtime_ns,
                                rgba(path) if expected[name] else None)
        # --check changes nothing, and --json tells each palette, alpha
        # included where an entry is not opaque.
        result = subprocess.run([palsort, "--check", "--each", "--json", folder], capture_output=True, text=True)
        lines = {os.path.basename(line["path"]): line for line in map(json.loads, result.stdout.splitlines())
                 if line.get("type") == "file"}
        for name in expected:
            with open(os.path.join(folder, name), "rb") as f:
                check(f.read() == before[name][0], name + ": changed by --check")
        for name, writer in expected.items():
            if writer is None:
                check(lines[name]["outcome"] == "left_alone", name + ": not left alone")
        if "suite-tbbn3p08.png" in lines:
            check(lines["suite-tbbn3p08.png"]["palette"][0] == "#ffffff00", "tbbn3p08: alpha not told")
            check(all(len(color) == 7 for color in lines["suite-tbbn3p08.png"]["palette"][1:]),
                  "tbbn3p08: alpha told of opaque entries")
        result = subprocess.run([palsort, "--each", folder], capture_output=True, text=True)
        check(result.returncode == 0, "palsort exited with %d: %s" % (result.returncode, result.stderr))
        check(sorted(os.listdir(folder)) == sorted(expected), "files came or went")
        ratios = []
        for name, writer in sorted(expected.items()):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            old_data, old_time, old_picture = before[name]
            if writer is None:
                check(data == old_data and os.stat(path).st_mtime_ns == old_time, name + ": changed")
                continue
            check(rgba(path) == old_picture, name + ": picture changed")
            problem = usage_problem(path)
            check(problem == "", name + ": " + problem)
            old_chunks, old_tail = chunks(old_data)
            new_chunks, new_tail = chunks(data)
            check(new_tail == old_tail, name + ": bytes after IEND changed")
            kept_old = [c for k, c in old_chunks if k not in PALETTE_CHUNKS]
            kept_new = [c for k, c in new_chunks if k not in PALETTE_CHUNKS]
            check(kept_new == kept_old, name + ": a chunk naming no entry changed")
            order = lambda cs: [k for k, _ in cs if k != "tRNS" and k != "IDAT"]
            check(order(new_chunks) == order(old_chunks), name + ": chunks moved")
            check(indexed(data), name + ": not an indexed PNG after")
            if name.startswith(("pillow-", "libpng-")):
                # Their colours are used the more the later they stand.
                check(data != old_data, name + ": not rewritten")
            if data != old_data:
                ratios.append((len(data) / len(old_data), name))
            # The colour bKGD names stays, even where no pixel uses it.
            new_color = old_color = None
            if background_index(data) is not None:
                with Image.open(path) as image:
                    new_color = image.getpalette()[3 * background_index(data):3 * background_index(data) + 3]
                old_path = os.path.join(folder, name + ".old")
                with open(old_path, "wb") as f:
                    f.write(old_data)
                with Image.open(old_path) as image:
                    old_color = image.getpalette()[3 * background_index(old_data):3 * background_index(old_data) + 3]
                os.remove(old_path)
                check(new_color == old_color, name + ": the background colour changed")
        if ratios:
            print("size after/before over %d files rewritten: median %.3f, largest %.3f (%s)"
                  % (len(ratios), statistics.median(r for r, _ in ratios), max(ratios)[0], max(ratios)[1]))
        check_set_with_bmp(palsort, rng)
        check_hard_link(palsort, suite)
        check_kept_slot(palsort, suite)
        failed = {f.split(":")[0] for f in failures}
        print("%d passed, %d failed" % (len(expected) - len(failed), len(failed)))
    finally:
        shutil.rmtree(folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
