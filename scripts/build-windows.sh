#!/usr/bin/env bash
# Cross-compiles the Windows program: build/win32/palsort.exe, a static 32-bit
# GUI executable (needs g++-mingw-w64-i686).
set -euo pipefail
cd "$(dirname "$0")/.."
# The toolchain file is read on the first configure only: CMake keeps what it
# chose, and warns that the variable was not used when it is given again.
toolchain=()
grep -qs '^CMAKE_TOOLCHAIN_FILE:' build/win32/CMakeCache.txt || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake)
cmake -S . -B build/win32 "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DPALSORT_WERROR=ON >/dev/null
cmake --build build/win32 -j "$(nproc)"
