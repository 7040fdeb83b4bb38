#!/usr/bin/env bash
# Benchmark: the longest stall of the desktop program's event loop (a 10 ms heartbeat timer) while
# a card image is listed, scanned, a folder listed and everything saved in the Basic Search window,
# off-screen. Builds a sparse card (one FAT32 partition, many folders of small files), runs the
# driver REPEATS times and prints each step's longest gap, then the minimum and the median of the
# longest gap of each run. Goal: no gap over 100 ms.
#
# Usage: bench/gui_stall.sh [SIZE_MIB] [REPEATS] [WORKDIR]    (defaults: 2048, 3, a temporary folder)
# Needs: a build with the GUI and tests (cmake --build --preset debug --target gui_stall_driver,
#        or the release preset), dosfstools, mtools, fdisk.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-2048}
repeats=${2:-3}
work=${3:-$(mktemp -d)}
mkdir -p "$work"
driver=""
for preset in release debug; do
  [ -x "$here/build/$preset/gui_stall_driver" ] && { driver="$here/build/$preset/gui_stall_driver"; break; }
done
[ -n "$driver" ] || { echo "build the gui_stall_driver target first" >&2; exit 2; }
export MTOOLS_SKIP_CHECK=1

card="$work/card.img"
if [ ! -f "$card" ]; then
  echo "building a ${size_mib} MiB card in $work ..." >&2
  truncate -s "${size_mib}M" "$card"
  printf 'label: dos\nstart=8192, type=c\n' | sfdisk --quiet "$card"
  vol="$work/vol.img"
  truncate -s $(( (size_mib * 2048 - 8192) * 512 )) "$vol"
  spc=1; [ "$size_mib" -ge 1024 ] && spc=8  # enough clusters for FAT32 either way
  mkfs.fat -F 32 -s "$spc" -h 8192 -n STALL "$vol" >/dev/null
  # 60 camera folders of 250 small photos each, and a deep chain of folders.
  src="$work/src"
  mkdir -p "$src/DCIM"
  head -c 6000 /dev/urandom > "$work/photo"
  for f in $(seq 100 159); do
    d="$src/DCIM/${f}CANON"
    mkdir -p "$d"
    for n in $(seq 1 250); do cp "$work/photo" "$d/IMG_$(printf %04d "$n").JPG"; done
  done
  deep="$src/Deep"
  for n in $(seq 1 40); do deep="$deep/Level$n"; done
  mkdir -p "$deep"
  mcopy -s -i "$vol" "$src/DCIM" "$src/Deep" ::/
  # Some deleted: the scan finds them as lost folders.
  for f in $(seq 150 159); do mdeltree -i "$vol" "::/DCIM/${f}CANON"; done
  dd if="$vol" of="$card" bs=1M seek=4 conv=sparse,notrunc status=none
  rm -rf "$vol" "$src" "$work/photo"
fi

longest=()
for r in $(seq 1 "$repeats"); do
  dest="$work/saved-$r"
  rm -rf "$dest"
  mkdir -p "$dest"
  echo "run $r:"
  out=$(XDG_DATA_HOME="$work/xdg" XDG_CONFIG_HOME="$work/xdg-config" "$driver" "$card" "$dest")
  echo "$out" | sed 's/^/  /'
  longest+=("$(echo "$out" | awk '$1 == "longest" { print $2 }')")
  rm -rf "$dest"
done
sorted=($(printf '%s\n' "${longest[@]}" | sort -n))
echo "longest stall over $repeats runs: min ${sorted[0]} ms, median ${sorted[$(( repeats / 2 ))]} ms"
