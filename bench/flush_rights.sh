#!/bin/sh
# Runs restamp_bench_flush on ext4, XFS and btrfs loop images side by side
# (one image each, made afresh in a scratch directory), as root:
#   bench/flush_rights.sh build/bench/restamp_bench_flush [ARGS...]
set -eu
bench=$1; shift
scratch=$(mktemp -d /var/tmp/flush-rights.XXXXXX)
cleanup() {
  for fs in ext4 xfs btrfs; do
    mountpoint -q "$scratch/$fs" 2>/dev/null && umount "$scratch/$fs"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
for fs in ext4 xfs btrfs; do
  command -v "mkfs.$fs" >/dev/null || { echo "$fs: no mkfs.$fs, passed over"; continue; }
  truncate -s 1G "$scratch/$fs.img"
  case $fs in
    ext4) mkfs.ext4 -q -F "$scratch/$fs.img" ;;
    xfs) mkfs.xfs -q -f "$scratch/$fs.img" ;;
    btrfs) mkfs.btrfs -q -f "$scratch/$fs.img" ;;
  esac
  mkdir "$scratch/$fs"
  mount -o loop "$scratch/$fs.img" "$scratch/$fs"
done
# Side by side: the three file systems in one round, the load alike for all.
for fs in ext4 xfs btrfs; do
  mountpoint -q "$scratch/$fs" || continue
  echo "== $fs"
  "$bench" "$scratch/$fs" "$@"
done
