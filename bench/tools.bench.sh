#!/bin/sh
# The own-format tools on a large area: vtpack on 100,000 messages with 30%
# free frames, against copying the same data file with cp in the same run
# (target: within 2x), and vtfix rebuilding the same area. Best of three
# runs each, warm cache, nothing left to write back when a timing starts;
# the area is restored between runs (not timed).
set -e
bin=${1:?bin directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin/tools_bench" pristine 100000 30
now() { date +%s.%N; }
# best OLD NEW: the smaller of two times, NEW when there is no OLD yet.
best() { if [ -z "$1" ]; then echo "$2"; else echo "$1 $2" | awk '{ print ($2 < $1) ? $2 : $1 }'; fi; }

cp_best=""; cps_best=""; pack_best=""; fix_best=""
for i in 1 2 3; do
  rm -f copy.vtd
  sync
  t0=$(now); cp pristine.vtd copy.vtd; t1=$(now)
  cp_best=$(best "$cp_best" "$(echo "$t0 $t1" | awk '{ print $2 - $1 }')")
  # vtpack puts its new file on disk (fsync) before it replaces the old
  # one; the like-for-like floor is a copy that does the same.
  rm -f copy.vtd; sync
  t0=$(now); cp pristine.vtd copy.vtd; sync copy.vtd; t1=$(now)
  cps_best=$(best "$cps_best" "$(echo "$t0 $t1" | awk '{ print $2 - $1 }')")

  cp pristine.vtd area.vtd; cp pristine.vti area.vti; sync
  t0=$(now); "$bin/vtpack" area.vtd >pack.log; t1=$(now)
  pack_best=$(best "$pack_best" "$(echo "$t0 $t1" | awk '{ print $2 - $1 }')")

  cp pristine.vtd fix.vtd; cp pristine.vti fix.vti; rm -f fix.xx?; sync
  t0=$(now); "$bin/vtfix" fix >fix.log; t1=$(now)
  fix_best=$(best "$fix_best" "$(echo "$t0 $t1" | awk '{ print $2 - $1 }')")
done
grep -q "Repaired frames:       100000" fix.log || { echo "vtfix did not recover every message"; cat fix.log; exit 1; }
"$bin/vtinfo" area -e >/dev/null || { echo "packed area does not pass vtinfo"; exit 1; }
size=$(wc -c <pristine.vtd)
packed=$(wc -c <area.vtd)
echo "data file: $size bytes, packed to $packed bytes"
echo "cp of the data file:  ${cp_best}s"
echo "cp + sync of the copy: ${cps_best}s"
echo "vtpack:               ${pack_best}s"
echo "vtpack / cp ratio:    $(echo "$pack_best $cp_best" | awk '{ printf "%.2f", $1 / $2 }') (target <= 2)"
echo "vtpack / (cp + sync): $(echo "$pack_best $cps_best" | awk '{ printf "%.2f", $1 / $2 }')"
echo "vtfix:                ${fix_best}s ($(echo "$fix_best" | awk '{ printf "%.0f", 100000 / $1 }') messages/s)"
