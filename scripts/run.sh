#!/usr/bin/env bash
# Builds palsort (Release) and runs it on the paths given, after installing
# the build tools where they are missing (scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/check-writable.sh" run.sh "$here/build/release"
bash "$here/scripts/install-deps.sh" build
# On a terminal the build shows its progress (the first build takes a while);
# into a pipe or a file it says nothing, so that only palsort's own output
# follows.
progress=/dev/null
if [ -t 2 ]; then
  progress=/dev/stderr
  echo "run.sh: building palsort (Release) in build/release ..." >&2
fi
cmake -S "$here" -B "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DPALSORT_TESTS=OFF >"$progress"
cmake --build "$here/build/release" -j "$(nproc)" --target palsort >"$progress"
exec "$here/build/release/palsort" "$@"
