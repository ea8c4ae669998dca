#!/usr/bin/env bash
# Figures of the code's structure, from the sources alone:
#   - files in src/ over 600 lines;
#   - functions over 80 lines, in sources and headers (a definition that
#     opens at the start of a line and closes with a "}" there, as the code
#     is formatted);
#   - includes that run back up: one in src/ that climbs out of its folder
#     ("../"), and one of a stage of src/run that names the run's records
#     through a stage's header (run/report_sink.h is where they are).
#   bash scripts/structure.sh [SOURCE-FOLDER]   (default: the src/ of this checkout)
set -euo pipefail
if [ -n "${1:-}" ]; then src=$1; else cd "$(dirname "$0")/.."; src=src; fi
echo "files over 600 lines:"
find "$src" -name '*.cc' -o -name '*.h' | sort | xargs wc -l | awk '$2 != "total" && $1 > 600 {print "  " $1 " " $2; n++} END {print "  " n + 0 " in all"}'
echo "functions over 80 lines:"
find "$src" \( -name '*.cc' -o -name '*.h' \) ! -name '*_test.cc' | sort | xargs awk '
  FNR == 1 { open = 0; start = 0 }
  # A declaration that starts at the start of a line, its parameters on
  # this line or the next ones; its body opens where a line ends in "{".
  !open && /^[A-Za-z~]/ && !/^(namespace|struct|class|enum|union|extern|using|template|typedef|static_assert)/ {
    start = FNR; name = $0
  }
  !open && start && /;[[:space:]]*$/ { start = 0 }
  !open && start && /[)][^;]*[{][[:space:]]*$/ { open = 1; next }
  open && /^}/ {
    open = 0; lines = FNR - start + 1; start = 0
    if (lines > 80) { sub(/[(].*/, "", name); printf "  %d %s:%d %s\n", lines, FILENAME, FNR - lines + 1, name; n++ }
  }
  END { print "  " n + 0 " in all" }'
echo "includes that climb out of their folder:"
grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?\.\./' "$src" | sed 's/^/  /' || true
echo "  $(grep -rlE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?\.\./' "$src" | wc -l) files"
echo "the run's records including a stage of the run:"
grep -nE '^#include "run/' "$src/run/report_sink.h" | sed 's/^/  /' || true
echo "  $(grep -cE '^#include "run/' "$src/run/report_sink.h" || true) includes"
