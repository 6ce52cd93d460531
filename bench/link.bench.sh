#!/bin/sh
# Reply linking of a 100,000-message own-format area by subject and by
# MSGID, against reading every header of it once through the library's
# header walk (the read the linker uses), in the same run (target: within
# 2x); opening, reading and closing each message is shown as well, and
# writing every block of the data file once (on top of the floor, the least
# that linking every header of a fresh area can take). Best of three, warm
# cache.
set -e
bin=${1:?bin directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/link_bench" "$work" 100000
