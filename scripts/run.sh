#!/usr/bin/env bash
# Builds palsort (Release) and runs it on the paths given, after installing
# the build tools where they are missing (scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/check-writable.sh" run.sh "$here/build/release"
bash "$here/scripts/install-deps.sh" build
cmake -S "$here" -B "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DPALSORT_TESTS=OFF >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target palsort >/dev/null
exec "$here/build/release/palsort" "$@"
