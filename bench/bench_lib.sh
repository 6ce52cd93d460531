# Shell helpers shared by the benchmark scripts (sourced, not run):
# timing and rates, and the configuration files of the vortel and crashmail
# set-ups the toss and scan benchmarks measure against each other.

now() { date +%s.%N; }
rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", n / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
# least <number...>: the smallest; most <number...>: the largest
least() { printf '%s\n' "$@" | sort -g | head -n 1; }
most() { printf '%s\n' "$@" | sort -g | tail -n 1; }
# hwm <file>: the peak memory (KB) in a `/usr/bin/time -v` report
hwm() { awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$1"; }

# write_compress <dir>: <dir>/compress.cfg with the zip archiver
write_compress() {
  cat >"$1/compress.cfg" <<'CFG'
Archiver ZIP
  Extension zip
  Ident 0,504b0304
  Add zip -j -q %a %f
  Extract unzip -o -j -qq -C %a %f
End Archiver
CFG
}

# vortel_cfg_head [line...]: the head of a vortel.cfg run in its own
# directory (log/, in/, out/, msgs/), with the given lines before the areas
vortel_cfg_head() {
  echo "Address 2:5020/1"
  echo "LogFile log/vortel.log"
  echo "Compress compress.cfg"
  echo "NetFile in"
  echo "Outbound out 2"
  for line in "$@"; do echo "$line"; done
  echo "NetArea NETMAIL msgs/netmail -\$"
  echo "BadArea BAD msgs/bad -\$"
  echo "DupeArea DUPES msgs/dupes -\$"
}

# vortel_tag_areas <tag file> <link...>: an own-format echo area msgs/a<n>
# for the n-th tag of the file, linked to the given nodes
vortel_tag_areas() {
  tags=$1
  shift
  n=0
  while read -r tag; do
    echo "EchoArea $tag msgs/a$n -\$ $*"
    n=$((n + 1))
  done <"$tags"
}

# crashmail_cfg_head <dir> <format> <node...> [-- line...]: the head of a
# crashmail.cfg under <dir> (in/ out/ tmp/ pkt/ log/), knowing the nodes,
# with netmail and bad areas of <format> under <dir>/mb and the lines after
# "--"
crashmail_cfg_head() {
  c=$1 fmt=$2
  shift 2
  echo "SYSOP \"Bench Sysop\""
  echo "LOGFILE \"$c/log/crashmail.log\""
  echo "LOGLEVEL 1"
  echo "DUPEFILE \"$c/log/dupes\" 200000"
  echo "INBOUND \"$c/in\""
  echo "OUTBOUND \"$c/out\""
  echo "TEMPDIR \"$c/tmp\""
  echo "CREATEPKTDIR \"$c/tmp\""
  echo "PACKETDIR \"$c/pkt\""
  echo "AKA 2:5020/1"
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    echo "NODE $1 \"\" \"\""
    shift
  done
  [ $# -gt 0 ] && shift
  for line in "$@"; do echo "$line"; done
  echo "NETMAIL \"NETMAIL\" 2:5020/1 $fmt \"$c/mb/netmail\""
  echo "AREA \"BAD\" 2:5020/1 $fmt \"$c/mb/bad\""
}

# fsync_floor <file> <bytes>: seconds to write that many bytes to <file>
# with one fsync (after a sync, so that nothing else's writes are timed)
fsync_floor() {
  sync
  ff0=$(now)
  dd if=/dev/zero of="$1" bs=1M count=$(($2 / 1048576 + 1)) conv=fsync 2>/dev/null
  ff1=$(now)
  rm -f "$1"
  secs "$ff0" "$ff1"
}
