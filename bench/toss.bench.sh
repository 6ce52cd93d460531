#!/bin/sh
# The inbound toss at 50, 200 and 1,000 areas interleaved: `vortel in` on
# 100,000 echomail messages (about 1.5 KB each, 5% duplicates, 200 packets)
# into own-format areas, with flushing (the default: each packet's files
# synced before it is deleted) and with NoFlush, against crashmail tossing
# the same packets into *.MSG areas with duplicate checking, the floor of
# copying the packet bytes with cat, the floor of copying each packet
# with one fsync (dd conv=fsync per file), and the floor of the file work a
# toss by area must do (below). Prints seconds, the ratios
# against the targets and vortel's peak memory (VmHWM through /usr/bin/time).
# Each time is the best of ROUNDS runs (default 3), the floors' and
# crashmail's as well; the peak memory is the largest of them.
#
#   sh bench/toss.bench.sh <bin dir> [messages] [area counts]
set -e
bin=$(cd "${1:?bin directory}" && pwd)
msgs=${2:-100000}
counts=${3:-"50 200 1000"}
rounds=${ROUNDS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/vortel-toss-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/bench_lib.sh"
since() { secs "$1" "$(now)" | awk '{ printf "%.2f", $1 }'; }
verdict() { awk -v r="$1" -v t="$2" -v op="$3" 'BEGIN {
  ok = (op == "<=") ? r <= t : r >= t
  d = (op == "<=") ? r / t : t / r
  if (ok) print "met"; else printf "MISSED by %.1fx\n", d }'; }

# vortel_run <dir> <areas> <extra config line>: seconds; peak KB in $dir/hwm.
vortel_run() {
  v=$1
  rm -rf "$v"
  mkdir -p "$v/in" "$v/msgs" "$v/out" "$v/log"
  {
    if [ -n "$3" ]; then vortel_cfg_head "DupeCheck header msgid" "$3"
    else vortel_cfg_head "DupeCheck header msgid"; fi
    vortel_tag_areas "$work/tags.txt" 2:5020/100
  } >"$v/vortel.cfg"
  write_compress "$v"
  cp "$work/corpus"/*.pkt "$v/in/"
  sync
  t0=$(now)
  rc=0
  (cd "$v" && /usr/bin/time -v "$bin/vortel" in -q >"$v/out.txt" 2>"$v/time.txt") || rc=$?
  secs=$(since "$t0")
  # Exit code 4 (mail tossed into echo areas) is the expected one.
  [ "$rc" = 4 ] || echo "WARNING: vortel ended with exit code $rc" >&2
  [ "$(ls "$v/in" | wc -l)" = 0 ] || echo "WARNING: files left in vortel's inbound" >&2
  hwm "$v/time.txt" >"$v/hwm"
  echo "$secs"
}

# crashmail_run <dir>: tosses the corpus into *.MSG areas; seconds.
crashmail_run() {
  c=$1
  rm -rf "$c"
  mkdir -p "$c/in" "$c/out" "$c/tmp" "$c/pkt" "$c/log" "$c/mb"
  {
    crashmail_cfg_head "$c" MSG 2:5020/100 -- "DUPEMODE BAD"
    n=0
    while read -r tag; do
      echo "AREA \"$tag\" 2:5020/1 MSG \"$c/mb/a$n\""
      echo "EXPORT 2:5020/100"
      n=$((n + 1))
    done <"$work/tags.txt"
  } >"$c/crashmail.cfg"
  cp "$work/corpus"/*.pkt "$c/in/"
  sync
  t0=$(now)
  crashmail SETTINGS "$c/crashmail.cfg" TOSS >/dev/null 2>&1 || echo "crashmail exited with $?" >&2
  since "$t0"
}

have_crashmail=0
command -v crashmail >/dev/null 2>&1 && have_crashmail=1
first=""
summary=""
for areas in $counts; do
  echo "--- $areas areas interleaved"
  rm -rf "$work/corpus"
  "$bin/corpus_bench" --out "$work/corpus" --msgs "$msgs" --areas "$areas" --packets 200 \
    --dupes 5 --netmail 0 --size 1250 --area-list "$work/tags.txt" >"$work/corpus.txt"
  bytes=$(cat "$work/corpus"/*.pkt | wc -c)
  echo "corpus: $msgs messages, $(ls "$work/corpus" | wc -l) packets, $bytes bytes"

  t_flush= t_noflush= t_cm= t_cat= t_dd= t_files= hwm_flush= hwm_noflush=
  for r in $(seq "$rounds"); do
    t_flush="$t_flush $(vortel_run "$work/vt" "$areas" "")"
    hwm_flush="$hwm_flush $(cat "$work/vt/hwm")"
    t_noflush="$t_noflush $(vortel_run "$work/vt" "$areas" "NoFlush")"
    hwm_noflush="$hwm_noflush $(cat "$work/vt/hwm")"
    rm -rf "$work/vt"
    if [ $have_crashmail = 1 ]; then
      t_cm="$t_cm $(crashmail_run "$work/cm")"
      rm -rf "$work/cm"
    fi

    sync
    t0=$(now)
    cat "$work/corpus"/*.pkt >"$work/floor.bin"
    t_cat="$t_cat $(since "$t0")"
    rm -f "$work/floor.bin"
    mkdir -p "$work/dd"
    sync
    t0=$(now)
    for p in "$work/corpus"/*.pkt; do
      dd if="$p" of="$work/dd/$(basename "$p")" bs=1M conv=fsync status=none
    done
    t_dd="$t_dd $(since "$t0")"
    rm -rf "$work/dd"
    # What a toss by area cannot go below in file work: the packets read
    # twice (once to group their messages by area, once to store them),
    # their bytes written once, and each area's four files made.
    mkdir -p "$work/ff"
    sync
    t0=$(now)
    cat "$work/corpus"/*.pkt >/dev/null
    cat "$work/corpus"/*.pkt >"$work/ff/floor.bin"
    awk -v n="$areas" 'BEGIN { for (i = 0; i < n; i++) print "a" i ".vtd a" i ".vti a" i ".vtl a" i ".vtb" }' |
      (cd "$work/ff" && xargs touch)
    t_files="$t_files $(since "$t0")"
    rm -rf "$work/ff"
  done
  flush=$(least $t_flush) noflush=$(least $t_noflush)
  flush_hwm=$(most $hwm_flush) noflush_hwm=$(most $hwm_noflush)
  cm=""
  [ -n "$t_cm" ] && cm=$(least $t_cm)
  cat_secs=$(least $t_cat) dd_secs=$(least $t_dd) files_secs=$(least $t_files)

  echo "vortel in, flushing:       ${flush}s  (peak memory ${flush_hwm} KB)"
  echo "vortel in, NoFlush:        ${noflush}s  (peak memory ${noflush_hwm} KB)"
  [ -n "$cm" ] && echo "crashmail into *.MSG:      ${cm}s"
  echo "cat floor:                 ${cat_secs}s"
  echo "dd conv=fsync per packet:  ${dd_secs}s"
  r=$(ratio "$noflush" "$cat_secs")
  echo "NoFlush / cat floor:       ${r}x  (target <= 4: $(verdict "$r" 4 "<="))"
  echo "file-work floor:           ${files_secs}s  (packets read twice, written once, 4 files an area)"
  echo "NoFlush / file-work floor: $(ratio "$noflush" "$files_secs")x"
  r=$(ratio "$flush" "$dd_secs")
  echo "flushing / fsync floor:    ${r}x  (target <= 1.5: $(verdict "$r" 1.5 "<="))"
  if [ -n "$cm" ]; then
    r=$(ratio "$cm" "$noflush")
    echo "crashmail / NoFlush:       ${r}x faster  (target >= 5: $(verdict "$r" 5 ">="))"
    r=$(ratio "$cm" "$flush")
    echo "crashmail / flushing:      ${r}x faster  (target >= 5: $(verdict "$r" 5 ">="))"
  fi
  for k in "$flush_hwm" "$noflush_hwm"; do
    [ "$k" -lt 16384 ] || echo "peak memory ${k} KB: target < 16384 KB MISSED"
  done
  [ -z "$first" ] && first="$flush $noflush" && first_areas=$areas
  summary="$summary $areas:$flush:$noflush"
done
set -- $first
for entry in $summary; do
  a=${entry%%:*}
  rest=${entry#*:}
  f=${rest%%:*}
  n=${rest#*:}
  [ "$a" = "$first_areas" ] && continue
  r=$(ratio "$f" "$1")
  echo "flushing, $a areas / $first_areas areas:   ${r}x  (target <= 1.5: $(verdict "$r" 1.5 "<="))"
  r=$(ratio "$n" "$2")
  echo "NoFlush, $a areas / $first_areas areas:    ${r}x  (target <= 1.5: $(verdict "$r" 1.5 "<="))"
done
