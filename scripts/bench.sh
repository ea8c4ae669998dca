#!/usr/bin/env bash
# Measures palsort, side by side with what it is compared against, on the
# same files in one run: a folder of 2,000 files of 64x64 against a durable
# copy (cp -r, then sync -f of the copy), a plain cp -r and a Pillow script;
# one 64 MiB file against cp followed by sync of that file and against
# dd bs=1M conv=fsync; counting and remapping against memcpy; peak memory.
# Every figure is the median of several runs; inputs are on disk (synced)
# before each timed run, as files at rest are. docs/benchmarks.md keeps the
# latest report.
#   bash scripts/bench.sh [WORK-FOLDER]   (default: a temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DPALSORT_BENCH=ON -DPALSORT_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target palsort palsort_bench >/dev/null
palsort=$root/build/bench/palsort
bench=$root/build/bench/bench/palsort_bench
work=${1:-$(mktemp -d)}
mkdir -p "$work"
trap 'rm -rf "$work/big" "$work/folders"' EXIT
runs=${PALSORT_BENCH_RUNS:-7}

now() { date +%s%N; }
# median of the numbers on standard input
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# time_ms SETUP COMMAND: runs SETUP untimed, then COMMAND timed, $runs
# times; prints the median in milliseconds.
time_ms() {
  for _ in $(seq "$runs"); do
    eval "$1"
    sync
    local start end
    start=$(now)
    eval "$2"
    end=$(now)
    echo $(((end - start) / 1000))
  done | median | awk '{printf "%.1f", $1 / 1000}'
}
ratio() { awk "BEGIN {printf \"%.2f\", $1 / $2}"; }

echo "## Machine"
echo "$(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(uname -sr), $(df -T "$work" | awk 'NR==2 {print $2}') file system"
echo
echo "## Counting and remapping against memcpy of the same buffer"
"$bench" kernels
echo
echo "## The whole in-memory reorder (count, sort, remap) against memcpy"
"$bench" core
echo

mkdir -p "$work/folders/master"
"$bench" make-folder "$work/folders/master" 2000 64 64
echo "## A folder of 2,000 files of 64x64, median of $runs"
p=$(time_ms "rm -rf '$work/folders/a'; cp -r '$work/folders/master' '$work/folders/a'" "'$palsort' '$work/folders/a'")
d=$(time_ms "rm -rf '$work/folders/b'" "cp -r '$work/folders/master' '$work/folders/b' && sync -f '$work/folders/b'")
c=$(time_ms "rm -rf '$work/folders/c'" "cp -r '$work/folders/master' '$work/folders/c'")
echo "palsort ${p} ms; cp -r + sync -f ${d} ms ($(ratio "$p" "$d")x); cp -r ${c} ms ($(ratio "$p" "$c")x)"
# Debian's own python3 carries Pillow; another one first on PATH may not.
python=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import PIL' 2>/dev/null; then python=$candidate; break; fi
done
if [ -n "$python" ]; then
  y=$(time_ms "rm -rf '$work/folders/e'; cp -r '$work/folders/master' '$work/folders/e'" \
    "'$python' '$root/bench/pillow_sort.py' '$work/folders/e'")
  echo "Pillow script ${y} ms: palsort is $(ratio "$y" "$p")x faster (the script neither flushes nor renames)"
else
  echo "Pillow script: skipped (no Pillow for python3)"
fi
rm -rf "$work/folders/a"
cp -r "$work/folders/master" "$work/folders/a"
rss=$( { /usr/bin/time -f '%M' "$palsort" "$work/folders/a"; } 2>&1 | tail -n 1)
echo "peak memory ${rss} KiB for 2,000 files of $(($(stat -c %s "$work/folders/master/0.bmp") / 1024)) KiB"
rm -rf "$work/folders"
echo

mkdir -p "$work/big"
"$bench" make-file "$work/big/master.bmp" 8192 8192
echo "## One 64 MiB file (8192x8192), median of $runs"
p=$(time_ms "cp '$work/big/master.bmp' '$work/big/a.bmp'" "'$palsort' '$work/big/a.bmp'")
d=$(time_ms "rm -f '$work/big/b.bmp'" "cp '$work/big/master.bmp' '$work/big/b.bmp' && sync '$work/big/b.bmp'")
u=$(time_ms "rm -f '$work/big/c.bmp'" "dd if='$work/big/master.bmp' of='$work/big/c.bmp' bs=1M conv=fsync status=none")
echo "palsort ${p} ms; cp + sync ${d} ms ($(ratio "$p" "$d")x); dd bs=1M conv=fsync ${u} ms ($(ratio "$p" "$u")x)"
cp "$work/big/master.bmp" "$work/big/a.bmp"
rss=$( { /usr/bin/time -f '%M' "$palsort" "$work/big/a.bmp"; } 2>&1 | tail -n 1)
size=$(stat -c %s "$work/big/master.bmp")
echo "peak memory ${rss} KiB for a file of $((size / 1024)) KiB: file + $(((rss - size / 1024) / 1024)) MiB"
