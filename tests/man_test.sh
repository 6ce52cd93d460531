#!/bin/sh
# The manual pages: each renders without a warning, each program has one, and
# each names every switch, keyword and flag that the code accepts. The lists
# are taken from the programs' own usage screens and from the source tables,
# so a new switch without its documentation fails here.
# Usage: man_test.sh <build dir> <source dir>
set -u
build=$(cd "${1:?build dir}" && pwd)
src=$(cd "${2:?source dir}" && pwd)
man=$src/man
failures=0
fail() { echo "man_test: FAIL: $*" >&2; failures=$((failures + 1)); }

# needs <page> <text> <what>: the page's source holds the text (case-blind,
# as the keywords are).
needs() {
  grep -Fqi -- "$2" "$1" || fail "$(basename "$1") does not name $3 '$2'"
}

# needs_word <page> <word> <what>: the same for a whole word.
needs_word() {
  grep -Eqi -- "(^|[^a-z0-9])$2([^a-z0-9]|\$)" "$1" || fail "$(basename "$1") does not name $3 '$2'"
}

# 1. Rendering: groff in its warning mode, and mandoc's lint when present.
command -v groff >/dev/null 2>&1 || { echo "man_test: groff is missing" >&2; exit 1; }
for page in "$man"/*.[15]; do
  out=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$out" ] || fail "groff warns on $(basename "$page"): $out"
  if command -v mandoc >/dev/null 2>&1; then
    out=$(mandoc -T lint -W warning "$page" 2>&1)
    [ -z "$out" ] || fail "mandoc warns on $(basename "$page"): $out"
  fi
done

# 2. Every program built here has a page naming each switch of its usage
# screen. (A program started with no argument shows its usage; vortel's
# waits for Enter.)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vt-man.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
for p in vortel vtpack vtfix vtinfo vtreidx vtset vtconv vtstat; do
  [ -x "$build/bin/$p" ] || continue
  page=$man/$p.1
  [ -f "$page" ] || { fail "no page $p.1"; continue; }
  usage=$( (cd "$tmp" && echo | timeout 20 "$build/bin/$p" 2>&1) || true)
  switches=$(printf '%s\n' "$usage" | grep -o -- '\(^\|[][ (|]\)-[A-Za-z0-9$+]' | grep -o -- '-.' | sort -u)
  for s in $switches; do
    needs "$page" "\\-${s#-}" "the switch"
  done
done

# 3. vortel's switches from its command-line parser, hidden ones included.
sed -n '/^ParseOutcome parse_command_line/,/default:/p' "$src/vortel/vortel.cc" |
  sed -n "s/^ *case '\(.\)':.*/\1/p" >"$tmp/vortel_switches"
[ -s "$tmp/vortel_switches" ] || fail "no switches found in vortel/vortel.cc"
while read -r s; do needs "$man/vortel.1" "\\-$s" "the switch"; done <"$tmp/vortel_switches"

# 4. The configuration keywords from the keyword table.
sed -n 's/^ *[a-z]*_row("\([a-z]*\)".*/\1/p' "$src/vortel/core/v_cfg_keywords.cc" >"$tmp/keywords"
[ "$(wc -l <"$tmp/keywords")" -ge 50 ] || fail "keyword table not found in v_cfg_keywords.cc"
echo include >>"$tmp/keywords"
while read -r k; do needs_word "$man/vortel.cfg.5" "$k" "the keyword"; done <"$tmp/keywords"

# 5. The area flags from the area declaration code: "-$" takes sub-flags
# ("-$m500") in a function of its own.
abbs=$src/vortel/core/v_abbs.cc
sed '/^void own_format_flag/,/^}/d' "$abbs" | sed -n "s/^ *case '\([^\\]\)':.*/-\1/p" >"$tmp/flags"
sed -n '/^void own_format_flag/,/^}/p' "$abbs" | sed -n "s/^ *case '\([a-z]\)':.*/-\$\1/p" >>"$tmp/flags"
[ "$(wc -l <"$tmp/flags")" -ge 10 ] || fail "area flags not found in v_abbs.cc"
while read -r f; do needs "$man/vortel-areas.5" "\\$f" "the flag"; done <"$tmp/flags"

# 6. The archiver file's statements.
sed -n 's/.*text_compare([^,]*, "\([a-z0-9]*\)").*/\1/p' "$src/vortel/core/v_archiver.cc" |
  sort -u >"$tmp/arc"
[ "$(wc -l <"$tmp/arc")" -ge 8 ] || fail "archiver statements not found in v_archiver.cc"
while read -r k; do needs_word "$man/vortel-archivers.5" "$k" "the statement"; done <"$tmp/arc"

# 7. The route file's commands, flavour and schedule words, where the route
# file reader is built.
route=$src/vortel/squash
if [ -f "$route/v_route.cc" ]; then
  : >"$tmp/route_src"
  for f in "$route"/v_route*.cc; do
    case $f in *_test.cc) ;; *) cat "$f" >>"$tmp/route_src" ;; esac
  done
  { grep -o 'word_is([^,]*, "[a-z]*")' "$tmp/route_src" | sed 's/.*"\([a-z]*\)")/\1/'
    grep -o '{"[a-z]*", .[A-Z].}' "$tmp/route_src" | sed 's/{"\([a-z]*\)".*/\1/'
    grep -o 'text_compare(\(item\|w\[0\]\), "[a-z]*")' "$tmp/route_src" | sed 's/.*"\([a-z]*\)")/\1/'
  } | sort -u >"$tmp/route_words"
  [ "$(wc -l <"$tmp/route_words")" -ge 10 ] || fail "route commands not found in $route"
  while read -r w; do needs_word "$man/vortel-route.5" "$w" "the route word"; done <"$tmp/route_words"
fi

[ $failures = 0 ] || { echo "man_test: $failures failures" >&2; exit 1; }
echo "man_test: ok"
