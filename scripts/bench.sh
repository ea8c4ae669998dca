#!/usr/bin/env bash
# Measures palsort, side by side with what it is compared against, on the
# same files in one run:
#   - a folder of 2,000 files of 64x64 against a durable copy (cp -r, then
#     sync -f of the copy), a plain cp -r and a Pillow script; peak memory;
#     the same rewrite done the safe way with nothing else (the floor), when
#     ../shared/floor/safe_floor.c is there;
#   - sets by default against --each, and --each against the floor, on
#     2,000 files that share one palette and on 2,000 that each have their
#     own: paired whole commands, each making its fresh copy of the files,
#     raw and with the setup taken off (net; see paired); and default and
#     --each against the floor on 2,000 4-bit files;
#   - with another program's unflushed writes on the same file system (a
#     fresh 3,000 MB written with dd just before each timed run): one small
#     file against cp + sync of that file, and the 2,000 files against
#     their time without the load;
#   - 20,000 files in one folder: the cost of a file against that in the
#     folder of 2,000, default and --each against the floor (paired), peak
#     memory at both sizes; peak memory for 100,000 small files, each with
#     its own palette and all sharing one (against --each);
#   - palettes alike as sprite sets' are (palsort_bench make-shape: one entry
#     changed, a family with two entries changed and 8 slots used, a
#     sliding window of colours, one permuted palette): sets by default
#     against --each, paired, at 20,000, 40,000 and 100,000 files, and
#     peak memory of the default with and without -k 0;
#   - one file of 1.3 GB (36000x36000) against cp + sync of that file, its
#     peak memory, what deleting the replaced original costs alone, and the
#     32-bit Windows program on a copy of it under Wine (same bytes?), when
#     mingw-w64 and Wine are installed;
#   - 2,000 small indexed PNG files against a Pillow script, and their
#     size after against before;
#   - counting and remapping against memcpy.
# Every figure is the median of several runs; inputs are on disk (synced)
# before each timed run, as files at rest are. docs/benchmarks.md keeps the
# latest report.
#   bash scripts/bench.sh [WORK-FOLDER]   (default: a temporary folder)
# Environment: PALSORT_BENCH_RUNS (7), PALSORT_BENCH_LARGE_RUNS (5),
# PALSORT_BENCH_LARGE=0 leaves out the 1.3 GB file (it needs some 4 GB of
# disk), PALSORT_BENCH_LOAD_MB (3000) the size of the other program's writes,
# PALSORT_BENCH_LOAD=0 leaves those runs out, PALSORT_BENCH_SHAPES=0 the
# palettes alike, PALSORT_BENCH_SHAPE_RUNS (3) the pairs for each of them and
# PALSORT_BENCH_SHAPE_SIZES ("20000 40000 100000") their sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DPALSORT_BENCH=ON -DPALSORT_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target palsort palsort_bench >/dev/null
palsort=$root/build/bench/palsort
bench=$root/build/bench/bench/palsort_bench
made_work=
if [ -n "${1:-}" ]; then work=$1; else work=$(mktemp -d); made_work=1; fi
mkdir -p "$work"
work=$(realpath "$work")
trap 'rm -rf "$work/big" "$work/folders" "$work/pair" "$work/load" "$work/safe_floor" "$work/dirty" "$work/win32-build.log"; if [ -n "$made_work" ]; then rmdir "$work"; fi' EXIT
runs=${PALSORT_BENCH_RUNS:-7}
large_runs=${PALSORT_BENCH_LARGE_RUNS:-5}
load_mb=${PALSORT_BENCH_LOAD_MB:-3000}

