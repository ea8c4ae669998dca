#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for SECONDS, seeded with the BMP
# and PNG suites and fuzz/seeds. A crash stops with its input saved in
# build/fuzz/crashes/ and a non-zero exit.
#   bash scripts/fuzz.sh [SECONDS]
# SECONDS defaults to $PALSORT_FUZZ_SECONDS, else 60 (CI sets 20, see .ci/run).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${PALSORT_FUZZ_SECONDS:-60}}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: SECONDS must be a whole number above 0, not '$seconds'" >&2
  exit 2
fi
bash scripts/install-deps.sh fuzz
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPALSORT_FUZZ=ON -DPALSORT_TESTS=OFF -DPALSORT_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target bitmap_fuzz drop_list_fuzz palette_file_fuzz png_fuzz

corpus=build/fuzz/corpus
mkdir -p "$corpus/bitmap" "$corpus/drop_list" "$corpus/palette_file" "$corpus/png" build/fuzz/crashes
cp fuzz/seeds/bitmap/* "$corpus/bitmap/"
cp fuzz/seeds/drop_list/* "$corpus/drop_list/"
cp fuzz/seeds/palette_file/* "$corpus/palette_file/"
cp fuzz/seeds/png/* "$corpus/png/"
# The indexed files of the PNG suite, and a few others, which the target must
# leave alone.
if [ -d ../shared/pngsuite/png ]; then
  cp ../shared/pngsuite/png/*3p*.png ../shared/pngsuite/png/x*.png "$corpus/png/"
fi
if [ -d ../shared/bmpsuite ]; then
  for f in ../shared/bmpsuite/*/*.bmp; do
    cp "$f" "$corpus/bitmap/suite-$(basename "$(dirname "$f")")-$(basename "$f")"
  done
fi
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for target in bitmap drop_list palette_file png; do
  echo "fuzzing ${target} for ${seconds}s"
  "build/fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/crashes/ "$corpus/$target" 2>&1 | tail -n 15
  test "${PIPESTATUS[0]}" -eq 0
done
