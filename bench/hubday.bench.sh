#!/bin/sh
# A hub's day: 1,000,000 echomail messages in 2,000 packets over 500 areas
# (interleaved, about 600 bytes of text each, 2% duplicates), tossed and
# forwarded to three links in one run of `vortel in out squash`, against the
# same shape at a tenth of the size (100,000 messages in 200 packets over
# the same 500 areas). Prints both runs' time per message and peak memory
# (VmHWM through /usr/bin/time), the ratio of the times per message (target
# <= 1.2) and whether the peak stays under 16 MB; and what the run really did
# (messages tossed, packets and bytes left for the links), so that a step
# not built yet shows as such instead of as speed.
#
#   sh bench/hubday.bench.sh <bin dir> [messages]   (default 1000000)
set -e
bin=$(cd "${1:?bin directory}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
big=${2:-1000000}
small=$((big / 10))
areas=500
work=$(mktemp -d "${TMPDIR:-/tmp}/vortel-hubday.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

# system <dir> <tags file>: a hub whose areas are fed by 2:5020/100 and
# linked to three more nodes; outbound packets bundled with zip for them.
system() {
  d=$1
  mkdir -p "$d/in" "$d/msgs" "$d/out" "$d/log"
  cp "$here/../example/compress.cfg" "$d/compress.cfg"
  printf 'Send Normal 2:5020/2 3 4\n' >"$d/route.cfg"
  {
    echo "Address 2:5020/1"
    echo "LogFile log/vortel.log"
    echo "Compress compress.cfg"
    echo "Routing route.cfg"
    echo "NetFile in"
    echo "Outbound out 2"
    echo "DupeCheck header msgid"
    echo "Duplicates 2000"
    echo "NetArea NETMAIL msgs/netmail -\$"
    echo "BadArea BAD msgs/bad -\$"
    echo "DupeArea DUPES msgs/dupes -\$"
    n=0
    while read -r tag; do
      echo "EchoArea $tag msgs/a$n -\$ 2:5020/100 2 3 4"
      n=$((n + 1))
    done <"$2"
  } >"$d/vortel.cfg"
}

# run <label> <messages> <packets>: one day's corpus, one run; prints the
# figures and leaves "<seconds> <peak KB>" in $work/<label>.result.
run() {
  label=$1 msgs=$2 packets=$3
  c="$work/$label-corpus"
  "$bin/corpus_bench" --out "$c" --msgs "$msgs" --areas $areas --packets "$packets" --dupes 2 \
    --netmail 0 --size 600 --seed 7 --area-list "$work/$label-tags.txt" >/dev/null
  s="$work/$label"
  system "$s" "$work/$label-tags.txt"
  mv "$c"/*.pkt "$s/in/"
  rm -rf "$c"
  sync
  t0=$(now)
  rc=0
  (cd "$s" && /usr/bin/time -v "$bin/vortel" in out squash -q >"$s/screen.out" 2>"$s/time.out") || rc=$?
  t1=$(now)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  hwm=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$s/time.out")
  tossed=$(sed -n 's/.*End\.  Toss=\([0-9]*\).*/\1/p' "$s/log/vortel.log" | tail -n 1)
  sent=$(sed -n 's/.*End\.  Toss=.*sent=\([0-9]*\).*/\1/p' "$s/log/vortel.log" | tail -n 1)
  outfiles=$(find "$s/out" -type f | wc -l)
  outbytes=$(find "$s/out" -type f -exec cat {} + 2>/dev/null | wc -c)
  left=$(find "$s/in" -type f | wc -l)
  per=$(awk -v t="$secs" -v n="$msgs" 'BEGIN { printf "%.1f", t * 1e6 / n }')
  printf '%-6s %8s msgs in %4s packets: %7.1fs, %6s us/msg, peak %6s KB, exit %s; tossed %s, sent %s, outbound %s files %s bytes, inbound left %s\n' \
    "$label" "$msgs" "$packets" "$secs" "$per" "$hwm" "$rc" "${tossed:-?}" "${sent:-?}" \
    "$outfiles" "$outbytes" "$left"
  grep -h "not built yet" "$s/screen.out" "$s/log/vortel.log" 2>/dev/null | sort -u | sed 's/^/       /' || true
  echo "$per $hwm $outfiles" >"$work/$label.result"
  rm -rf "$s"
}

run small "$small" $((2000 * small / big))
run big "$big" 2000

read -r small_per small_hwm small_out <"$work/small.result"
read -r big_per big_hwm big_out <"$work/big.result"
echo
echo "hub day / tenth, time per message: $(awk -v a="$big_per" -v b="$small_per" 'BEGIN { printf "%.2f", a / b }')x  (target <= 1.2)"
echo "hub day peak memory:               ${big_hwm} KB  (target < 16384; the tenth: ${small_hwm} KB)"
if [ "$big_out" = 0 ]; then
  echo "NOTE: nothing reached the outbound: forwarding to the links (out, squash) is not in"
  echo "      this build yet, so these figures are the toss's alone."
fi
