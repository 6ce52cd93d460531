#!/bin/sh
# The inbound toss: `vortel in` on 100,000 echomail messages (50 areas
# interleaved, about 1.5 KB each, 5% duplicates, 200 packets) into
# own-format areas, against crashmail tossing the same packets into its
# *.MSG and its JAM areas with duplicate checking, and against the floor of
# copying the packet bytes into one file with cat. Prints messages per
# second, the ratios, and vortel's peak memory (VmHWM through /usr/bin/time).
#
#   sh bench/toss.bench.sh <bin dir> [messages]
set -e
bin=$(cd "${1:?bin directory}" && pwd)
msgs=${2:-100000}
work=$(mktemp -d "${TMPDIR:-/tmp}/vortel-toss-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/bench_lib.sh"

"$bin/corpus_bench" --out "$work/corpus" --msgs "$msgs" --areas 50 --packets 200 --dupes 5 \
  --netmail 0 --size 1250 --area-list "$work/tags.txt" >"$work/corpus.txt"
cat "$work/corpus.txt"
bytes=$(cat "$work/corpus"/*.pkt | wc -c)
echo "packet bytes: $bytes ($(awk -v b="$bytes" -v n="$msgs" 'BEGIN { printf "%.0f", b / n }') per message)"

# ------------------------------------------------------------- vortel
v="$work/vortel"
mkdir -p "$v/in" "$v/msgs" "$v/out" "$v/log"
write_compress "$v"
{
  vortel_cfg_head "DupeCheck header msgid"
  vortel_tag_areas "$work/tags.txt" 2:5020/100
} >"$v/vortel.cfg"
cp "$work/corpus"/*.pkt "$v/in/"
sync
t0=$(now)
# Exit code 4 (mail tossed into echo areas) is the expected one.
rc=0
(cd "$v" && /usr/bin/time -v "$bin/vortel" in -q >"$work/vortel.out" 2>"$work/vortel.time") || rc=$?
[ "$rc" = 4 ] || echo "WARNING: vortel ended with exit code $rc"
t1=$(now)
vt_secs=$(secs "$t0" "$t1")
vt_hwm=$(hwm "$work/vortel.time")
left=$(ls "$v/in" | wc -l)
grep -h "End\." "$v/log/vortel.log" || true
[ "$left" = 0 ] || echo "WARNING: $left files left in vortel's inbound"

# ------------------------------------------------------------- crashmail
# crashmail <format>: tosses the corpus into areas of that format; prints seconds.
crashmail_run() {
  c="$work/cm-$1"
  mkdir -p "$c/in" "$c/out" "$c/tmp" "$c/pkt" "$c/log" "$c/mb"
  {
    crashmail_cfg_head "$c" "$1" 2:5020/100 -- "DUPEMODE BAD"
    n=0
    while read -r tag; do
      echo "AREA \"$tag\" 2:5020/1 $1 \"$c/mb/a$n\""
      echo "EXPORT 2:5020/100"
      n=$((n + 1))
    done <"$work/tags.txt"
  } >"$c/crashmail.cfg"
  cp "$work/corpus"/*.pkt "$c/in/"
  sync
  s0=$(now)
  crashmail SETTINGS "$c/crashmail.cfg" TOSS >/dev/null 2>&1 || echo "crashmail $1 exited with $?" >&2
  s1=$(now)
  secs "$s0" "$s1"
}

have_crashmail=0
if command -v crashmail >/dev/null 2>&1; then
  have_crashmail=1
  cm_msg=$(crashmail_run MSG)
  cm_jam=$(crashmail_run JAM)
fi

# ------------------------------------------------------------- floor
c0=$(now)
cat "$work/corpus"/*.pkt >"$work/floor.bin"
c1=$(now)
cat_secs=$(secs "$c0" "$c1")

# ------------------------------------------------------------- report
vt_rate=$(rate "$msgs" "$vt_secs")
cat_rate=$(rate "$msgs" "$cat_secs")
echo
echo "vortel in (own format):   $vt_rate msgs/s  (${vt_secs}s, peak memory ${vt_hwm} KB)"
if [ $have_crashmail = 1 ]; then
  msg_rate=$(rate "$msgs" "$cm_msg")
  jam_rate=$(rate "$msgs" "$cm_jam")
  echo "crashmail into *.MSG:     $msg_rate msgs/s  (${cm_msg}s)"
  echo "crashmail into JAM:       $jam_rate msgs/s  (${cm_jam}s)"
fi
echo "cat floor:                $cat_rate msgs/s  (${cat_secs}s)"
echo
if [ $have_crashmail = 1 ]; then
  echo "vortel / crashmail *.MSG: $(ratio "$vt_rate" "$msg_rate")x  (target >= 5)"
  echo "vortel / crashmail JAM:   $(ratio "$vt_rate" "$jam_rate")x  (target >= 5)"
fi
echo "cat floor / vortel:       $(ratio "$cat_rate" "$vt_rate")x  (aim <= 5)"
echo "vortel peak memory:       ${vt_hwm} KB  (target < 16384)"
