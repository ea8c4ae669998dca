#!/usr/bin/env bash
# Cross-compiles the Windows program: build/win32/palsort.exe, a static 32-bit
# GUI executable (needs g++-mingw-w64-i686).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
  -DPALSORT_WERROR=ON >/dev/null
cmake --build build/win32 -j "$(nproc)"