now() { date +%s%N; }
# median of the numbers on standard input
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Runs SETUP untimed, flushes everything to disk, then, when $loaded is set,
# writes the other program's load (not flushed) and notes how much of it
# is still waiting to be written; then times COMMAND. Prints microseconds.
one_run() {
  eval "$1"
  sync
  if [ -n "${loaded:-}" ]; then
    dd if=/dev/zero of="$work/load" bs=1M count="$load_mb" status=none
    awk '/^Dirty:/ {print $2}' /proc/meminfo >>"$work/dirty"
  fi
  local start end
  start=$(now)
  eval "$2"
  end=$(now)
  if [ -n "${loaded:-}" ]; then rm -f "$work/load"; fi
  echo $(((end - start) / 1000))
}
# time_ms SETUP COMMAND: one_run $runs times; prints the median in
# milliseconds. The setup is never timed.
time_ms() {
  for _ in $(seq "$runs"); do one_run "$1" "$2"; done | median | awk '{printf "%.1f", $1 / 1000}'
}
ratio() { awk "BEGIN {printf \"%.2f\", $1 / $2}"; }
# paired MASTER COMMAND_A COMMAND_B: A against B on fresh copies of the
# folder MASTER, as whole commands: each run makes the copy (rm -rf of the
# last one, cp -r, sync -f of the copy), then runs the command on it (@ in
# a command is the copy), and is timed from start to end, setup included.
# Runs A, B and the setup alone in turn, $runs times each, so that both
# sides see the same drift of the machine. Prints
#   A MS B MS SETUP MS RAW NET
# the medians of the whole runs (A, B) and of the setup alone, the median
# of the ratios of A to B run by run (raw) and the ratio with the setup
# taken off both medians (net).
paired() {
  local master=$1 copy=$work/pair i t0 t1 ta tb ts
  local a=${2//@/$copy} b=${3//@/$copy}
  local setup="rm -rf '$copy' && cp -r '$master' '$copy' && sync -f '$copy'"
  for i in $(seq "$runs"); do
    t0=$(now); sh -c "$setup && $a" >/dev/null; t1=$(now); ta=$((t1 - t0))
    t0=$(now); sh -c "$setup && $b" >/dev/null; t1=$(now); tb=$((t1 - t0))
    t0=$(now); sh -c "$setup" >/dev/null; t1=$(now); ts=$((t1 - t0))
    echo "$ta $tb $ts"
  done | awk '
    function median(v, n,   i, j, x) {
      for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j > 0 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { a[NR] = $1; b[NR] = $2; s[NR] = $3; r[NR] = $1 / $2 }
    END {
      ma = median(a, NR); mb = median(b, NR); ms = median(s, NR); mr = median(r, NR)
      printf "%.1f %.1f %.1f %.2f %.2f\n", ma / 1e6, mb / 1e6, ms / 1e6, mr, (ma - ms) / (mb - ms)
    }'
  rm -rf "$copy"
}
# pair_line LABEL_A LABEL_B MASTER COMMAND_A COMMAND_B: paired, as a line
pair_line() {
  local out
  read -r -a out <<<"$(paired "$3" "$4" "$5")"
  echo "$1 ${out[0]} ms, $2 ${out[1]} ms, setup alone ${out[2]} ms: raw $1/$2 ${out[3]}x, net ${out[4]}x"
}
# peak_kib COMMAND...: the peak resident memory of COMMAND in KiB
peak_kib() { { /usr/bin/time -f '%M' "$@" >/dev/null; } 2>&1 | tail -n 1; }
avail_mb() { df -Pm "$work" | awk 'NR==2 {print $4}'; }

echo "## Machine"
echo "$(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(uname -sr), $(df -T "$work" | awk 'NR==2 {print $2}') file system"
echo "load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo
echo "## Counting and remapping against memcpy of the same buffer"
"$bench" kernels
echo
echo "## The whole in-memory reorder (count, sort, remap) against memcpy"
"$bench" core
echo

f=$work/folders
mkdir -p "$f/master"
"$bench" make-folder "$f/master" 2000 64 64
echo "## A folder of 2,000 files of 64x64, median of $runs"
p=$(time_ms "rm -rf '$f/a'; cp -r '$f/master' '$f/a'" "'$palsort' '$f/a'")
d=$(time_ms "rm -rf '$f/b'" "cp -r '$f/master' '$f/b' && sync -f '$f/b'")
c=$(time_ms "rm -rf '$f/c'" "cp -r '$f/master' '$f/c'")
rm -rf "$f/b" "$f/c"
echo "palsort ${p} ms; cp -r + sync -f ${d} ms ($(ratio "$p" "$d")x); cp -r ${c} ms ($(ratio "$p" "$c")x)"
# Debian's own python3 carries Pillow; another one first on PATH may not.
python=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import PIL' 2>/dev/null; then python=$candidate; break; fi
done
if [ -n "$python" ]; then
  y=$(time_ms "rm -rf '$f/e'; cp -r '$f/master' '$f/e'" "'$python' '$root/bench/pillow_sort.py' '$f/e'")
  rm -rf "$f/e"
  echo "Pillow script ${y} ms: palsort is $(ratio "$y" "$p")x faster (the script neither flushes nor renames)"
else
  echo "Pillow script: skipped (no Pillow for python3)"
fi
rm -rf "$f/a"
cp -r "$f/master" "$f/a"
sync
rss2k=$(peak_kib "$palsort" "$f/a")
echo "peak memory ${rss2k} KiB for 2,000 files of $(($(stat -c %s "$f/master/0.bmp") / 1024)) KiB"
floor_c=$root/../shared/floor/safe_floor.c
floor=
if [ -f "$floor_c" ] && cc -O2 -pthread -o "$work/safe_floor" "$floor_c" 2>/dev/null; then
  floor=$work/safe_floor
  # The run whose total is the median, phase by phase.
  for _ in $(seq "$runs"); do
    rm -rf "$f/w"
    cp -r "$f/master" "$f/w"
    sync
    "$floor" "$f/w" 16
  done | awk '{t = $(NF - 1); print t "\t" $0}' | sort -n | awk -F '\t' '{a[NR] = $2} END {print "floor: " a[int((NR+1)/2)]}'
  rm -rf "$f/w"
else
  echo "floor: skipped (no ../shared/floor/safe_floor.c)"
fi
echo

# Indexed PNG files: 2,000 small ones as Pillow writes them (half 4-bit,
# half 8-bit, every other one with tRNS), palsort by default and with
# --each against a Pillow script that does the same job (remap_palette,
# tRNS carried, saved over the file), paired whole commands; and the size
# of the files palsort wrote against the originals.
if [ -n "$python" ]; then
  mkdir -p "$f/png"
  "$python" "$root/bench/make_png_folder.py" "$f/png" 2000 64
  echo "## A folder of 2,000 indexed PNG files of 64x64, paired, median of $runs"
  pair_line "palsort" "Pillow" "$f/png" "'$palsort' @" "'$python' -W ignore '$root/bench/pillow_sort_png.py' @"
  pair_line "palsort --each" "Pillow" "$f/png" "'$palsort' --each @" "'$python' -W ignore '$root/bench/pillow_sort_png.py' @"
  rm -rf "$f/w"
  cp -r "$f/png" "$f/w"
  "$palsort" --each "$f/w"
  "$python" - "$f/png" "$f/w" <<'PY'
import os, statistics, sys
before, after = sys.argv[1], sys.argv[2]
ratios = sorted(os.path.getsize(os.path.join(after, n)) / os.path.getsize(os.path.join(before, n))
                for n in os.listdir(before))
print("size after/before: median %.3f, largest %.3f" % (statistics.median(ratios), ratios[-1]))
PY
  rm -rf "$f/w" "$f/png"
  echo
fi

# Sets by default against --each, and --each against the floor, on the
# same files: 2,000 that share one palette and 2,000 that each have their
# own; each pair as whole commands, fresh copy included (see paired).
mkdir -p "$f/distinct"
"$bench" make-folder "$f/distinct" 2000 64 64 distinct
echo "## Sets by default and --each, 2,000 files of 64x64, paired, median of $runs"
for kind in shared distinct; do
  if [ "$kind" = shared ]; then m=$f/master; else m=$f/distinct; fi
  echo "$kind palettes: $(pair_line default --each "$m" "'$palsort' -q @" "'$palsort' -q --each @")"
  if [ -n "$floor" ]; then
    echo "$kind palettes: $(pair_line --each floor "$m" "'$palsort' -q --each @" "'$floor' @ 16")"
  fi
done
rm -rf "$f/distinct"
echo
# 4-bit files: the same folder of 2,000 files of 64x64, 16 colours each,
# against the floor, paired.
mkdir -p "$f/four"
"$bench" make-folder "$f/four" 2000 64 64 4bit
echo "## 2,000 4-bit files of 64x64, paired, median of $runs"
if [ -n "$floor" ]; then
  echo "4-bit: $(pair_line default floor "$f/four" "'$palsort' -q @" "'$floor' @ 16")"
  echo "4-bit: $(pair_line --each floor "$f/four" "'$palsort' -q --each @" "'$floor' @ 16")"
else
  echo "4-bit: skipped (no floor)"
fi
rm -rf "$f/four"
echo

if [ "${PALSORT_BENCH_LOAD:-1}" = 0 ]; then
  echo "## With another program's unflushed writes: skipped (PALSORT_BENCH_LOAD=0)"
elif [ "$(avail_mb)" -lt $((load_mb + 2048)) ]; then
  echo "## With another program's unflushed writes: skipped ($(avail_mb) MB free, ${load_mb} + 2048 needed)"
else
  echo "## With another program's ${load_mb} MB of unflushed writes on the same file system, median of $runs"
  cp "$f/master/0.bmp" "$f/one.bmp"
  # Without the load first, for comparison.
  q1=$(time_ms "cp '$f/one.bmp' '$f/one-a.bmp'" "'$palsort' '$f/one-a.bmp'")
  qc=$(time_ms "rm -f '$f/one-b.bmp'" "cp '$f/one.bmp' '$f/one-b.bmp' && sync '$f/one-b.bmp'")
  rm -f "$work/dirty"
  l1=$(loaded=1 time_ms "cp '$f/one.bmp' '$f/one-a.bmp'" "'$palsort' '$f/one-a.bmp'")
  lc=$(loaded=1 time_ms "rm -f '$f/one-b.bmp'" "cp '$f/one.bmp' '$f/one-b.bmp' && sync '$f/one-b.bmp'")
  lp=$(loaded=1 time_ms "rm -rf '$f/a'; cp -r '$f/master' '$f/a'" "'$palsort' '$f/a'")
  echo "one file of 64x64: palsort ${l1} ms; cp + sync of the copy ${lc} ms ($(ratio "$l1" "$lc")x); without the load ${q1} ms and ${qc} ms"
  echo "2,000 files: palsort ${lp} ms, $(ratio "$lp" "$p")x its ${p} ms without the load"
  if [ -n "$floor" ]; then
    for _ in $(seq "$runs"); do
      rm -rf "$f/w"
      cp -r "$f/master" "$f/w"
      sync
      dd if=/dev/zero of="$work/load" bs=1M count="$load_mb" status=none
      "$floor" "$f/w" 16
      rm -f "$work/load"
    done | awk '{t = $(NF - 1); print t "\t" $0}' | sort -n | awk -F '\t' '{a[NR] = $2} END {print "floor with the load: " a[int((NR+1)/2)]}'
    rm -rf "$f/w"
  fi
  sort -n "$work/dirty" | awk '{a[NR] = $1} END {printf "Dirty in /proc/meminfo as each timed run started: %.0f to %.0f MiB\n", a[1] / 1024, a[NR] / 1024}'
  rm -f "$f/one.bmp" "$f/one-a.bmp" "$f/one-b.bmp" "$work/dirty"
fi
echo

mkdir -p "$f/master20k"
"$bench" make-folder "$f/master20k" 20000 64 64
echo "## 20,000 files of 64x64 in one folder, median of $large_runs"
p20=$(runs=$large_runs time_ms "rm -rf '$f/a'; cp -r '$f/master20k' '$f/a'" "'$palsort' '$f/a'")
d20=$(runs=$large_runs time_ms "rm -rf '$f/b'" "cp -r '$f/master20k' '$f/b' && sync -f '$f/b'")
rm -rf "$f/a" "$f/b"
cp -r "$f/master20k" "$f/a"
sync
rss20k=$(peak_kib "$palsort" "$f/a")
per2k=$(awk "BEGIN {printf \"%.0f\", $p * 1000 / 2000}")
per20k=$(awk "BEGIN {printf \"%.0f\", $p20 * 1000 / 20000}")
echo "palsort ${p20} ms, ${per20k} us a file: $(ratio "$per20k" "$per2k")x the ${per2k} us of a file among 2,000; cp -r + sync -f ${d20} ms ($(ratio "$p20" "$d20")x)"
echo "peak memory ${rss20k} KiB for 20,000 files, ${rss2k} KiB for 2,000: $(((rss20k - rss2k) * 1024 / 18000)) bytes more a file"
if [ -n "$floor" ]; then
  echo "against the floor, paired, median of $large_runs:"
  echo "  $(runs=$large_runs pair_line default floor "$f/master20k" "'$palsort' -q @" "'$floor' @ 16")"
  echo "  $(runs=$large_runs pair_line --each floor "$f/master20k" "'$palsort' -q --each @" "'$floor' @ 16")"
fi
rm -rf "$f/a"
# Memory at scale: 100,000 small files (16x16), each with its own palette,
# and all sharing one.
mkdir -p "$f/m100k"
"$bench" make-folder "$f/m100k" 100000 16 16 distinct
cp -r "$f/m100k" "$f/a"
sync
rd=$(peak_kib "$palsort" -q "$f/a")
rm -rf "$f/a" "$f/m100k"
mkdir -p "$f/m100k"
"$bench" make-folder "$f/m100k" 100000 16 16
cp -r "$f/m100k" "$f/a"
sync
rs=$(peak_kib "$palsort" -q "$f/a")
rm -rf "$f/a"
cp -r "$f/m100k" "$f/a"
sync
re=$(peak_kib "$palsort" -q --each "$f/a")
rm -rf "$f/a" "$f/m100k"
echo "peak memory for 100,000 files of 16x16: each with its own palette ${rd} KiB ($((rd / 1024)) MiB);" \
  "one palette ${rs} KiB, $(ratio "$rs" "$re")x the ${re} KiB of --each"
rm -rf "$f"
echo

if [ "${PALSORT_BENCH_SHAPES:-1}" = 0 ]; then
  echo "## Palettes alike: skipped (PALSORT_BENCH_SHAPES=0)"
else
  shape_runs=${PALSORT_BENCH_SHAPE_RUNS:-3}
  echo "## Palettes alike, 16x16 files: sets by default against --each, paired, median of $shape_runs"
  mkdir -p "$f"
  for shape in one-changed family window permuted; do
    for n in ${PALSORT_BENCH_SHAPE_SIZES:-20000 40000 100000}; do
      rm -rf "$f/shape"
      mkdir -p "$f/shape"
      "$bench" make-shape "$f/shape" "$n" "$shape"
      line=$(runs=$shape_runs pair_line default --each "$f/shape" "'$palsort' -q @" "'$palsort' -q --each @")
      rm -rf "$f/a"
      cp -r "$f/shape" "$f/a"
      sync
      rk=$(peak_kib "$palsort" -q "$f/a")
      rm -rf "$f/a"
      cp -r "$f/shape" "$f/a"
      sync
      rkk=$(peak_kib "$palsort" -q -k 0 "$f/a")
      rm -rf "$f/a"
      echo "$shape, $n files: $line; peak memory ${rk} KiB, with -k 0 ${rkk} KiB"
    done
  done
  rm -rf "$f"
fi
echo

mkdir -p "$work/big"
"$bench" make-file "$work/big/master.bmp" 8192 8192
echo "## One 64 MiB file (8192x8192), median of $runs"
p=$(time_ms "cp '$work/big/master.bmp' '$work/big/a.bmp'" "'$palsort' '$work/big/a.bmp'")
d=$(time_ms "rm -f '$work/big/b.bmp'" "cp '$work/big/master.bmp' '$work/big/b.bmp' && sync '$work/big/b.bmp'")
u=$(time_ms "rm -f '$work/big/c.bmp'" "dd if='$work/big/master.bmp' of='$work/big/c.bmp' bs=1M conv=fsync status=none")
echo "palsort ${p} ms; cp + sync ${d} ms ($(ratio "$p" "$d")x); dd bs=1M conv=fsync ${u} ms ($(ratio "$p" "$u")x)"
cp "$work/big/master.bmp" "$work/big/a.bmp"
sync
rss=$(peak_kib "$palsort" "$work/big/a.bmp")
echo "peak memory ${rss} KiB for a file of $(($(stat -c %s "$work/big/master.bmp") / 1024)) KiB"
rm -rf "$work/big"
echo

b=$work/big
if [ "${PALSORT_BENCH_LARGE:-1}" = 0 ]; then
  echo "## One 1.3 GB file: skipped (PALSORT_BENCH_LARGE=0)"
elif [ "$(avail_mb)" -lt 5000 ]; then
  echo "## One 1.3 GB file: skipped ($(avail_mb) MB free, 5000 needed)"
else
  mkdir -p "$b"
  "$bench" make-file "$b/master.bmp" 36000 36000
  echo "## One 1.3 GB file (36000x36000), median of $large_runs"
  p=$(runs=$large_runs time_ms "cp '$b/master.bmp' '$b/a.bmp'" "'$palsort' '$b/a.bmp'")
  d=$(runs=$large_runs time_ms "rm -f '$b/b.bmp'" "cp '$b/master.bmp' '$b/b.bmp' && sync '$b/b.bmp'")
  rm -f "$b/b.bmp"
  r=$(runs=$large_runs time_ms "cp '$b/master.bmp' '$b/c.bmp'" "rm '$b/c.bmp'")
  # What any safe replacement does at the least: a new copy written and
  # flushed, then the original deleted.
  s=$(runs=$large_runs time_ms "rm -f '$b/b.bmp'; cp '$b/master.bmp' '$b/c.bmp'" \
    "cp '$b/master.bmp' '$b/b.bmp' && sync '$b/b.bmp' && rm '$b/c.bmp'")
  rm -f "$b/b.bmp"
  echo "palsort ${p} ms; cp + sync ${d} ms ($(ratio "$p" "$d")x); deleting a synced copy alone (rm) ${r} ms;" \
    "cp + sync, then rm of the original ${s} ms ($(ratio "$p" "$s")x)"
  # The same with the page cache emptied before each run (as root): both
  # read the file from the disk and both write into memory the system has
  # not just freed. (cp above writes into the pages that the removal of the
  # previous copy freed a moment before; palsort's new file cannot.)
  if [ -w /proc/sys/vm/drop_caches ]; then
    drop="sync; echo 3 >/proc/sys/vm/drop_caches"
    pc=$(runs=$large_runs time_ms "cp '$b/master.bmp' '$b/a.bmp'; $drop" "'$palsort' '$b/a.bmp'")
    dc=$(runs=$large_runs time_ms "rm -f '$b/b.bmp'; $drop" "cp '$b/master.bmp' '$b/b.bmp' && sync '$b/b.bmp'")
    rm -f "$b/b.bmp"
    echo "page cache emptied before each run: palsort ${pc} ms; cp + sync ${dc} ms ($(ratio "$pc" "$dc")x)"
  fi
  cp "$b/master.bmp" "$b/a.bmp"
  sync
  rss=$(peak_kib "$palsort" "$b/a.bmp")
  echo "peak memory ${rss} KiB ($((rss / 1024)) MiB) for a file of $(($(stat -c %s "$b/master.bmp") >> 20)) MiB"
  if command -v wine >/dev/null && command -v i686-w64-mingw32-g++ >/dev/null; then
    if ! bash scripts/build-windows.sh >"$work/win32-build.log" 2>&1; then
      cat "$work/win32-build.log" >&2
      exit 1
    fi
    rm -f "$work/win32-build.log"
    prefix=${PALSORT_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/palsort/wineprefix}
    # The Windows program on the file as it was: made again (the same
    # bytes) in the original's place, so that at most three such files
    # are on disk at once.
    rm -f "$b/master.bmp"
    "$bench" make-file "$b/w.bmp" 36000 36000
    sync
    winpath="Z:$(printf '%s' "$b/w.bmp" | tr / '\\')"
    # The prefix the tests use, made or updated first, untimed.
    sh tests/wine/with-prefix.sh "$prefix" true
    start=$(now)
    rc=0
    out=$( { env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$prefix" TMPDIR="$prefix/tmp" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      /usr/bin/time -f 'peak %M' wine "$root/build/win32/palsort.exe" "$winpath" </dev/null >/dev/null; } 2>&1) || rc=$?
    end=$(now)
    wrss=$(printf '%s\n' "$out" | awk '$1 == "peak" {print $2}' | tail -n 1)
    if cmp -s "$b/w.bmp" "$b/a.bmp"; then same="the same bytes as the Linux program"; else same="NOT the same bytes as the Linux program"; fi
    echo "32-bit palsort.exe under Wine: exit code $rc, $(((end - start) / 1000000)) ms (one run, Wine's start included); $same;" \
      "peak memory ${wrss:-?} KiB (approximate: the wine process, Wine's own libraries included)"
  else
    echo "32-bit palsort.exe under Wine: skipped (needs mingw-w64 and Wine)"
  fi
  rm -rf "$b"
fi
