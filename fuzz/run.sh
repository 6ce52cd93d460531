#!/bin/sh
# Short run of every fuzz target found in the given bin directory.
set -e
bin=$(cd "${1:?bin directory}" && pwd)  # absolute: each target runs in its own work directory
secs=${FUZZ_SECONDS:-20}
found=0
# Scratch systems on a memory filesystem when there is one: many times the
# inputs in the same seconds for the targets that store messages.
if [ -d /dev/shm ] && [ -w /dev/shm ] &&
   [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt 1048576 ]; then export TMPDIR=/dev/shm; fi
for f in "$bin"/*_fuzz; do
  [ -x "$f" ] || continue
  found=1
  name=$(basename "$f")
  corpus="$(dirname "$0")/corpus/$name"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $name for ${secs}s"
  (cd "$work" && "$f" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=0 . >"$work/log" 2>&1) || {
    tail -n 60 "$work/log"; echo "fuzz: $name FAILED"; exit 1; }
  rm -rf "$work"
done
[ $found = 1 ] || echo "fuzz: no targets"
