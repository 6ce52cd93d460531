#!/bin/sh
# The squash: `vortel squash` packs 20,000 netmail messages for 200 nodes
# and routes them, with 2,000 packets already waiting in the hold area,
# through Route (net 100 to its host) and HostRoute (every other net) with
# the real zip, against the floor of the same zip calls alone: each packet
# vortel hands to zip, added with zip to the bundle of its routing address.
#
#   sh bench/squash.bench.sh <bin dir> [messages] [hold packets]
set -e
bin=$(cd "${1:?bin directory}" && pwd)
msgs=${2:-20000}
packets=${3:-2000}
work=$(mktemp -d "${TMPDIR:-/tmp}/vortel-squash-bench.XXXXXX")
[ -n "$KEEP" ] || trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

"$bin/squash_corpus_bench" --out "$work/corpus" --msgs "$msgs" --nodes 200 --packets "$packets"

setup() {
  rm -rf "$1"
  mkdir -p "$1/out" "$1/in"
  cp -r "$work/corpus/net" "$work/corpus/out.vt" "$1/"
  cat >"$1/compress.cfg" <<'CFG'
Archiver ZIP
  Ident 0,504b0304
  Add zip -j -q %a %f
End Archiver
CFG
  cat >"$1/route.cfg" <<CFG
$2
CFG
  cat >"$1/vortel.cfg" <<'CFG'
Address 1:2/3
LogFile vortel.log
Compress compress.cfg
NetFile in
Outbound out
Routing route.cfg
MaxPkt 8000
NetArea NETMAIL net/netmail -$
BadArea BAD net/bad -$
CFG
}

# The packets vortel will compress: packed but not routed (-l keeps them in
# the hold area), then grouped by the routing address, read from each
# header's destination net.
setup "$work/pk" ""
(cd "$work/pk" && "$bin/vortel" squash -l -q >/dev/null)
mkdir -p "$work/floor"
for p in "$work/pk/out.vt"/*; do
  net=$(od -An -tu2 -j22 -N2 "$p" | tr -d ' ')
  echo "$net $p"
done >"$work/floor.list"
echo "packets for zip: $(wc -l <"$work/floor.list"), $(cat "$work/pk/out.vt"/* | wc -c) bytes"

sync
f0=$(now)
while read -r net p; do
  zip -j -q "$work/floor/$net.zip" "$p"
done <"$work/floor.list"
f1=$(now)
floor=$(awk -v a="$f0" -v b="$f1" 'BEGIN { print b - a }')

setup "$work/v" "Route Crash 1:100/0 1:100/All
HostRoute Crash World"
sync
t0=$(now)
(cd "$work/v" && "$bin/vortel" squash -q >/dev/null)
t1=$(now)
vt=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
left=$(ls "$work/v/out.vt" | wc -l)
[ "$left" = 0 ] || echo "WARNING: $left packets left in the hold area"
grep -h "Packed=" "$work/v/vortel.log" || true
echo "bundles: $(ls "$work/v/out" | grep -vc 'lo$') flow files: $(ls "$work/v/out" | grep -c 'lo$')"
echo
echo "vortel squash:           ${vt}s"
echo "zip floor (same calls):  ${floor}s"
echo "vortel / floor:          $(ratio "$vt" "$floor")x  (target <= 1.3)"
