#!/usr/bin/env bash
# Builds palsort (Release) and runs it on the paths given.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$here" -B "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DPALSORT_TESTS=OFF >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target palsort >/dev/null
exec "$here/build/release/palsort" "$@"
