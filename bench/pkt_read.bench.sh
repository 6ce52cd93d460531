#!/bin/sh
# Packet reader and duplicate database over the benchmark corpus (100,000
# messages, 50 areas interleaved, 200 packets, 5% duplicates), against a
# plain read of the same bytes; and one duplicate table in memory against
# the cache.
set -e
bin=${1:?bin directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/corpus_bench" --out "$work/in" --msgs 100000 --areas 50 --packets 200 --dupes 5
"$bin/pkt_read_bench" "$work/in" "$work/areas" 10
