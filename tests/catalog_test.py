#!/usr/bin/env python3
"""The message catalogs are complete: every message of the template that
xgettext gathered from the table (palsort.pot) has a translation in each
language's po/LANG.po (msgcmp, which counts neither an empty nor a fuzzy
one), none is left over from a message that is gone, and each translation
keeps the slots {1} to {9} of its message.

    catalog_test.py MSGCMP TEMPLATE PO_FOLDER LANG..."""
import re
import subprocess
import sys

msgcmp, template, folder, languages = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
failures = []


def entries(path):
    """(msgid, msgstr, fuzzy) of each entry of a .po or .pot, the header
    left out; strings joined and unescaped as far as the check needs."""
    found, msgid, msgstr, fuzzy, field = [], None, None, False, None

    def flush():
        if msgid is not None and msgid != "":
            found.append((msgid, msgstr or "", fuzzy))

    for line in open(path, encoding="utf-8").read().split("\n") + [""]:
        if line.startswith("#,") and "fuzzy" in line:
            fuzzy = True
        elif line.startswith("msgid "):
            flush()
            msgid, msgstr, field = line[7:-1], None, "msgid"
        elif line.startswith("msgstr "):
            msgstr, field = line[8:-1], "msgstr"
        elif line.startswith('"') and field == "msgid":
            msgid += line[1:-1]
        elif line.startswith('"') and field == "msgstr":
            msgstr += line[1:-1]
        elif line.strip() == "" and field == "msgstr":
            flush()
            msgid, msgstr, fuzzy, field = None, None, False, None
    flush()
    return found


def slots(text):
    return sorted(set(re.findall(r"\{[1-9]\}", text)))


wanted = {msgid for msgid, _, _ in entries(template)}
if len(wanted) < 10:
    failures.append(f"{template} holds only {len(wanted)} messages: xgettext found no table")
for language in languages:
    po = f"{folder}/{language}.po"
    done = subprocess.run([msgcmp, po, template], capture_output=True, text=True)
    if done.returncode != 0:
        failures.append(f"{po} lacks translations:\n{done.stderr}")
    for msgid, msgstr, fuzzy in entries(po):
        if msgid not in wanted:
            failures.append(f"{po}: a translation of a message that is gone: {msgid[:60]!r}")
        if fuzzy or msgstr == "":
            failures.append(f"{po}: not translated: {msgid[:60]!r}")
        elif slots(msgid) != slots(msgstr):
            failures.append(f"{po}: slots {slots(msgstr)} for {slots(msgid)} in {msgid[:60]!r}")

for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print(f"{len(wanted)} messages, translated in {', '.join(languages)}")
