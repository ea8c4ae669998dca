#!/usr/bin/env bash
# Checks, before a script builds anything, that the user running it can
# write its build folders (a checkout that root built first holds folders
# that only root may write, where CMake would stop with errors that do not
# say so). Says in one sentence what is in the way and what to do, and exits
# 1; says nothing and exits 0 when every folder can be written or made.
#   bash scripts/check-writable.sh SCRIPT-NAME FOLDER...
set -euo pipefail
name=$1
shift
for folder in "$@"; do
  if [ -e "$folder" ]; then
    # The folder itself, or the first thing inside it, that may not be written.
    blocked=$(find "$folder" ! -writable -print -quit 2>/dev/null || true)
    [ -n "$blocked" ] || continue
    owner=$(stat -c %U -- "$blocked" 2>/dev/null || echo "another user")
    echo "$name: you cannot write $blocked, which $owner made: remove the build folder as $owner" \
      "(rm -rf $(printf '%q' "$folder")), or work in a clone of your own, then run this again." >&2
    exit 1
  fi
  # A folder still to be made: the nearest folder above it that exists.
  parent=$(dirname -- "$folder")
  while [ ! -e "$parent" ]; do parent=$(dirname -- "$parent"); done
  if [ ! -w "$parent" ] || [ ! -x "$parent" ]; then
    owner=$(stat -c %U -- "$parent" 2>/dev/null || echo "another user")
    echo "$name: you cannot write $parent, which belongs to $owner, to make $folder there:" \
      "work in a clone of your own (git clone $(printf '%q' "$(cd "$(dirname "$0")/.." && pwd)") ~/palsort)," \
      "then run this again." >&2
    exit 1
  fi
done
