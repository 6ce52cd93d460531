#!/bin/sh
# The echomail scan: `vortel out` on 100,000 local messages spread over 50
# and over 1,000 own-format areas, each area linked to three nodes, against
# `crashmail SCAN` of the same messages in *.MSG areas; then one-pass
# `vortel in out` of the toss corpus (50 and 1,000 areas) with two links per area against
# `vortel in` alone. Prints messages per second, the ratios and vortel's peak
# memory (VmHWM through /usr/bin/time). The scan runs durable (its packets
# synced before their messages are marked sent) and with NoFlush; crashmail
# syncs nothing, so the ratio against it is taken with NoFlush, and the
# durable scan is shown against writing its packet bytes with one fsync.
# Each timed run is the best of ROUNDS (default 3), for vortel and crashmail
# alike: on a machine that does other work a single run says little.
#
#   sh bench/scan.bench.sh <bin dir> [messages]
set -e
bin=$(cd "${1:?bin directory}" && pwd)
msgs=${2:-100000}
rounds=${ROUNDS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/vortel-scan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/bench_lib.sh"

# vortel_scan <dir> <extra config line>: `vortel out` on a fresh copy of
# the areas in $work/msgs; seconds, packet bytes in $dir/sent, peak KB in
# $dir/hwm.
vortel_scan() {
  v=$1
  rm -rf "$v"
  mkdir -p "$v/in" "$v/out" "$v/log"
  write_compress "$v"
  cp -r "$work/msgs" "$v/msgs"
  {
    if [ -n "$2" ]; then vortel_cfg_head "$2"; else vortel_cfg_head; fi
    n=0
    while [ $n -lt "$areas" ]; do
      echo "EchoArea AREA.$n msgs/a$n -\$ 2:5020/100 2:5020/2 2:5020/3"
      n=$((n + 1))
    done
  } >"$v/vortel.cfg"
  sync
  t0=$(now)
  rc=0
  (cd "$v" && /usr/bin/time -v "$bin/vortel" out -q >"$v/vortel.out" 2>"$v/vortel.time") || rc=$?
  t1=$(now)
  [ "$rc" = 2 ] || echo "WARNING: vortel ended with exit code $rc" >&2
  hwm "$v/vortel.time" >"$v/hwm"
  cat "$v"/out/*.out | wc -c >"$v/sent"
  secs "$t0" "$t1"
}

# crashmail_scan <dir>: `crashmail SCAN` of the same messages in fresh
# *.MSG areas under <dir>; seconds, bytes written in <dir>.sent.
crashmail_scan() {
  c=$1
  rm -rf "$c"
  mkdir -p "$c/in" "$c/out" "$c/tmp" "$c/pkt" "$c/log"
  "$bin/local_bench" --out "$c/mb" --type msg --msgs "$msgs" --areas "$areas" >/dev/null
  {
    crashmail_cfg_head "$c" MSG 2:5020/100 2:5020/2 2:5020/3 -- MSG_HIGHWATER
    n=0
    while [ $n -lt "$areas" ]; do
      echo "AREA \"AREA.$n\" 2:5020/1 MSG \"$c/mb/a$n\""
      echo "EXPORT 2:5020/100 2:5020/2 2:5020/3"
      n=$((n + 1))
    done
  } >"$c/crashmail.cfg"
  sync
  s0=$(now)
  crashmail SETTINGS "$c/crashmail.cfg" SCAN >/dev/null 2>&1 || echo "crashmail exited with $?" >&2
  s1=$(now)
  find "$c/out" "$c/pkt" -type f -name "*[0-9a-f].*" -size +1k | xargs cat 2>/dev/null | wc -c >"$c.sent"
  secs "$s0" "$s1"
}

# scan_case <areas>
scan_case() {
  areas=$1
  rm -rf "$work/msgs"
  "$bin/local_bench" --out "$work/msgs" --type own --msgs "$msgs" --areas "$areas"
  # Durable (the default: the packets synced before their messages are
  # marked sent), and with NoFlush, which syncs nothing, as crashmail.
  times=
  for r in $(seq "$rounds"); do times="$times $(vortel_scan "$work/v$areas")"; done
  vt_secs=$(least $times)
  vt_hwm=$(cat "$work/v$areas/hwm")
  sent=$(cat "$work/v$areas/sent")
  rm -rf "$work/v$areas"
  times=
  for r in $(seq "$rounds"); do times="$times $(vortel_scan "$work/v$areas" NoFlush)"; done
  nf_secs=$(least $times)
  nf_hwm=$(cat "$work/v$areas/hwm")
  rm -rf "$work/v$areas" "$work/msgs"
  # The floor of the durable scan: writing its packet bytes with one fsync.
  floor_secs=$(fsync_floor "$work/floor" "$sent")

  cm_secs=
  if command -v crashmail >/dev/null 2>&1; then
    c="$work/c$areas"
    times=
    for r in $(seq "$rounds"); do times="$times $(crashmail_scan "$c")"; done
    cm_secs=$(least $times)
    cm_sent=$(cat "$c.sent")
  fi
  vt_rate=$(rate "$msgs" "$vt_secs")
  nf_rate=$(rate "$msgs" "$nf_secs")
  echo "scan, $areas areas: vortel out $vt_rate msgs/s (${vt_secs}s, $sent packet bytes, peak memory ${vt_hwm} KB)"
  echo "scan, $areas areas: vortel out NoFlush $nf_rate msgs/s (${nf_secs}s, peak memory ${nf_hwm} KB)"
  echo "scan, $areas areas: vortel out / writing its packets with one fsync $(ratio "$vt_secs" "$floor_secs")x time (floor ${floor_secs}s)"
  if [ -n "$cm_secs" ]; then
    cm_rate=$(rate "$msgs" "$cm_secs")
    echo "scan, $areas areas: crashmail SCAN $cm_rate msgs/s (${cm_secs}s, $cm_sent bytes written, nothing synced)"
    echo "scan, $areas areas: vortel NoFlush / crashmail $(ratio "$nf_rate" "$cm_rate")x  (target >= 5)"
    echo "scan, $areas areas: vortel durable / crashmail $(ratio "$vt_rate" "$cm_rate")x"
  fi
  rm -rf "$work/c$areas" "$work/c$areas.sent"
}

scan_case 50
scan_case 1000

# ------------------------------------------------------------- one-pass
# onepass_run <name> <modes...>: prints seconds
onepass_run() {
  name=$1
  shift
  d="$work/$name"
  rm -rf "$d"
  mkdir -p "$d/in" "$d/msgs" "$d/out" "$d/log"
  write_compress "$d"
  {
    vortel_cfg_head "DupeCheck header msgid" ${nf:-}
    vortel_tag_areas "$work/tags.txt" 2:5020/2 2:5020/3
  } >"$d/vortel.cfg"
  cp "$work/corpus"/*.pkt "$d/in/"
  sync
  o0=$(now)
  (cd "$d" && /usr/bin/time -v "$bin/vortel" "$@" -q >"$d/run.out" 2>"$d/run.time") || true
  o1=$(now)
  find "$d/out" -type f -exec cat {} + | wc -c >"$d/sent"
  echo "$(secs "$o0" "$o1") $(hwm "$d/run.time")"
}

# onepass_case <areas>: one-pass against the toss alone on the toss corpus
# with that many areas interleaved
onepass_case() {
  areas=$1
  rm -rf "$work/corpus"
  "$bin/corpus_bench" --out "$work/corpus" --msgs "$msgs" --areas "$areas" --packets 200 \
    --dupes 5 --netmail 0 --size 1250 --area-list "$work/tags.txt" >/dev/null
  # The four runs in turn, each round, so that they share the machine's moods.
  t_toss= t_op= t_toss_nf= t_op_nf=
  for r in $(seq "$rounds"); do
    set -- $(onepass_run toss in)
    t_toss="$t_toss $1" toss_hwm=$2
    set -- $(onepass_run onepass in out)
    t_op="$t_op $1" op_hwm=$2
    nf=NoFlush
    set -- $(onepass_run toss_nf in)
    t_toss_nf="$t_toss_nf $1"
    set -- $(onepass_run onepass_nf in out)
    t_op_nf="$t_op_nf $1"
    nf=
  done
  toss_secs=$(least $t_toss) op_secs=$(least $t_op)
  toss_nf_secs=$(least $t_toss_nf) op_nf_secs=$(least $t_op_nf)
  op_sent=$(cat "$work/onepass/sent")
  # What a durable one-pass cannot go below on this disk: the toss, then the
  # forwarded packets' bytes written with one fsync.
  rm -rf "$work/onepass" "$work/onepass_nf" "$work/toss" "$work/toss_nf"
  fwd_floor=$(fsync_floor "$work/floor" "$op_sent")
  p="one-pass, $areas areas:"
  echo "$p vortel in $(rate "$msgs" "$toss_secs") msgs/s (${toss_secs}s, ${toss_hwm} KB);" \
    "vortel in out $(rate "$msgs" "$op_secs") msgs/s (${op_secs}s, ${op_hwm} KB, $op_sent packet bytes)"
  echo "$p in out / in alone $(ratio "$op_secs" "$toss_secs")x time  (target <= 1.5)"
  echo "$p NoFlush: in ${toss_nf_secs}s, in out ${op_nf_secs}s, in out / in alone $(ratio "$op_nf_secs" "$toss_nf_secs")x time  (target <= 1.5)"
  echo "$p writing the forwarded packets once with one fsync takes ${fwd_floor}s; in alone + that = $(ratio "$(echo "$toss_secs $fwd_floor" | awk '{ print $1 + $2 }')" "$toss_secs")x the toss"
}

onepass_case 50
onepass_case 1000
