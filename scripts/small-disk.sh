#!/usr/bin/env bash
# A small disk for the tests that need one full: a 256 KiB tmpfs mounted
# on DIR for a test run, and taken away after it. It lives in the build
# folder, so the Windows build's tests under Wine reach the same folder.
#
#   scripts/small-disk.sh mount DIR     (CTest's fixture setup)
#   scripts/small-disk.sh unmount DIR   (its cleanup)
#
# Mounting needs root; without it nothing is mounted and the tests that
# want the disk skip, saying so. A mounted disk holds the file
# "small-disk", which is how a test knows that DIR is one.
set -euo pipefail

action=${1:?mount or unmount}
dir=${2:?the folder}

unmount() {
  while mountpoint -q "$dir"; do umount "$dir" || umount -l "$dir"; done
}

case $action in
  mount)
    mkdir -p "$dir"
    # A run that was killed may have left one.
    unmount
    if [[ $(id -u) != 0 ]] ||
        ! mount -t tmpfs -o size=256k,mode=0777 mf-small-disk "$dir" 2>/dev/null; then
      echo "small-disk: cannot mount a tmpfs here (needs root); its tests skip"
      exit 0
    fi
    echo "a tmpfs of 256 KiB for tests that fill it" >"$dir/small-disk"
    ;;
  unmount)
    unmount
    ;;
  *)
    echo "small-disk: mount or unmount, not $action" >&2
    exit 2
    ;;
esac
