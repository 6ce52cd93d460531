#!/bin/sh
# vtstat on the statistics file of a year of a busy hub (generated), against
# reading the same file once (cat to /dev/null), in the same run (target:
# within 2x). Best of three, warm cache; with and without the day table.
set -e
bin=${1:?bin directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin/vtstat_bench" VORTEL.STT 365
printf 'area all\ntrack 2:5000/1 2 3 5010/7 5020/1 2 3 4 5 6 7 8 9 10\n' >VTSTAT.CFG
now() { date +%s.%N; }
best() { if [ -z "$1" ]; then echo "$2"; else echo "$1 $2" | awk '{ print ($2 < $1) ? $2 : $1 }'; fi; }
cat VORTEL.STT >/dev/null
cat_best=""; stat_best=""; day_best=""; cat_cpu=""; stat_cpu=""
# CPU seconds (user + system) as well: on a machine shared with other jobs
# the elapsed time is mostly waiting for a core. The clock counts in
# hundredths, so a run is timed as ten runs back to back (the mean is shown).
cpu() {
  /usr/bin/time -f '%U %S' -o cpu.txt sh -c 'for i in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null; done' sh "$@" &&
    awk '{ print ($1 + $2) / 10 }' cpu.txt
}
for i in 1 2 3; do
  if [ -x /usr/bin/time ]; then
    cat_cpu=$(best "$cat_cpu" "$(cpu cat VORTEL.STT)")
    stat_cpu=$(best "$stat_cpu" "$(cpu "$bin/vtstat")")
  fi
  t0=$(now); cat VORTEL.STT >/dev/null; t1=$(now)
  cat_best=$(best "$cat_best" "$(echo "$t0 $t1" | awk '{ print $2 - $1 }')")
  t0=$(now); "$bin/vtstat" >report.txt; t1=$(now)
  stat_best=$(best "$stat_best" "$(echo "$t0 $t1" | awk '{ print $2 - $1 }')")
  t0=$(now); "$bin/vtstat" -d >daily.txt; t1=$(now)
  day_best=$(best "$day_best" "$(echo "$t0 $t1" | awk '{ print $2 - $1 }')")
done
grep -q "NODE TOTALS:" report.txt || { echo "vtstat wrote no report"; exit 1; }
echo "statistics file: $(wc -c <VORTEL.STT) bytes, $(grep -c '^Area ' report.txt) areas reported"
echo "cat of the file:   ${cat_best}s"
echo "vtstat:            ${stat_best}s, ratio $(echo "$stat_best $cat_best" | awk '{ printf "%.2f", $1 / $2 }') (target <= 2)"
[ -n "$cat_cpu" ] && echo "CPU time: cat ${cat_cpu}s, vtstat ${stat_cpu}s, ratio $(echo "$stat_cpu $cat_cpu" | awk '{ printf "%.2f", ($2 > 0) ? $1 / $2 : 0 }') (target <= 2)"
echo "vtstat -d:         ${day_best}s, ratio $(echo "$day_best $cat_best" | awk '{ printf "%.2f", $1 / $2 }')"
