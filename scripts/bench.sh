#!/usr/bin/env bash
# Measures palsort: the in-memory core against memcpy, against the plain
# exchange sort, the whole program on one 64 MiB file against cp, on a folder
# of 10,000 small files against cp -r, and its peak memory. Prints one
# report; docs/benchmarks.md keeps the latest.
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
runs=7

now() { date +%s%N; }
# median of the numbers on standard input
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# time_ms SETUP COMMAND: runs SETUP untimed, then COMMAND timed, $runs times;
# prints the median in milliseconds.
time_ms() {
  for _ in $(seq "$runs"); do
    eval "$1"
    local start end
    start=$(now)
    eval "$2"
    end=$(now)
    echo $(((end - start) / 1000))
  done | median | awk '{printf "%.1f", $1 / 1000}'
}

echo "## Machine"
echo "$(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(uname -sr), $(df -T "$work" | awk 'NR==2 {print $2}') file system"
echo
echo "## In-memory core (count, sort, remap) against memcpy of the same bytes"
"$bench" core
echo
echo "## Against the plain exchange sort"
"$bench" exchange
echo

mkdir -p "$work/big"
"$bench" make-file "$work/big/master.bmp" 8192 8192
cat "$work/big/master.bmp" >/dev/null
echo "## One 64 MiB file (8192x8192), median of $runs, warm cache"
p=$(time_ms "cp '$work/big/master.bmp' '$work/big/a.bmp'" "'$palsort' '$work/big/a.bmp'")
c=$(time_ms "rm -f '$work/big/b.bmp'" "cp '$work/big/master.bmp' '$work/big/b.bmp'")
u=$(time_ms "rm -f '$work/big/c.bmp'" "dd if='$work/big/master.bmp' of='$work/big/c.bmp' bs=1M status=none")
echo "palsort ${p} ms, cp ${c} ms, ratio $(awk "BEGIN {printf \"%.2f\", $p / $c}")x"
echo "(for reference: dd bs=1M, which reads and writes through user space as palsort does, ${u} ms)"
cp "$work/big/master.bmp" "$work/big/a.bmp"
rss=$( { /usr/bin/time -f '%M' "$palsort" "$work/big/a.bmp"; } 2>&1 | tail -n 1)
size=$(stat -c %s "$work/big/master.bmp")
echo "peak memory ${rss} KiB for a file of $((size / 1024)) KiB: file + $(((rss - size / 1024) / 1024)) MiB"
echo

mkdir -p "$work/folders/master"
"$bench" make-folder "$work/folders/master" 10000 64 64
echo "## A folder of 10,000 files of 64x64, median of $runs"
p=$(time_ms "rm -rf '$work/folders/a'; cp -r '$work/folders/master' '$work/folders/a'" "'$palsort' '$work/folders/a'")
c=$(time_ms "rm -rf '$work/folders/b'" "cp -r '$work/folders/master' '$work/folders/b'")
echo "palsort ${p} ms, cp -r ${c} ms, ratio $(awk "BEGIN {printf \"%.2f\", $p / $c}")x"
