#!/usr/bin/env bash
# Runs CTest in a Windows build directory under wine: a prefix of its own in
# BUILD/wine (never ~/.wine), one wine server kept for the whole run, so that
# each test's start costs a fraction of a second, and ended whatever happens.
# Usage: wine-ctest.sh BUILD JOBS [--in DIR] [ctest options...]
# With --in, CTest runs in DIR instead (the Linux build, whose wine tests
# start BUILD's programs in BUILD's prefix), with the same kept server.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
jobs=${2:-8}
shift 2 || shift $#
tests_in=$build
if [ "${1:-}" = "--in" ]; then
  tests_in=$(cd "${2:?directory for --in}" && pwd)
  shift 2
fi

export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and wineboot would ask for them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# No window: the tests write to their standard streams only.
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Setting up the wine prefix in $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  wineboot -i
  wineserver -w
fi

# A server still ending from an earlier use of the prefix (its clients gone
# seconds ago) would take the next clients and then go: waited for first.
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first start brings up wine's own services, which keep the output they
# inherit open as long as the server runs: started here, to nowhere, so that
# no test's output is held open and CTest never waits for it.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1
cd "$tests_in"
ctest --output-on-failure -j "$jobs" "$@"
