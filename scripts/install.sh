#!/usr/bin/env bash
# make install: the program, stripped, and its manual page under DESTDIR and
# PREFIX; then the record make uninstall reads: the PREFIX and the DESTDIR,
# absolute, a line each, and the paths of the install's manifest (below
# DESTDIR). The
# manifest is copied because the build's next cmake --install or cpack
# writes over it.
#   scripts/install.sh BUILD PREFIX DESTDIR RECORD
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 BUILD PREFIX DESTDIR RECORD" >&2; exit 64; }
build=$1
record=$4
prefix=$(realpath -m -- "$2")
destdir=""
[ -n "$3" ] && destdir=$(realpath -m -- "$3")

DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" --strip
{
  printf '%s\n%s\n' "$prefix" "$destdir"
  cat "$build/install_manifest.txt"
  echo
} > "$record.new"
mv -f -- "$record.new" "$record"
