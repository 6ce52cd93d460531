#!/bin/sh
# Own message-base format through libplexint: 100,000 appends, read back,
# kill every tenth, reopen; ratio of appending to plain buffered writes.
set -e
bin=${1:?bin directory}
dir=$(mktemp -d)
"$bin/plexint_bench" "$dir/area" 100000
rm -rf "$dir"
