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
bash scripts/check-writable.sh test.sh "$root/build/test" "$root/build/sanitize" "$root/build/win32"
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
# console report in DIR/ctest.log and its JUnit report in DIR/ctest.xml (the
# tests under Wine write GoogleTest's own beside them, in
# DIR/tests/palsort_wine_tests.xml). A failed build stops the script; failed
# tests are remembered and the next suite still runs.
failed=0
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DPALSORT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  rm -f "$dir/ctest.xml" "$dir/tests/palsort_wine_tests.xml"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --output-junit "$root/$dir/ctest.xml" |
    tee "$dir/ctest.log" || failed=1
}

run_suite build/test -DCMAKE_BUILD_TYPE=Release -DPALSORT_WINEPREFIX="$wineprefix" "${windows[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DPALSORT_SANITIZE=ON -DPALSORT_WINE_TESTS=OFF

# The summary, from the reports of both suites: a line of counts for each,
# then one line for each test skipped (with its reason) or failed; and for the
# tests under Wine, which ctest sees as one test, their cases from
# GoogleTest's report. Exits non-zero when a report is missing or names a
# failure.
summary() {
  python3 - "$wineprefix" "$wine_missing" <<'EOF'
import os
import re
import sys
import xml.etree.ElementTree as ET

wineprefix, wine_missing = sys.argv[1], sys.argv[2]
ok = True


def message_lines(lines):
    """The lines of a GoogleTest message, up to the trace of the scopes it
    came from ("Google Test trace:"), which is no part of it."""
    why = []
    for line in lines:
        if line.strip() == "Google Test trace:":
            break
        why.append(line.strip())
    return why


def skip_reason(output):
    """Why a test skipped, from what it printed: GoogleTest's message (the
    lines after "FILE:LINE: Skipped"), else its last line of output."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            why = []
            for rest in lines[i + 1:]:
                if not rest.strip() or rest.startswith("["):
                    break
                why.append(rest)
            why = message_lines(why)
            if why:
                return " ".join(why)
    lines = [l.strip() for l in lines
             if l.strip() and not l.startswith("The rest of the test output was removed")]
    return re.sub(r"^[Ss]kipped: *", "", lines[-1]) if lines else "no reason given"


def ctest_results(folder):
    """(name, status, detail) for each test in ctest's JUnit report of
    folder, status being passed, skipped or failed; None without a report."""
    try:
        root = ET.parse(os.path.join(folder, "ctest.xml")).getroot()
    except (OSError, ET.ParseError):
        return None
    results = []
    for case in root.iter("testcase"):
        name, status = case.get("name"), case.get("status")
        output = case.findtext("system-out") or ""
        if status == "run":
            results.append((name, "passed", ""))
        elif status == "disabled":
            results.append((name, "skipped", "disabled"))
        elif status == "notrun":
            # ctest's own reasons (SKIP_RETURN_CODE=77,
            # SKIP_REGULAR_EXPRESSION_MATCHED) for a test that skipped
            # itself; any other, such as a missing executable, is a failure.
            skipped = case.find("skipped")
            message = skipped.get("message", "") if skipped is not None else ""
            if message.startswith("SKIP_"):
                results.append((name, "skipped", skip_reason(output)))
            else:
                results.append((name, "failed", "not run: " + message))
        else:
            results.append((name, "failed", ""))
    return results


def gtest_cases(path):
    """(name, status, detail) for each case in a GoogleTest XML report;
    None without one."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    cases = []
    for case in root.iter("testcase"):
        name = case.get("classname", "") + "." + case.get("name", "")
        failure = case.find("failure")
        skipped = case.find("skipped")
        if failure is not None:
            # "FILE:LINE\nwhat was expected": the first line of what.
            lines = failure.get("message", "").splitlines()
            cases.append((name, "failed", lines[1] if len(lines) > 1 else ""))
        elif skipped is not None or case.get("result") == "skipped":
            lines = skipped.get("message", "").splitlines() if skipped is not None else []
            cases.append((name, "skipped", " ".join(message_lines(lines[1:])) or "no reason given"))
        elif case.get("status") == "notrun":
            cases.append((name, "skipped", "disabled"))
        else:
            cases.append((name, "passed", ""))
    return cases


def details(results):
    for name, status, detail in results:
        if status == "skipped":
            print(f"  skipped {name}: {detail}")
        elif status == "failed":
            print(f"  FAILED {name}" + (f": {detail}" if detail else ""))


def counts(results, what):
    passed = sum(1 for r in results if r[1] == "passed")
    skipped = sum(1 for r in results if r[1] == "skipped")
    failures = sum(1 for r in results if r[1] == "failed")
    text = f"{len(results)} {what}, {passed} passed" if what else f"{passed} tests passed"
    if skipped:
        text += f", {skipped} skipped"
    if failures:
        text += f", {failures} FAILED"
    return text, failures


def suite_line(label, folder, note=""):
    """One line of counts, then one line for each test skipped or failed."""
    global ok
    results = ctest_results(folder)
    if results is None:
        print(f"{label}: no report of ctest ({folder}/ctest.xml)")
        ok = False
        return []
    text, failures = counts(results, "tests")
    print(f"{label}: {text}" + (f" ({note})" if note else ""))
    details(results)
    ok = ok and failures == 0
    return results


def wine_line(plain):
    """Whether the Windows program's tests ran in the plain suite, how they
    ended, and each of their cases that skipped or failed."""
    global ok
    status = {name: status for name, status, _ in plain}.get("palsort_wine_tests")
    reason = {name: detail for name, _, detail in plain}.get("palsort_wine_tests", "")
    report = "build/test/tests/palsort_wine_tests.xml"
    cases = gtest_cases(report) if status in ("passed", "failed") else None
    if status == "passed" and cases is not None:
        text, _ = counts(cases, "")
        print(f"Windows program under Wine: ran and passed, {text} "
              f"(Japanese and Western locale; prefix {wineprefix})")
        details(cases)
    elif status == "passed":
        print(f"Windows program under Wine: ran and passed, but left no report of its cases ({report})")
        ok = False
    elif status == "skipped":
        print(f"Windows program under Wine: skipped, {wine_missing or reason}")
    elif status == "failed":
        print("Windows program under Wine: FAILED (see palsort_wine_tests above)")
        if cases is not None:
            details(cases)
    else:
        print("Windows program under Wine: did not run")


print()
print("==== palsort test summary ====")
plain = suite_line("plain suite (build/test)", "build/test")
wine_line(plain)
suite_line("sanitizer suite (build/sanitize)", "build/sanitize",
           "ASan and UBSan; the Windows program is tested in the plain suite")
sys.exit(0 if ok else 1)
EOF
}

summary || failed=1
if [ "$failed" -ne 0 ]; then
  echo "SOME TESTS FAILED"
  exit 1
fi
echo "all tests passed"
