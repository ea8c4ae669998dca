#!/usr/bin/env bash
# Checks the release files (scripts/release.sh): builds them twice, from two
# copies of this checkout in two scratch folders (paths of other lengths,
# another umask, time zone and locale, one after the other), and checks
# that the .deb, the zip and palsort.exe are the same bytes; then unpacks the
# .deb into a scratch root (dpkg -x) and runs the program from there, checks
# the zip's entries and the checksums, and runs lintian on the .deb.
#   bash scripts/check-release.sh
# Ends with a summary; exits non-zero when any check failed. The copies are
# the files git knows of, as they are in the working tree, built with the
# time of the commit checked out (SOURCE_DATE_EPOCH, unless it is set).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scratch=build/check-release
bash scripts/check-writable.sh check-release.sh "$root/$scratch"
bash scripts/install-deps.sh release
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
rm -rf "$scratch"
mkdir -p "$scratch"
first=$root/$scratch/a
second=$root/$scratch/second-build-in-a-longer-folder
problems=()

# copy_tree FOLDER: the files git knows of (tracked, or new and not ignored),
# as the working tree has them.
copy_tree() {
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' name; do [ -e "$name" ] && printf '%s\0' "$name"; done |
    tar --null -T - -cf - | tar -xf - -C "$1"
}

# summary: what was checked and what failed, last in the log; exits 1 when
# anything failed.
summary() {
  echo
  echo "==== palsort release check ===="
  if [ -n "${deb:-}" ]; then
    echo "files of both builds (sha256):"
    (cd "$first/dist" && sha256sum "$deb" "$zip" && cd "$first/build/release-win32" && sha256sum palsort.exe) |
      sed 's/^/  /'
    echo "lintian: ${lintian_out:-no tags}"
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    printf '  FAILED: %s\n' "${problems[@]}"
    echo "release check FAILED"
    exit 1
  fi
  echo "release check passed: both builds the same bytes; $("$target/usr/bin/palsort" --version | head -1)" \
    "runs from the unpacked .deb"
}

copy_tree "$first"
echo "check-release.sh: first build, in $first"
(cd "$first" && umask 022 && TZ=UTC LC_ALL=C.UTF-8 bash scripts/release.sh) || problems+=("the first build failed")
copy_tree "$second"
japanese=C.UTF-8
locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' && japanese=ja_JP.UTF-8
echo "check-release.sh: second build, in $second"
(cd "$second" && umask 002 && TZ=Asia/Tokyo LC_ALL=$japanese bash scripts/release.sh) ||
  problems+=("the second build failed")
[ ${#problems[@]} -eq 0 ] || summary

# The same bytes in both, file by file.
mapfile -t made < <(cd "$first/dist" && ls)
for name in "${made[@]}" palsort.exe; do
  if [ "$name" = palsort.exe ]; then
    a=$first/build/release-win32/palsort.exe b=$second/build/release-win32/palsort.exe
  else
    a=$first/dist/$name b=$second/dist/$name
  fi
  if [ ! -f "$b" ]; then
    problems+=("$name was made by the first build only")
  elif ! cmp -s "$a" "$b"; then
    problems+=("$name differs between the two builds: $a $b (diffoscope shows how)")
  fi
done
deb=$(cd "$first/dist" && ls palsort_*.deb)
zip=$(cd "$first/dist" && ls palsort-*-win32.zip)
version=${deb#palsort_}
version=${version%%_*}

# The .deb unpacked into a scratch root, and the program run from there.
target=$root/$scratch/root
dpkg -x "$first/dist/$deb" "$target"
if ! shown=$("$target/usr/bin/palsort" --version 2>&1); then
  problems+=("palsort --version from the unpacked .deb failed: $shown")
elif [ "$shown" != "$(printf 'palsort %s\nLicense: MIT' "$version")" ]; then
  problems+=("palsort --version from the unpacked .deb says: $shown")
fi
for file in usr/share/man/man1/palsort.1.gz usr/share/doc/palsort/copyright usr/share/doc/palsort/changelog.gz \
  usr/share/doc/palsort/README.md.gz usr/share/doc/palsort/docs/rewriting.md.gz \
  usr/share/locale/ja/LC_MESSAGES/palsort.mo; do
  [ -f "$target/$file" ] || problems+=("the .deb holds no /$file")
done
# The installed README speaks of the installed program, not of the sources.
if zcat "$target/usr/share/doc/palsort/README.md.gz" 2>/dev/null | grep -q 'scripts/'; then
  problems+=("the .deb's README.md tells how to build from the sources")
fi

# The zip's entries, and palsort.exe in it as it was built.
if ! entries=$(/usr/bin/python3 - "$first/dist/$zip" "$first/build/release-win32/palsort.exe" <<'EOF'
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    names = archive.namelist()
    print(" ".join(names))
    if archive.testzip() is not None:
        sys.exit(1)
    with open(sys.argv[2], "rb") as exe:
        sys.exit(0 if archive.read("palsort.exe") == exe.read() else 1)
EOF
); then
  problems+=("the zip is damaged, or its palsort.exe is not the one built")
fi
[ "$entries" = "LICENSE.txt README.txt palsort.exe" ] || problems+=("the zip holds: $entries")
(cd "$first/dist" && sha256sum --quiet -c SHA256SUMS) || problems+=("dist/SHA256SUMS does not match the files")

# lintian: any error fails the check; its warnings are shown.
echo "check-release.sh: lintian $deb"
lintian_out=$(lintian "$first/dist/$deb" 2>&1) || problems+=("lintian reports errors on $deb")
lintian_out=$(grep -v '^running with root privileges is not recommended!$' <<<"$lintian_out" || true)
summary
