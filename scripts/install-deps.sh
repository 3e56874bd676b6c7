#!/usr/bin/env bash
# Installs, through apt-get and only when missing, what building and testing
# need on a fresh Debian machine.
set -euo pipefail

packages=(g++ cmake make libgtest-dev libvterm-dev pkg-config
          strace e2fsprogs util-linux mount libcap2-bin libfuse3-dev fuse3
          g++-multilib python3 mandoc dpkg-dev file lintian acl btrfs-progs dosfstools)
[ "${1:-}" = "--build-only" ] && packages=(g++ cmake make)
# The fuzz targets: clang with libFuzzer's runtime.
[ "${1:-}" = "--fuzz" ] && packages=(clang libclang-rt-14-dev cmake make)
# The Windows build and its tests under wine: the cross compiler with POSIX
# threads (std::thread needs them), wine, and GoogleTest's sources to build it
# with that compiler; mandoc for the zip's HTML manual, zip to pack it with
# fixed times, and unzip to look into it.
[ "${1:-}" = "--windows" ] &&
  packages=(g++-mingw-w64-x86-64-posix wine64 wine googletest mandoc zip unzip cmake make)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Root installs (CI runs as root with no standard input), a user through
# sudo; a user without sudo gets the line for root to run, and status 77
# (EX_NOPERM), before anything is tried.
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: these packages are missing, and installing them needs root;" >&2
    echo "as root, run:" >&2
    echo "" >&2
    echo "  apt-get install ${missing[*]}" >&2
    echo "" >&2
    exit 77
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
