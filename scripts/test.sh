#!/usr/bin/env bash
# Builds palsort and runs every test: a plain build (build/test), with the
# Windows program under Wine when mingw-w64 and Wine are installed, then one
# under AddressSanitizer and UndefinedBehaviorSanitizer (build/sanitize).
# First installs what the tests need where it is missing
# (scripts/install-deps.sh test).
# Ends with a summary of what ran, what passed and what was skipped and why;
# exits non-zero when any test failed.
#   bash scripts/test.sh
# The Windows tests' Wine prefix is $PALSORT_WINEPREFIX, by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/palsort/wineprefix: made on first use,
# reused by later runs and shared by runs at the same time.
set -euo pipefail
if [ -n "${PALSORT_WINEPREFIX:-}" ]; then
  wineprefix=$(realpath -m -- "$PALSORT_WINEPREFIX")
elif [ -n "${XDG_CACHE_HOME:-}${HOME:-}" ]; then
  wineprefix=${XDG_CACHE_HOME:-$HOME/.cache}/palsort/wineprefix
fi
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh test
jobs=$(nproc)
wineprefix=${wineprefix:-$root/build/wineprefix}

missing=()
command -v i686-w64-mingw32-g++ >/dev/null || missing+=("mingw-w64 (i686-w64-mingw32-g++)")
command -v wine >/dev/null || missing+=("Wine")
if [ ${#missing[@]} -eq 0 ]; then
  bash scripts/build-windows.sh
  windows=(-DPALSORT_WIN32_EXE="$root/build/win32/palsort.exe"
           -DPALSORT_WIN32_LAUNCHER="$root/build/win32/palsort_launch.exe")
  wine_missing=
else
  wine_missing="${missing[0]}${missing[1]:+ and ${missing[1]}} not found"
  echo "$wine_missing: the Windows program's tests will be skipped"
  windows=(-DPALSORT_WIN32_EXE= -DPALSORT_WIN32_LAUNCHER=)
fi

# run_suite DIR CMAKE-ARGS...: builds DIR and runs its tests, keeping ctest's
# report in DIR/ctest.log. A failed build stops the script; failed tests are
# remembered and the next suite still runs.
failed=0
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DPALSORT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$dir/ctest.log" || failed=1
}

run_suite build/test -DCMAKE_BUILD_TYPE=Release -DPALSORT_WINEPREFIX="$wineprefix" "${windows[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DPALSORT_SANITIZE=ON -DPALSORT_WINE_TESTS=OFF

# statuses DIR: "NAME STATUS" for each test ctest ran in DIR, STATUS being
# passed, skipped or failed.
statuses() {
  awk 'match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /) {
         rest = substr($0, RLENGTH + 1)
         name = rest; sub(/ .*/, "", name)
         rest = substr(rest, length(name) + 1); sub(/^[ .]*[*]*/, "", rest)
         print name, rest ~ /^Passed/ ? "passed" : rest ~ /^(Skipped|Not Run)/ ? "skipped" : "failed"
       }' "$1/ctest.log"
}

# test_output DIR NAME: what the test NAME printed in its last run in DIR.
test_output() {
  awk -v name="$2" '
    /^[0-9]+\/[0-9]+ Testing: / { inside = substr($0, index($0, ": ") + 2) == name; output = 0; next }
    inside && /^<end of output>$/ { exit }
    inside && output { print }
    inside && /^Output:$/ { getline; output = 1 }' "$1/Testing/Temporary/LastTest.log"
}

# skips: from GoogleTest output on standard input, "  skipped NAME: WHY" for
# each test it skipped.
skips() {
  awk '/: Skipped$/ { getline; why = $0; next }
       /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print "  skipped " $4 ": " why }'
}

# why_skipped DIR NAME: the reason the test NAME gave for skipping: the
# GoogleTest message, else its last line of output.
why_skipped() {
  local out
  out=$(test_output "$1" "$2")
  awk '/: Skipped$/ { getline; why = $0; exit }
       NF { why = $0 }
       END { sub(/^[Ss]kipped: */, "", why); print why }' <<<"$out"
}

# suite_line LABEL DIR [NOTE]: one line of counts, then one line for each
# test skipped or failed.
suite_line() {
  local label=$1 dir=$2 note=${3:-} passed=0 skipped=0 failures=0 name status
  local details=()
  while read -r name status; do
    case $status in
      passed) passed=$((passed + 1)) ;;
      skipped) skipped=$((skipped + 1)); details+=("  skipped $name: $(why_skipped "$dir" "$name")") ;;
      *) failures=$((failures + 1)); details+=("  FAILED $name") ;;
    esac
  done < <(statuses "$dir")
  local line="$label: $((passed + skipped + failures)) tests, $passed passed"
  [ "$skipped" -eq 0 ] || line+=", $skipped skipped"
  [ "$failures" -eq 0 ] || line+=", $failures FAILED"
  echo "$line${note:+ ($note)}"
  [ ${#details[@]} -eq 0 ] || printf '%s\n' "${details[@]}"
}

# wine_line: whether the Windows program's tests ran in the plain suite, and
# how they ended.
wine_line() {
  local status out
  status=$(statuses build/test | awk '$1 == "palsort_wine_tests" { print $2 }')
  out=$(test_output build/test palsort_wine_tests)
  local ok skipped counts
  ok=$(grep -c '^\[       OK \] ' <<<"$out" || true)
  skipped=$(skips <<<"$out")
  counts="$ok tests passed"
  [ -z "$skipped" ] || counts+=", $(wc -l <<<"$skipped") skipped"
  case $status in
    passed)
      echo "Windows program under Wine: ran and passed, $counts (Japanese and Western locale; prefix $wineprefix)"
      [ -z "$skipped" ] || echo "$skipped" ;;
    skipped)
      echo "Windows program under Wine: skipped, ${wine_missing:-$(why_skipped build/test palsort_wine_tests)}" ;;
    failed)
      echo "Windows program under Wine: FAILED (see palsort_wine_tests above)" ;;
    *)
      echo "Windows program under Wine: did not run" ;;
  esac
}

echo
echo "==== palsort test summary ===="
suite_line "plain suite (build/test)" build/test
wine_line
suite_line "sanitizer suite (build/sanitize)" build/sanitize "ASan and UBSan; the Windows program is tested in the plain suite"
if [ "$failed" -ne 0 ]; then
  echo "SOME TESTS FAILED"
  exit 1
fi
echo "all tests passed"
