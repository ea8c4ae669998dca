#!/usr/bin/env python3
"""Every command line the documents show a user (README.md, docs/*.md, the
installed README and the manual page's examples) run as written, in a tree of small pictures laid out
as the examples expect: each must end as documented (0, or 1 for a check
that finds a file to sort) and print no "null". A command meant for a build
(--check, --json, a Makefile rule) runs twice in a row and must give the
same answer both times: its output, its exit status and the files it
writes beside the pictures.

    recipes_test.py PALSORT SOURCE_DIR

Exits 77 (skipped) when jq or make, which the recipes use, is missing."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

palsort, source = sys.argv[1], sys.argv[2]
for tool in ("jq", "make"):
    if shutil.which(tool) is None:
        print(f"skipped: {tool} is not installed")
        sys.exit(77)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


# ---- The recipes, as the documents give them ----


def markdown_recipes(path):
    """The palsort command lines of the indented code blocks of a Markdown
    file, a line ending in "|" joined with the next, a trailing comment
    dropped; and each block that is a Makefile rule, whole."""
    recipes = []
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks, block = [], []
    for line in lines + [""]:
        if line.startswith("    ") or (block and line.startswith("\t")):
            block.append(line[4:] if line.startswith("    ") else line)
        elif line.strip() == "" and block:
            blocks.append(block)
            block = []
        elif block:
            blocks.append(block)
            block = []
    for block in blocks:
        if re.match(r"^[\w-]+:$", block[0]) and len(block) > 1 and block[1].startswith("\t"):
            recipes.append(("make", "\n".join(block) + "\n"))
            continue
        joined = ""
        for line in block:
            line = re.sub(r"\s{2,}# .*$", "", line).rstrip()
            joined = (joined + " " + line.strip()) if joined else line
            if joined.endswith("|"):
                continue
            if joined.startswith("palsort "):
                recipes.append(("shell", joined))
            joined = ""
    return recipes


def manual_recipes(path):
    """The command lines between .EX and .EE in the manual page, unescaped."""
    recipes, inside = [], False
    for line in open(path, encoding="utf-8").read().split("\n"):
        if line == ".EX":
            inside = True
        elif line == ".EE":
            inside = False
        elif inside:
            text = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\(dq", '"').replace("\\e", "\\")
            if text.startswith("palsort "):
                recipes.append(("shell", text))
    return recipes


sources = {
    "README.md": os.path.join(source, "README.md"),
    "packaging/debian/README.md": os.path.join(source, "packaging", "debian", "README.md"),
}
for name in sorted(os.listdir(os.path.join(source, "docs"))):
    if name.endswith(".md"):
        sources["docs/" + name] = os.path.join(source, "docs", name)
recipes = []
for name, path in sources.items():
    recipes += [(name, kind, text) for kind, text in markdown_recipes(path)]
recipes += [("docs/palsort.1", kind, text) for kind, text in manual_recipes(os.path.join(source, "docs", "palsort.1"))]

# The documents that show command lines, so that a change to how they are
# written cannot leave this test running none of them.
for name in ("README.md", "packaging/debian/README.md", "docs/pipelines.md", "docs/sets.md", "docs/palsort.1"):
    check(any(r[0] == name for r in recipes), f"no command line found in {name}")
check(any(r[1] == "make" for r in recipes), "no Makefile rule found")


# ---- The tree they run in ----


def bmp(pixels, palette, width):
    """An 8-bit bottom-up BMP: pixels row by row from the top, palette as
    (r, g, b) triples."""
    height = len(pixels) // width
    stride = (width + 3) // 4 * 4
    rows = b""
    for y in reversed(range(height)):
        row = bytes(pixels[y * width : (y + 1) * width])
        rows += row + b"\0" * (stride - width)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(rows), 2835, 2835, len(palette), 0)
    return header + info + table + rows


# Slot 3 holds the hero's outline colour, #203040, which the recipes look
# up; the later a slot, the more it is used, so every picture needs sorting.
PALETTE = [(0x10 * i, 0x08 * i, 0xFF - 0x10 * i) for i in range(16)]
PALETTE[3] = (0x20, 0x30, 0x40)


def picture(seed):
    pixels = []
    for slot in range(16):
        pixels += [slot] * (slot + 1 + seed)
    pixels += [15] * ((-len(pixels)) % 8)
    return bmp(pixels, PALETTE, 8)


def jasc(palette):
    return "JASC-PAL\r\n0100\r\n%d\r\n" % len(palette) + "".join("%d %d %d\r\n" % c for c in palette)


def make_tree(root):
    files = {
        "art/title.bmp": picture(0),
        "art/backgrounds/sky.bmp": picture(1),
        "sprites/hero.bmp": picture(2),
        "sprites/enemy.bmp": picture(3),
        "game/sprites/hero.bmp": picture(2),
        "game/sprites/items/coin.bmp": picture(4),
        "icons/folder.bmp": picture(5),
        "assets/tiles/grass.bmp": picture(6),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    with open(os.path.join(root, "sprites/hero.pal"), "w", newline="") as out:
        out.write(jasc(PALETTE))
    os.makedirs(os.path.join(root, "src"))


def written(root):
    """What the recipe wrote beside the pictures: the files of src/."""
    found = {}
    for folder, _, names in os.walk(os.path.join(root, "src")):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                found[os.path.relpath(os.path.join(folder, name), root)] = f.read()
    return found


def run(kind, text, root):
    env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(palsort)) + os.pathsep + os.environ["PATH"])
    env.pop("LC_ALL", None)
    env["LANG"] = "C.UTF-8"
    if kind == "make":
        with open(os.path.join(root, "Makefile"), "w") as out:
            out.write(text)
        target = text.split(":")[0]
        command = ["make", "-s", target]
    else:
        command = ["bash", "-o", "pipefail", "-c", text]
    done = subprocess.run(command, cwd=root, env=env, capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr, written(root)


for name, kind, text in recipes:
    what = f"{name}: {text.strip()!r}"
    for_builds = kind == "make" or "--check" in text or "--json" in text
    with tempfile.TemporaryDirectory(prefix="palsort-recipes-") as root:
        make_tree(root)
        first = run(kind, text, root)
        status, out, err, files = first
        checks = "--check" in text
        # A check fails on a tree with files to sort: make says so by 2.
        expected = (2 if kind == "make" else 1) if checks else 0
        check(status == expected, f"{what} ended with {status}, not {expected}: {err.decode(errors='replace')}")
        shown = out + b"".join(files.values())
        check(b"null" not in shown, f"{what} printed null: {shown.decode(errors='replace')}")
        if "> src/" in text or "HERO_OUTLINE" in text:
            check(re.search(rb"#define HERO_OUTLINE \d+\n", shown) is not None, f"{what} wrote {shown!r}")
        if checks and " -q" not in text:
            check(b"would be sorted" in err, f"{what} named no file to sort: {err!r}")
        if for_builds:
            second = run(kind, text, root)
            check(second[0] == first[0], f"{what} ended with {second[0]} the second time, {first[0]} the first")
            check(second[1] == first[1], f"{what} printed {second[1]!r} the second time, {first[1]!r} the first")
            check(second[3] == first[3], f"{what} wrote {second[3]!r} the second time, {first[3]!r} the first")
    print("ran:", what)

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print(f"{len(recipes)} command lines, as documented")
