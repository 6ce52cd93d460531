#!/bin/sh
# Runs every benchmark script (bench/*.bench.sh) with the directory of the built programs.
set -e
bin=$(cd "${1:?bin directory}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for s in "$here"/*.bench.sh; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s" .bench.sh)"
  sh "$s" "$bin"
done
