#!/usr/bin/env bash
# Builds palsort and runs every test: the Windows program under Wine (when
# mingw-w64 and Wine are installed; otherwise those tests report themselves
# skipped), a plain build, then one under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

windows=()
if command -v i686-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
  bash scripts/build-windows.sh
  windows=(-DPALSORT_WIN32_EXE="$root/build/win32/palsort.exe"
           -DPALSORT_WIN32_LAUNCHER="$root/build/win32/palsort_launch.exe")
else
  echo "mingw-w64 or Wine not found: the Windows program's tests will be skipped"
  windows=(-DPALSORT_WIN32_EXE= -DPALSORT_WIN32_LAUNCHER=)
fi

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DPALSORT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/test -DCMAKE_BUILD_TYPE=Release "${windows[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DPALSORT_SANITIZE=ON -DPALSORT_WIN32_EXE= -DPALSORT_WIN32_LAUNCHER=
