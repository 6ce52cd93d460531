#!/bin/sh
# The demo: runs vortel on the example system in a scratch copy, then shows
# the screen output, the exit code and the log. The checked-in example/ is
# never modified. Usage: sh example/demo.sh <directory of the built programs>
# Set VT_KEEP_DEMO=1 to keep the scratch copy for a look around.
set -eu

bin=$(cd "${1:?usage: demo.sh <bin directory>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vortel-demo.XXXXXX")
if [ "${VT_KEEP_DEMO:-}" = 1 ]; then
  trap 'echo; echo "The demo system is kept in $work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi

section() { printf '\n======== %s\n' "$*"; }

# run_vortel <words...>: runs vortel in the scratch system; its exit code is a
# result (0, 2-5) or a failure (1), so it never stops the demo.
run_vortel() {
  section "vortel $*"
  rc=0
  (cd "$work" && "$bin/vortel" "$@") || rc=$?
  case $rc in
    0) meaning="nothing to report" ;;
    1) meaning="error: see the messages above" ;;
    2) meaning="echomail was sent to links" ;;
    3) meaning="netmail was tossed" ;;
    4) meaning="mail was tossed into an echo area" ;;
    5) meaning="MaxMsgs reached; mail is left for the next run" ;;
    *) meaning="unexpected" ;;
  esac
  echo "exit code $rc ($meaning)"
}

# list_files: every file of the scratch system but the READMEs, with sizes.
list_files() {
  (cd "$work" && find . -type f ! -name README | sort | while read -r f; do
    printf '%10s  %s\n' "$(wc -c <"$f")" "${f#./}"
  done)
}

section "The example system (copied to $work)"
cp -R "$here"/. "$work"/
rm -f "$work/demo.sh"
if [ ! -f "$work/vortel.cfg" ]; then
  echo "The example system has no vortel.cfg yet; vortel will say so."
fi

# Mail arrives: packets and a zip bundle as the mailer would leave them,
# made here for the example's areas, links and passwords.
gen="$bin/toss_inbound_bench"
if [ -x "$gen" ]; then
  echo
  echo "Mail arrives in in/ and in-unsecure/:"
  # From the uplink 2:5020/100: four areas (one we do not carry, one it is
  # not linked to), a duplicate and a netmail.
  "$gen" --out "$work/in/5a1e0001.pkt" --from 2:5020/100 --password PASS100 \
    --tags FIDO.TEST,VORTEL.CHAT,MSG.ECHO,LOCAL.MSG,NO.SUCH.AREA --dupe --netmail --serial 1
  echo "  in/5a1e0001.pkt       from 2:5020/100: FIDO.TEST, VORTEL.CHAT, MSG.ECHO, LOCAL.MSG, NO.SUCH.AREA, a duplicate, a netmail"
  # From 2:5020/2, zipped into a Monday bundle.
  "$gen" --out "$work/5a1e0002.pkt" --from 2:5020/2 --password SECRET2 \
    --tags FIDO.TEST,LOCAL.MSG,TRANSIT.ECHO --serial 100
  if command -v zip >/dev/null 2>&1; then
    (cd "$work" && zip -j -q in/0000abcd.mo0 5a1e0002.pkt && rm 5a1e0002.pkt)
    echo "  in/0000abcd.mo0       zip bundle from 2:5020/2: FIDO.TEST, LOCAL.MSG, TRANSIT.ECHO"
  else
    mv "$work/5a1e0002.pkt" "$work/in/"
    echo "  in/5a1e0002.pkt       from 2:5020/2 (zip is not installed, so no bundle)"
  fi
  # Netmail in transit: from the uplink for a node behind our hub.
  "$gen" --out "$work/in/5a1e0004.pkt" --from 2:5020/100 --password PASS100 \
    --tags FIDO.TEST --msgs 0 --netmail-to 2:463/7 --serial 300
  echo "  in/5a1e0004.pkt       from 2:5020/100: a netmail for 2:463/7, to be forwarded"
  # Echomail through the unprotected inbound, which may not carry it.
  "$gen" --out "$work/in-unsecure/5a1e0003.pkt" --from 2:5020/100 --password PASS100 \
    --tags FIDO.TEST --msgs 1 --serial 200
  echo "  in-unsecure/5a1e0003.pkt  echomail where only netmail may come in"
fi
# Local echomail written on this system, waiting to be scanned out: two
# messages in FIDO.TEST (own format) and one in LOCAL.MSG (*.MSG).
if [ -x "$bin/local_bench" ]; then
  echo
  echo "Local echomail written here:"
  "$bin/local_bench" --area "$work/msgs/fido_test" --type own --msgs 2 --size 200
  "$bin/local_bench" --area "$work/msgs/local_msg" --type msg --msgs 1 --size 200
  echo "  msgs/fido_test        two local messages in FIDO.TEST"
  echo "  msgs/local_msg        one local message in LOCAL.MSG"
fi
list_files

# The sysop sends a file, requests one and polls a link: flow and request
# files for the mailer.
mkdir -p "$work/files"
echo "Weekly nodelist difference" >"$work/files/nodediff.a42"
run_vortel send files/nodediff.a42 to 2:5020/100 crash
run_vortel get NODELIST.ZIP from 2:5020/2
run_vortel poll 2:5020/2 direct

# Toss what arrived, scan echomail out, pack netmail, relink replies.
run_vortel in out squash link

section "The system after the run"
list_files

section "Echomail leaving for the links"
# Each packet's messages: the area, subject, SEEN-BY and PATH lines.
show_packet() {
  LC_ALL=C tr '\r\001' '\n^' <"$1" | LC_ALL=C tr -c '[:print:]\n' '\n' |
    grep -E '^(AREA:|SEEN-BY:|\^PATH:|Local [0-9]|Test message)' | sed 's/^/    /' || true
}
found=0
for f in $(cd "$work" && find out out.* -type f 2>/dev/null | sort); do
  case $f in
    *.?ut)
      found=1
      echo "  $f (packet):"
      show_packet "$work/$f" ;;
    *.mo? | *.tu? | *.we? | *.th? | *.fr? | *.sa? | *.su?)
      found=1
      echo "  $f (bundle):"
      if command -v unzip >/dev/null 2>&1; then
        tmp=$(mktemp -d)
        (cd "$tmp" && unzip -qq -o "$work/$f" >/dev/null 2>&1 || true)
        for p in "$tmp"/*; do
          [ -f "$p" ] || continue
          echo "   $(basename "$p"):"
          show_packet "$p"
        done
        rm -rf "$tmp"
      fi ;;
  esac
done
[ $found = 1 ] || echo "(no packets left for the links)"

section "The log"
found=0
for log in "$work"/*.log "$work"/log/*.log; do
  [ -f "$log" ] || continue
  found=1
  echo "--- ${log#"$work"/}"
  cat "$log"
done
[ $found = 1 ] || echo "(no log file was written)"

section "The outbound as the mailer finds it"
(cd "$work" && find out out.* -type f ! -name README 2>/dev/null | sort | while read -r f; do
  printf '%10s  %s\n' "$(wc -c <"$f")" "$f"
  case "$f" in
    *lo|*.req) sed 's/^/              | /' "$f" ;;
    *.[mtwfs][ouehra][0-9a-z])
      if command -v unzip >/dev/null 2>&1; then
        unzip -l "$f" | sed -n '4,$p' | grep -v -- '------' | sed 's/^/              | /'
      fi ;;
  esac
done)
