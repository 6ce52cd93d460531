#!/bin/sh
# Run by binkd's exec line (binkd.inc) once a session has brought mail:
# tosses it, forwards echomail to the links and packs the outbound for the
# next session. vortel runs in the system's own directory, where the
# relative paths of vortel.cfg hold, whatever directory binkd runs in.
# Its screen output (whole lines when not on a terminal) is kept in
# log/screen.log beside vortel's own log; its exit code goes back to binkd.
#
# Edit the two paths for your system: where vortel is installed, and where
# this system lives (the directory of vortel.cfg).
vortel=/usr/local/bin/vortel
system=/var/spool/fido

cd "$system" || exit 1
exec "$vortel" in out squash >>log/screen.log 2>&1
