#!/bin/sh
# make install's rules and make uninstall: installs the build into a scratch
# DESTDIR, runs the installed vortel on the installed example system without
# LD_LIBRARY_PATH, then uninstalls and checks that nothing is left.
# Usage: install_test.sh <build dir> <source dir>
set -eu
build=$(cd "${1:?build dir}" && pwd)
src=$(cd "${2:?source dir}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vt-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install_test: FAIL: $*" >&2; exit 1; }

dest=$scratch/dest
prefix=/usr/local
root=$dest$prefix
# A manifest of its own, so that the test never touches a real install's list.
cp -p "$build/install_manifest.txt" "$scratch/saved_manifest" 2>/dev/null || true
DESTDIR=$dest cmake --install "$build" --prefix $prefix >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install"; }
# CMake's manifest leaves DESTDIR out; the list make install keeps has it.
manifest=$scratch/installed_files.txt
sed "s|^|$dest|" "$build/install_manifest.txt" >"$manifest"
rm -f "$build/install_manifest.txt"
[ -f "$scratch/saved_manifest" ] && mv "$scratch/saved_manifest" "$build/install_manifest.txt"

# Every program this build made is installed, each with its manual page.
programs="vortel vtpack vtfix vtinfo vtreidx vtset vtconv vtstat"
for p in $programs; do
  [ -x "$build/bin/$p" ] || { echo "install_test: $p is not built here; not checked"; continue; }
  [ -x "$root/bin/$p" ] || fail "bin/$p not installed"
  if [ -d "$src/man" ] && ls "$src/man"/*.1 >/dev/null 2>&1; then
    [ -f "$root/share/man/man1/$p.1" ] || fail "share/man/man1/$p.1 not installed"
  fi
done
for f in lib/libplexint.so include/plexint.h share/doc/vortel/examples/vortel.cfg \
         share/doc/vortel/examples/areas.bbs; do
  [ -e "$root/$f" ] || fail "$f not installed"
done

# The library carries a versioned soname and the file of that name exists.
soname=$(readelf -d "$root/lib/libplexint.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
case $soname in libplexint.so.[0-9]*) ;; *) fail "soname is '$soname'" ;; esac
[ -f "$root/lib/$soname" ] || fail "lib/$soname missing"

# The installed programs find the installed library, not the build's.
loaded=$(env -u LD_LIBRARY_PATH ldd "$root/bin/vortel" | sed -n "s/^[[:space:]]*$soname => \([^ ]*\) .*/\1/p")
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$root/lib/$soname")" ] ||
  { ldd "$root/bin/vortel"; fail "vortel does not load $root/lib/$soname"; }
if readelf -d "$root/bin/vortel" | grep -q "$build"; then
  fail "the installed vortel still names the build directory"
fi

# The installed vortel tosses the installed example's mail.
work=$scratch/system
cp -R "$root/share/doc/vortel/examples" "$work"
rc=0
(cd "$work" && env -u LD_LIBRARY_PATH "$root/bin/vortel" in >"$scratch/run.log" 2>&1) || rc=$?
case $rc in
  0|2|3|4) ;;
  *) cat "$scratch/run.log"; fail "installed vortel exit code $rc" ;;
esac
[ -n "$(find "$work/msgs" -type f ! -name README)" ] || { cat "$scratch/run.log"; fail "no mail in the areas"; }

# Uninstall with that list: no file or link stays, nor vortel's directories.
sh "$src/scripts/uninstall" "$manifest" >/dev/null
left=$(find "$dest" ! -type d)
[ -z "$left" ] || fail "left after uninstall: $left"
[ ! -e "$root/share/doc/vortel" ] || fail "share/doc/vortel left after uninstall"
echo "install_test: ok"
