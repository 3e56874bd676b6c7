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
if ! "${as_user[@]}" test -r "$build/CTestTestfile.cmake" -a -x "$build/restamp"; then
  echo "$user can't read the build in $build; build where every user may read" >&2
  exit 1
fi
scratch=$(mktemp -d /tmp/restamp-unprivileged.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && find . -name CTestTestfile.cmake -exec cp --parents {} "$scratch" \;)
chown -R "$user" "$scratch"
cd "$scratch"
echo "Running the tests as $user"
"${as_user[@]}" ctest --output-on-failure -j "$jobs"
