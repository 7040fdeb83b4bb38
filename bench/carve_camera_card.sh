#!/usr/bin/env bash
# Check: camera files copied to a card that is then quick-formatted are carved whole.
#
# Builds a FAT32 card image of old random bytes, copies the given files into it one after the
# other (each unfragmented), formats it again so no directory points at them any more, and runs
# Photo, Video and Raw Search over it with and without --trim. Then, for every file:
#  - with --trim, some carved file is byte-identical to it (sha256), or to it without the zeros
#    some cameras pad a file with after its end;
#  - without --trim, some carved file starts with all of its bytes.
# Transport stream clips with a one-program and a two-program PAT, in 188- and 192-byte packets,
# are made with ffmpeg and added when ffmpeg is installed.
#
# Usage: bench/carve_camera_card.sh FILE_OR_FOLDER... [-- WORKDIR]
# Needs: a build of snapmend (SNAPMEND=path, default build/release/snapmend, else build/debug),
#        mkfs.fat, mtools, sha256sum, cmp, python3; ffmpeg for the made clips (optional).
# Prints one line per file and type, then "N passed, N failed"; exits non-zero on a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
inputs=()
work=""
while (( $# )); do
  if [ "$1" = "--" ]; then work=${2:-}; break; fi
  inputs+=("$1"); shift
done
work=${work:-$(mktemp -d)}
snapmend=${SNAPMEND:-"$here/build/release/snapmend"}
[ -x "$snapmend" ] || snapmend="$here/build/debug/snapmend"
[ -x "$snapmend" ] || { echo "build snapmend first (or set SNAPMEND)" >&2; exit 2; }
mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1

files=()
for i in "${inputs[@]}"; do
  if [ -d "$i" ]; then
    while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$i" -maxdepth 1 -type f ! -name '*.md' -print0 | sort -z)
  else
    files+=("$i")
  fi
done

if command -v ffmpeg >/dev/null; then
  made="$work/made"
  mkdir -p "$made"
  src=(-f lavfi -i testsrc=duration=4:size=320x240:rate=25 -f lavfi -i sine=duration=4)
  enc=(-c:v mpeg2video -b:v 2M -c:a mp2)
  ff() { ffmpeg -loglevel error -y "${src[@]}" "$@"; }
  ff "${enc[@]}" -f mpegts "$made/one-program.mts"
  ff "${enc[@]}" -f mpegts -mpegts_m2ts_mode 1 "$made/one-program-192.m2ts"
  two=(-map 0:v -map 1:a -map 0:v -map 1:a "${enc[@]}" -program program_num=1:st=0:st=1
       -program program_num=2:st=2:st=3)
  ff "${two[@]}" -f mpegts "$made/two-programs.mts"
  # ffmpeg writes one program only in 192-byte packets: give each packet a time code itself.
  python3 - "$made/two-programs.mts" "$made/two-programs-192.m2ts" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb') as out:
    for k in range(0, len(data) - len(data) % 188, 188):
        out.write(struct.pack('>I', (k // 188 * 1200) & 0x3FFFFFFF) + data[k:k + 188])
PY
  files+=("$made"/*)
fi
(( ${#files[@]} )) || { echo "no files given" >&2; exit 2; }

# A card big enough for the files four times over, at least 256 MiB (FAT32 wants that many clusters).
total=0
for f in "${files[@]}"; do total=$(( total + $(stat -c %s "$f") )); done
mib=$(( total * 4 / 1048576 + 256 ))
card="$work/card.img"
head -c "$(( mib * 1048576 ))" /dev/urandom >"$card"
format() { mkfs.fat -F 32 -n CARD "$card" >/dev/null; }
format
mmd -i "$card" ::/DCIM
for f in "${files[@]}"; do mcopy -i "$card" "$f" "::/DCIM/$(basename "$f")"; done
format  # the quick format that lost them

sum_before=$(sha256sum "$card" | cut -d' ' -f1)
for trim in trim plain; do
  for mode in photo video raw; do
    out="$work/out-$trim-$mode"
    rm -rf "$out"
    args=("$mode" "$card" --out "$out" --json)
    [ "$trim" = trim ] && args+=(--trim)
    "$snapmend" "${args[@]}" >"$work/$trim-$mode.json" 2>"$work/$trim-$mode.log" || true
  done
done
[ "$(sha256sum "$card" | cut -d' ' -f1)" = "$sum_before" ] || { echo "the card image changed" >&2; exit 1; }

find "$work"/out-trim-* -type f -print0 | xargs -0 -r sha256sum | cut -d' ' -f1 | sort -u >"$work/trim.sums"
mapfile -t plain < <(find "$work"/out-plain-* -type f)
passed=0; failed=0
for f in "${files[@]}"; do
  name=$(basename "$f")
  size=$(stat -c %s "$f")
  if grep -qxF "$(sha256sum "$f" | cut -d' ' -f1)" "$work/trim.sums"; then
    echo "ok    --trim   byte-identical  $name"; passed=$(( passed + 1 ))
  elif grep -qxF "$(python3 -c 'import hashlib, sys; print(hashlib.sha256(open(sys.argv[1], "rb").read().rstrip(b"\0")).hexdigest())' "$f")" "$work/trim.sums"; then
    # Some cameras pad a photo with zeros after its end; the carved file stops at the end.
    echo "ok    --trim   identical up to its zero padding  $name"; passed=$(( passed + 1 ))
  else
    echo "FAIL  --trim   byte-identical  $name"; failed=$(( failed + 1 ))
  fi
  whole=0
  for p in "${plain[@]}"; do
    if [ "$(stat -c %s "$p")" -ge "$size" ] && cmp -s -n "$size" "$f" "$p"; then whole=1; break; fi
  done
  if [ "$whole" = 1 ]; then
    echo "ok    default  found whole     $name"; passed=$(( passed + 1 ))
  else
    echo "FAIL  default  found whole     $name"; failed=$(( failed + 1 ))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
