#!/bin/sh
# Runs COMMAND, the tests under Wine, once their Wine prefix PREFIX is ready.
#   with-prefix.sh PREFIX COMMAND...
# The prefix is shared by every build folder and by test runs that may go on
# at the same time. Two Wine processes that both find a prefix missing (or
# made by another Wine version) both set it up, and one of them fails; so the
# first run here makes or updates it while the others wait on a lock beside
# it, and the tests start only once it is complete. Nothing here stops a
# wineserver: another run may be using it.
set -eu
prefix=$1
shift
# Debian's Wine keeps its server's socket in $TMPDIR/wine-XXXXXX (where
# there is no /run/user/UID) and never removes that folder. Every Wine run of
# the tests sets TMPDIR to this folder inside the prefix (palsort_wine_test.cc
# too), so that one wineserver serves them all and nothing of it is left in
# /tmp; removing the prefix removes it.
mkdir -p "$prefix/tmp"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
exec 9>"$prefix.lock"
flock 9
# The settings of the tests' own Wine runs (palsort_wine_test.cc): no
# display, no .NET or HTML engine to install, the first run's language. The
# lock is not passed on, or a wineserver started here would hold it; nor are
# this script's outputs, or ctest would wait for that wineserver to end.
if ! env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$prefix" TMPDIR="$prefix/tmp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 wine cmd.exe /c exit 0 </dev/null >/dev/null 2>"$log" 9>&-; then
  echo "could not make the Wine prefix $prefix:" >&2
  cat "$log" >&2
  exit 1
fi
cat "$log" >&2  # Wine says when it made or updated the prefix
exec 9>&-
rm -f "$log"
trap - EXIT
exec "$@"
