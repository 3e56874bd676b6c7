#!/usr/bin/env bash
# Runs the tests built in BUILD (default: build) again as an ordinary user,
# nobody, so that a test needing root skips, with its reason, where it can't
# run, and never fails. The tests run from the build as it stands, which that
# user must be able to read; ctest keeps its logs in a scratch copy of the
# test lists that the user owns. Started unprivileged, it just runs ctest.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
jobs=${2:-$(nproc)}
user=${RESTAMP_TEST_USER:-nobody}

if [ "$(id -u)" -ne 0 ]; then
  cd "$build"
  exec ctest --output-on-failure -j "$jobs"
fi

as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups
         --reset-env)
scratch=$(mktemp -d /tmp/restamp-unprivileged.XXXXXX)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
if ! "${as_user[@]}" test -r "$build/CTestTestfile.cmake" -a -x "$build/restamp"; then
  # The checkout lies where that user can't read (under /root, say): the
  # user builds a copy of the sources of its own and runs the tests there.
  source=$(cd "$(dirname "$0")/.." && pwd)
  echo "$user can't read the build in $build; building a copy as $user"
  tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . |
    tar -C "$scratch" -xf -
  chown -R "$user" "$scratch"
  cd "$scratch"
  "${as_user[@]}" cmake -S . -B build -DRESTAMP_BENCH=OFF >/dev/null
  "${as_user[@]}" cmake --build build -j "$jobs" >/dev/null
  cd build
  echo "Running the tests as $user"
  exec "${as_user[@]}" ctest --output-on-failure -j "$jobs"
fi
(cd "$build" && find . -name CTestTestfile.cmake -exec cp --parents {} "$scratch" \;)
chown -R "$user" "$scratch"
cd "$scratch"
echo "Running the tests as $user"
"${as_user[@]}" ctest --output-on-failure -j "$jobs"
