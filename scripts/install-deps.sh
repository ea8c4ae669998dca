#!/usr/bin/env bash
# Checks that what a task needs is installed, and installs what is missing
# from Debian's packages (Debian 12).
#   bash scripts/install-deps.sh [build] [test] [fuzz] [release]...   (default: build)
#     build  cmake, make, g++, nlohmann-json3-dev (header-only), zlib1g-dev and
#            libdeflate-dev (the PNG support) and gettext (the message
#            catalogs), to build palsort (scripts/run.sh)
#     test   the build tools and everything the tests need (scripts/test.sh):
#            GoogleTest, mingw-w64, Wine with its 32-bit build, the locales
#            ja_JP.UTF-8 and en_US.UTF-8, Pillow, ImageMagick, GraphicsMagick
#            and GIMP (writers of 1-, 4-bit and RLE4 files, and with ffmpeg
#            of the PNG test's files), ffmpeg, libpng-dev (the PNG test's
#            program that writes files through libpng), attr, acl and jq
#            (the documented recipes run in a test)
#     fuzz   the build tools, clang and its sanitizer and libFuzzer runtimes
#            (scripts/fuzz.sh)
#     release  the build tools, mingw-w64, dpkg-dev, python3, git and lintian,
#            to make and check the release files (scripts/release.sh,
#            scripts/check-release.sh)
# When everything is there it says nothing and exits 0 at once, without
# asking the network. Otherwise, run as root, it installs what is missing
# with apt-get (adding the i386 architecture for Wine's 32-bit build and
# generating the locales where needed); run as another user, it names what
# is missing and the command that installs it (through sudo where it is
# there, else su), and exits 1.
set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
tasks=("$@")
[ ${#tasks[@]} -gt 0 ] || tasks=(build)

# Each need is "PACKAGE COMMAND": the package counts as there when COMMAND
# is found on PATH, or, where COMMAND is "-", when dpkg has the package
# installed (a library, or a command that a stand-in may shadow).
build_needs=("cmake cmake" "make make" "g++ g++" "nlohmann-json3-dev -" "zlib1g-dev -" "libdeflate-dev -" "gettext msgfmt")
test_needs=("libgtest-dev -"
            "g++-mingw-w64-i686 i686-w64-mingw32-g++" "binutils-mingw-w64-i686 i686-w64-mingw32-objdump"
            "wine wine" "wine32:i386 -"
            "locales -"
            "python3-pil -" "imagemagick -" "graphicsmagick gm" "gimp gimp" "ffmpeg ffmpeg" "libpng-dev -"
            "attr setfattr" "acl setfacl" "jq jq")
fuzz_needs=("clang clang++" "libclang-rt-14-dev -")
release_needs=("g++-mingw-w64-i686 i686-w64-mingw32-g++" "binutils-mingw-w64-i686 i686-w64-mingw32-windres"
               "dpkg-dev dpkg-shlibdeps" "python3 -" "git git" "lintian lintian")
# The locales the tests under Wine run in: Wine takes its ANSI code page
# from the Unix locale, and the Windows tests run under a Japanese and a
# Western one.
test_locales=(ja_JP.UTF-8 en_US.UTF-8)

needs=("${build_needs[@]}")
locales=()
for task in "${tasks[@]}"; do
  case $task in
    build) ;;
    test) needs+=("${test_needs[@]}"); locales+=("${test_locales[@]}") ;;
    fuzz) needs+=("${fuzz_needs[@]}") ;;
    release) needs+=("${release_needs[@]}") ;;
    *) echo "install-deps.sh: unknown task '$task' (build, test, fuzz or release)" >&2; exit 2 ;;
  esac
done

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# missing_packages: the packages of needs that are not there, one a line.
missing_packages() {
  local need package command
  for need in "${needs[@]}"; do
    read -r package command <<<"$need"
    if [ "$command" = - ]; then
      installed "$package" || echo "$package"
    else
      command -v "$command" >/dev/null || echo "$package"
    fi
  done
}

# missing_locales: the locales of locales that are not generated, one a line.
missing_locales() {
  local have name
  have=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/') || true
  for name in ${locales[@]+"${locales[@]}"}; do
    local want
    want=$(tr '[:upper:]' '[:lower:]' <<<"$name" | sed 's/utf-8$/utf8/')
    grep -qxF "$want" <<<"$have" || echo "$name"
  done
}

mapfile -t packages < <(missing_packages | awk '!seen[$0]++')
mapfile -t absent_locales < <(missing_locales)
[ ${#packages[@]} -eq 0 ] && [ ${#absent_locales[@]} -eq 0 ] && exit 0

# describe: what is missing, in words.
describe() {
  local what=${packages[*]}
  [ ${#absent_locales[@]} -eq 0 ] || what+="${what:+, }the locales ${absent_locales[*]}"
  echo "$what"
}
what=$(describe)
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "install-deps.sh: missing for ${tasks[*]}: $what" >&2
  if ! command -v apt-get >/dev/null; then
    echo "install-deps.sh: no apt-get here; install them with this system's own package manager" >&2
  else
    # The command for root, and how to run it: sudo where it is installed,
    # and su, which every Debian has, asking for root's password.
    root_command="bash $(printf '%q' "$script") ${tasks[*]}"
    echo "install-deps.sh: install them as root with:" >&2
    if command -v sudo >/dev/null; then
      echo "  sudo $root_command" >&2
      echo "or, without sudo rights:" >&2
    fi
    echo "  su -c '${root_command//\'/\'\\\'\'}'" >&2
  fi
  exit 1
fi

echo "install-deps.sh: installing $what" >&2
export DEBIAN_FRONTEND=noninteractive
if [ ${#packages[@]} -gt 0 ]; then
  if printf '%s\n' "${packages[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
fi
if [ ${#absent_locales[@]} -gt 0 ]; then
  for name in "${absent_locales[@]}"; do
    # Uncomments the locale's line in /etc/locale.gen, or adds it.
    pattern=$(sed 's/\./\\./g' <<<"$name")
    if grep -qE "^# *$pattern UTF-8" /etc/locale.gen 2>/dev/null; then
      sed -i -E "s/^# *($pattern UTF-8)/\\1/" /etc/locale.gen
    elif ! grep -qE "^$pattern UTF-8" /etc/locale.gen 2>/dev/null; then
      echo "$name UTF-8" >>/etc/locale.gen
    fi
  done
  locale-gen >/dev/null
fi

mapfile -t packages < <(missing_packages | awk '!seen[$0]++')
mapfile -t absent_locales < <(missing_locales)
if [ ${#packages[@]} -gt 0 ] || [ ${#absent_locales[@]} -gt 0 ]; then
  echo "install-deps.sh: still missing after installing: $(describe) (is the command on PATH?)" >&2
  exit 1
fi
