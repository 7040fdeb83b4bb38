#!/usr/bin/env bash
# Builds the carving benchmarks' card once and prints its path: a SIZE_MIB camera card that was used
# before (its free space holds old, random bytes), then a camera filled PHOTO_MIB of it with photos,
# written contiguously in 32 KiB clusters, then it was quick-formatted, so no file system structure
# points at the photos any more. The number of photos is kept beside it in CARD.photos. Every
# carving benchmark uses this card, so their numbers compare.
#
# Usage: bench/carve_card.sh SIZE_MIB PHOTO_MIB WORKDIR
# Needs: sfdisk, mkfs.fat, mtools.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
size_mib=$1
photo_mib=$2
work=$3
photos=("$here"/data/demo-photos/*.jpg)
mkdir -p "$work"
card="$work/card-${size_mib}m-${photo_mib}p.img"
if [ ! -f "$card" ]; then
  echo "building a ${size_mib} MiB card image with ${photo_mib} MiB of photos in $work ..." >&2
  export MTOOLS_SKIP_CHECK=1
  head -c "$(( size_mib * 1024 * 1024 ))" /dev/urandom >"$card.tmp"
  printf 'label: dos\nstart=8192, type=c\n' | sfdisk --quiet "$card.tmp"
  part_sectors=$(( size_mib * 2048 - 8192 ))
  format() { mkfs.fat -F 32 -s 64 -h 8192 --offset 8192 -n CARD "$card.tmp" $(( part_sectors / 2 )) >/dev/null; }
  format
  # Camera names, 999 to a folder, cycling through the sample photos.
  stage=$(mktemp -d)
  total=0; n=0
  while (( total < photo_mib * 1024 * 1024 )); do
    src=${photos[$(( n % ${#photos[@]} ))]}
    folder=$(( 100 + n / 999 ))
    mkdir -p "$stage/${folder}CANON"
    ln -s "$src" "$stage/${folder}CANON/IMG_$(printf '%04d' $(( n % 999 + 1 ))).JPG"
    total=$(( total + $(stat -c %s "$src") )); n=$(( n + 1 ))
  done
  mmd -i "$card.tmp@@$(( 8192 * 512 ))" ::/DCIM
  mcopy -s -i "$card.tmp@@$(( 8192 * 512 ))" "$stage"/* ::/DCIM/
  rm -rf "$stage"
  format  # the quick format that lost them
  mv "$card.tmp" "$card"
  echo "$n" >"$card.photos"
fi
echo "$card"
