#!/usr/bin/env bash
# make uninstall: removes each path that the last make install's record lists
# (scripts/install.sh), below its DESTDIR, and no directory; refuses, removing nothing, where
# PREFIX or DESTDIR are not that install's.
#   scripts/uninstall.sh PREFIX DESTDIR RECORD
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 PREFIX DESTDIR RECORD" >&2; exit 64; }
record=$3
prefix=$(realpath -m -- "$1")
destdir=""
[ -n "$2" ] && destdir=$(realpath -m -- "$2")

if [ ! -f "$record" ]; then
  echo "uninstall: no install to remove: $record, which make install writes, is not there" >&2
  exit 1
fi
{ IFS= read -r installed_prefix; IFS= read -r installed_destdir; } < "$record"
if [ "$prefix" != "$installed_prefix" ] || [ "$destdir" != "$installed_destdir" ]; then
  echo "uninstall: the last install was made with PREFIX=$installed_prefix DESTDIR=$installed_destdir," \
       "not PREFIX=$prefix DESTDIR=$destdir; nothing removed" >&2
  exit 1
fi

# The manifest's paths are the install's without its DESTDIR.
tail -n +3 -- "$record" | while IFS= read -r installed; do
  [ -n "$installed" ] || continue
  path=$destdir$installed
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    echo "-- Left (a directory): $path"
  elif [ -e "$path" ] || [ -L "$path" ]; then
    rm -f -- "$path"
    echo "-- Removed: $path"
  fi
done
rm -f -- "$record"
