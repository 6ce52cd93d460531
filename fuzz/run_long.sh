#!/bin/sh
# A fuzz campaign (make fuzz-long): every fuzz target in the given bin
# directory for FUZZ_LONG_SECONDS each (default 600), one after the other,
# starting from its seed corpus (fuzz/corpus/<target>, only read) and from
# what earlier campaigns in the same output directory found. Kept there:
#   <out>/corpus/<target>/     the grown corpus (new inputs that found new code)
#   <out>/artifacts/<target>/  crash-*, leak-*, timeout-*, oom-* inputs
#   <out>/logs/<target>.log    libFuzzer's output
# Prints one line per target: executions, seconds, corpus size, findings.
# FUZZ_TARGETS="pkt_fuzz toss_fuzz" limits the campaign to those targets;
# FUZZ_LONG_RUNS=N ends a target after N executions when that comes first.
# Scratch files go to /dev/shm when it is there (FUZZ_KEEP_TMPDIR=1: $TMPDIR).
# Exits 1 when any target found something.
set -u
bin=$(cd "${1:?bin directory}" && pwd)
out=${2:-fuzz-out}
mkdir -p "$out" && out=$(cd "$out" && pwd)
seeds=$(cd "$(dirname "$0")/corpus" && pwd)
secs=${FUZZ_LONG_SECONDS:-600}
found_any=0
# The targets that store messages make and remove a scratch system for every
# input: on a memory filesystem they run twenty to a hundred times as many
# inputs as on a disk, where each sync waits for it.
scratch=${TMPDIR:-/tmp}
if [ -z "${FUZZ_KEEP_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] &&
   [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt 1048576 ]; then scratch=/dev/shm; fi
export TMPDIR="$scratch"
printf '%-18s %14s %8s %8s  %s\n' target executions seconds corpus findings
for f in "$bin"/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  if [ -n "${FUZZ_TARGETS:-}" ]; then
    case " $FUZZ_TARGETS " in *" $name "*) ;; *) continue ;; esac
  fi
  corpus=$out/corpus/$name
  art=$out/artifacts/$name
  log=$out/logs/$name.log
  mkdir -p "$corpus" "$art" "$out/logs"
  set -- "$corpus"
  [ -d "$seeds/$name" ] && set -- "$corpus" "$seeds/$name"
  # Each target runs in a work directory of its own: some write files there.
  work=$(mktemp -d "$scratch/vt-fuzz.XXXXXX")
  start=$(date +%s)
  runs=${FUZZ_LONG_RUNS:+-runs=$FUZZ_LONG_RUNS}
  (cd "$work" && "$f" -max_total_time="$secs" $runs -rss_limit_mb=2048 -timeout=25 \
      -print_final_stats=1 -artifact_prefix="$art/" "$@" >"$log" 2>&1)
  rc=$?
  took=$(( $(date +%s) - start ))
  rm -rf "$work"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$execs" ] || execs=$(grep -o '#[0-9]*' "$log" | tail -n 1 | tr -d '#')
  size=$(find "$corpus" -type f | wc -l)
  findings=$(find "$art" -type f | wc -l)
  note="$findings"
  if [ "$rc" != 0 ] || [ "$findings" != 0 ]; then
    found_any=1
    note="$findings (exit $rc; see $log)"
  fi
  printf '%-18s %14s %8s %8s  %s\n' "$name" "${execs:-?}" "$took" "$size" "$note"
done
exit $found_any
