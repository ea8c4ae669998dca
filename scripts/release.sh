#!/usr/bin/env bash
# Makes the release files in dist/, from fresh build folders:
#   dist/palsort_VERSION_ARCH.deb      the Linux program, its manual page,
#                                      README, copyright and changelog
#   dist/palsort-VERSION-win32.zip     palsort.exe, README.txt (English and
#                                      Japanese), LICENSE.txt
#   dist/SHA256SUMS                    the checksums of both
# after installing what it needs where it is missing (scripts/install-deps.sh
# release).
#   bash scripts/release.sh
# The files are reproducible: two builds of one commit, in any two folders,
# at any two times, are the same bytes (scripts/check-release.sh checks it).
# Every time stamp is SOURCE_DATE_EPOCH, by default the time of the commit
# checked out; paths of the checkout are mapped to "." in what is compiled;
# modes, owners and the order of entries are fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
umask 022
export LC_ALL=C.UTF-8 TZ=UTC
linux=build/release-linux
win32=build/release-win32
stage=build/release-stage
bash scripts/check-writable.sh release.sh "$root/$linux" "$root/$win32" "$root/$stage" "$root/dist"
bash scripts/install-deps.sh release
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    echo "release.sh: $root is no git checkout: set SOURCE_DATE_EPOCH to the time of its sources" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
jobs=$(nproc)
python=/usr/bin/python3
rm -rf "$linux" "$win32" "$stage"

# The Linux program, with Debian's build flags (all of its hardening, and the
# checkout's path mapped to ".", as dpkg-buildflags gives them when run here)
# but no debug information: the package holds none, and the build ID, which
# the package keeps, would depend on it (on the compiler's own libraries too).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DPALSORT_TESTS=OFF -DPALSORT_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$linux" -j "$jobs" --target palsort palsort_catalogs >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
changelog_version=$(sed -n '1s/^palsort (\([^)]*\)).*/\1/p' packaging/debian/changelog)
if [ "$changelog_version" != "$version" ]; then
  echo "release.sh: CMakeLists.txt says version $version, but the first entry of" \
    "packaging/debian/changelog is ${changelog_version:-missing}: add an entry for $version" >&2
  exit 1
fi

# The Windows program: paths mapped as above, stripped by the linker and no
# time stamp in its PE header (strip run afterwards would put one in).
cmake -S . -B "$win32" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DPALSORT_WERROR=ON -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$root=." \
  -DCMAKE_EXE_LINKER_FLAGS="-s -Wl,--no-insert-timestamp" >/dev/null
cmake --build "$win32" -j "$jobs" --target palsort >/dev/null

# The package's tree, as Debian lays it out: documents compressed with
# gzip -9n (no name, no time), the program stripped as dh_strip does.
arch=$(dpkg --print-architecture)
deb=$stage/deb
doc=$deb/usr/share/doc/palsort
install -d "$deb/DEBIAN" "$deb/usr/bin" "$deb/usr/share/man/man1" "$doc"
strip --remove-section=.comment --remove-section=.note -o "$deb/usr/bin/palsort" "$linux/palsort"
chmod 0755 "$deb/usr/bin/palsort"
gzip -9n <docs/palsort.1 >"$deb/usr/share/man/man1/palsort.1.gz"
# The README of the installed program (the sources' own tells how to build).
gzip -9n <packaging/debian/README.md >"$doc/README.md.gz"
# The details the README links to, beside it as docs/ (benchmark figures
# are for developers, and stay in the sources).
install -d "$doc/docs"
for page in docs/*.md; do
  [ "$page" = docs/benchmarks.md ] && continue
  gzip -9n <"$page" >"$doc/docs/$(basename "$page").gz"
  chmod 0644 "$doc/docs/$(basename "$page").gz"
done
gzip -9n <packaging/debian/changelog >"$doc/changelog.gz"
install -m 0644 packaging/debian/copyright "$doc/copyright"
# The message catalogs, where gettext looks for them.
for catalog in "$linux"/locale/*/LC_MESSAGES/palsort.mo; do
  language=$(basename "$(dirname "$(dirname "$catalog")")")
  install -d "$deb/usr/share/locale/$language/LC_MESSAGES"
  install -m 0644 "$catalog" "$deb/usr/share/locale/$language/LC_MESSAGES/palsort.mo"
done
chmod 0644 "$deb/usr/share/man/man1/palsort.1.gz" "$doc/README.md.gz" "$doc/changelog.gz"
# The libraries the program needs, as dpkg-shlibdeps finds them; it asks for
# a debian/control, which only has to name the package.
mkdir -p "$stage/shlibs/debian"
printf 'Source: palsort\n\nPackage: palsort\nArchitecture: any\n' >"$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O "$root/$deb/usr/bin/palsort" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "release.sh: dpkg-shlibdeps found no libraries for palsort" >&2; exit 1; }
# Installed-Size as dpkg-gencontrol counts it: each file's KiB, rounded up,
# and one for each folder.
installed_size=$(find "$deb" -path "$deb/DEBIAN" -prune -o -printf '%y %s\n' |
  awk '$1 == "f" { kib += int(($2 + 1023) / 1024) } $1 != "f" { kib += 1 } END { print kib }')
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  -e "s/@DEPENDS@/$depends/" packaging/debian/control >"$deb/DEBIAN/control"
(cd "$deb" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$deb/DEBIAN/md5sums"
chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
find "$deb" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# The zip's files: the program, and texts with Windows line ends
# (README.txt in UTF-8 with a byte order mark, so that every Notepad reads
# its Japanese).
zip=$stage/zip
mkdir -p "$zip"
install -m 0644 "$win32/palsort.exe" "$zip/palsort.exe"
{ printf '\357\273\277'; sed -e "s/@VERSION@/$version/" -e 's/$/\r/' packaging/windows/README.txt; } >"$zip/README.txt"
sed -e 's/$/\r/' LICENSE >"$zip/LICENSE.txt"

mkdir -p dist
deb_name=palsort_${version}_${arch}.deb
zip_name=palsort-${version}-win32.zip
rm -f "dist/$deb_name" "dist/$zip_name" dist/SHA256SUMS
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$deb" "dist/$deb_name" >/dev/null
# Entries in name order, each with the commit's time (in UTC), the same
# attributes and the same compression, and no extra fields.
"$python" - "$zip" "dist/$zip_name" <<'EOF'
import os
import sys
import time
import zipfile

folder, out = sys.argv[1], sys.argv[2]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
with zipfile.ZipFile(out, "w") as archive:
    for name in sorted(os.listdir(folder)):
        entry = zipfile.ZipInfo(name, date_time=stamp)
        entry.create_system = 0  # MS-DOS attributes, as Windows writes them
        entry.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(folder, name), "rb") as f:
            archive.writestr(entry, f.read(), compresslevel=9)
EOF
(cd dist && sha256sum "$deb_name" "$zip_name" >SHA256SUMS)
touch -d "@$SOURCE_DATE_EPOCH" "dist/$deb_name" "dist/$zip_name" dist/SHA256SUMS
echo "release.sh: made in $root/dist:"
sed 's/^/  /' dist/SHA256SUMS
