#!/usr/bin/env bash
# Refuses an include in src/ that names its header through "..": the
# include roots of CMakeLists.txt let each library reach only the headers
# of the libraries it links, and a path that climbs out of a folder
# ("../platform/platform.h", "palette/../platform/platform.h") would reach
# past them. Prints each such line and exits 1; exits 0 when there is none.
#   bash scripts/check-includes.sh [SOURCE-FOLDER]   (default: src/ beside this script)
set -euo pipefail
src=${1:-$(dirname "$0")/../src}
if found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?\.\./' "$src"); then
  echo "includes that climb out of their folder (name the header from its library's root instead):"
  echo "$found"
  exit 1
fi
echo "no include in $src climbs out of its folder"
