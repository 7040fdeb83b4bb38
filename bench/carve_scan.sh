#!/usr/bin/env bash
# Benchmark: carving against a plain read, a plain write and PhotoRec, side by side in one run.
#
# Two images, built once in WORKDIR and kept for later runs:
#  - card: a SIZE_MIB camera card that was used before (its free space holds old, random bytes),
#    then a camera filled PHOTO_MIB of it with photos, written contiguously in 32 KiB clusters,
#    then it was quick-formatted: no file system structure points at the photos any more;
#  - noise: RANDOM_MIB of random bytes holding RANDOM_PHOTOS photos at random sector positions.
# The page cache is warmed first and every contender reads the same warm images. The contenders
# take turns RUNS times (PhotoRec PHOTOREC_RUNS times) and each line gives the minimum and the
# median; ratios are taken between medians of the same run, since a shared machine can be off by a
# third in any single one.
#
# What it checks (each line says its goal):
#  - with --trim, the General pass over the noise image against a plain read of it;
#  - Photo Search with --trim over the card against PhotoRec with its defaults (the General pass,
#    and both passes), and that it finds whole every photo PhotoRec finds whole;
#  - without --trim, the General pass over the card against a plain read of the card plus a plain
#    write of as many bytes as the pass carved;
#  - peak memory of the General pass over the whole noise image and over its first GiB.
#
# Usage: bench/carve_scan.sh [SIZE_MIB] [WORKDIR]     (defaults: 4096 MiB, a temporary folder)
#        PHOTO_MIB=N      how much of the card the photos fill (default 512)
#        RANDOM_MIB=N     size of the noise image (default 4096); RANDOM_PHOTOS=N (default 8)
#        RUNS=N           turns of the timed contenders (default 5); PHOTOREC_RUNS=N (default 3)
#        DEST=DIR         where carved files go (default: a folder in /dev/shm when it is writable,
#          else WORKDIR). Both carvers write the same files' worth of bytes; on a disk folder the
#          time the disk takes to store them would swamp what is measured here.
# Needs: a release build (cmake --preset release && cmake --build --preset release, or set
#        SNAPMEND=/path/to/snapmend), GNU time (/usr/bin/time), sfdisk, mkfs.fat, mtools,
#        sha256sum, and for the comparison PhotoRec (Debian package testdisk; skipped when missing).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-4096}
work=${2:-$(mktemp -d)}
photo_mib=${PHOTO_MIB:-512}
random_mib=${RANDOM_MIB:-4096}
random_photos=${RANDOM_PHOTOS:-8}
runs=${RUNS:-5}
photorec_runs=${PHOTOREC_RUNS:-3}
snapmend=${SNAPMEND:-"$here/build/release/snapmend"}
[ -x "$snapmend" ] || { echo "build the release preset first (or set SNAPMEND)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }
mkdir -p "$work"
if [ -n "${DEST:-}" ]; then
  dest=$DEST
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
  dest=$(mktemp -d /dev/shm/snapmend-bench.XXXXXX)
  trap 'rm -rf "$dest"' EXIT
else
  dest=$work
fi
mkdir -p "$dest"
photos=("$here"/data/demo-photos/*.jpg)

card=$("$here"/bench/carve_card.sh "$size_mib" "$photo_mib" "$work")
card_photos=$(cat "$card.photos")

noise="$work/noise-${random_mib}m-${random_photos}p.img"
if [ ! -f "$noise" ]; then
  echo "building a ${random_mib} MiB image of random bytes with ${random_photos} photos in $work ..." >&2
  head -c "$(( random_mib * 1024 * 1024 ))" /dev/urandom >"$noise.tmp"
  for (( i = 0; i < random_photos; i++ )); do
    # Evenly spread, on sector boundaries, each in its own stretch of the image.
    sector=$(( (i * 2 + 1) * random_mib * 1024 / random_photos + i * 7 ))
    dd if="${photos[$(( i % ${#photos[@]} ))]}" of="$noise.tmp" bs=512 seek="$sector" conv=notrunc status=none
  done
  mv "$noise.tmp" "$noise"
fi

secs() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
peak_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
# User plus system seconds of a GNU time -v report: on a machine shared with other work the wall
# clock also counts the time others held the processors.
cpu_s() { awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { printf "%.2f", u + s }' "$1"; }
# "min median" of the numbers given.
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s", v[1], v[int((NR + 1) / 2)] }'; }
median() { stats "$@" | cut -d' ' -f2; }
# Runs a command with its write-back included and nothing of an earlier one's pending; prints the
# seconds taken. Usage: timed STDOUT_FILE STDERR_FILE COMMAND...
timed() {
  local out=$1 err=$2 t0; shift 2
  sync; t0=$(secs)
  "$@" >"$out" 2>"$err" || true
  sync; calc "$(secs) - $t0"
}
# Whole photos among the files under a folder: files whose bytes are one of the sample photos.
whole_photos() {
  local sums
  sums=$(sha256sum "${photos[@]}" | cut -d' ' -f1)
  find "$1" -type f -print0 | xargs -0 -r sha256sum | cut -d' ' -f1 | grep -cxF "$sums" || true
}
carve() {  # carve NAME IMAGE ARGS...: one timed snapmend photo run into $dest/out-NAME
  local name=$1 image=$2; shift 2
  rm -rf "$dest/out-$name"
  timed "$work/$name.json" "$work/$name.log" /usr/bin/time -v -o "$work/time-$name.txt" \
    "$snapmend" photo "$image" --out "$dest/out-$name" --json "$@"
}

rm -rf "$dest"/out-* "$dest"/out-photorec* "$dest/plain-copy"
sync
cat "$card" "$noise" >/dev/null  # warm the page cache for everybody

card_read=(); card_general=(); card_write=(); card_trim=(); card_photo=()
noise_read=(); noise_trim=(); noise_general=()
for (( run = 0; run < runs; run++ )); do
  card_read+=("$(timed /dev/null /dev/null dd if="$card" of=/dev/null bs=1M)")
  card_general+=("$(carve card-general "$card" --no-thorough)")
  carved_bytes=$(du -sb "$dest/out-card-general" | cut -f1)
  rm -f "$dest/plain-copy"
  card_write+=("$(timed /dev/null /dev/null dd if="$card" of="$dest/plain-copy" bs=1M count="$carved_bytes" \
    iflag=count_bytes)")
  rm -f "$dest/plain-copy"
  card_trim+=("$(carve card-trim "$card" --no-thorough --trim)")
  card_photo+=("$(carve card-photo "$card" --trim)")
  noise_read+=("$(timed /dev/null /dev/null dd if="$noise" of=/dev/null bs=1M)")
  noise_trim+=("$(carve noise-trim "$noise" --no-thorough --trim)")
  noise_general+=("$(carve noise-general "$noise" --no-thorough)")
done
trimmed_bytes=$(du -sb "$dest/out-card-trim" | cut -f1)
noise_trim_bytes=$(du -sb "$dest/out-noise-trim" | cut -f1)
noise_general_bytes=$(du -sb "$dest/out-noise-general" | cut -f1)
found_trim=$(whole_photos "$dest/out-card-photo")
noise_found=$(whole_photos "$dest/out-noise-trim")
# Peak memory in the image size: the same pass over the noise image's first GiB.
carve noise-1g "$noise" --no-thorough --trim --range 0:2097152 >/dev/null

have_photorec=0
photorec=()
if command -v photorec >/dev/null; then
  have_photorec=1
  for (( run = 0; run < photorec_runs; run++ )); do
    rm -rf "$dest"/out-photorec*
    mkdir -p "$dest/out-photorec"
    # photorec writes its log into the current folder: keep it in the work folder.
    photorec+=("$(cd "$work" && timed /dev/null /dev/null /usr/bin/time -v -o "$work/time-photorec.txt" \
      photorec /log /d "$dest/out-photorec/recup" /cmd "$card" search)")
  done
  photorec_found=$(whole_photos "$dest/out-photorec")
  photorec_files=$(find "$dest"/out-photorec* -type f -name '*.jpg' | wc -l)
fi

mib() { calc "$(stat -c %s "$1") / 1048576"; }
card_mib=$(mib "$card"); noise_mib=$(mib "$noise")
line() {  # line LABEL MIB SECONDS... : min and median seconds, and the median's rate
  local label=$1 size=$2; shift 2
  read -r lo med <<<"$(stats "$@")"
  printf '%-40s min %7.3f s  median %7.3f s  %8.1f MiB/s\n' "$label" "$lo" "$med" "$(calc "$size / $med")"
}
echo "card:  $card_mib MiB, $card_photos photos ($photo_mib MiB) written contiguously, then quick-formatted"
echo "noise: $noise_mib MiB of random bytes with $random_photos photos; page cache warm; carved files go to $dest"
echo "$runs turns (PhotoRec: $photorec_runs)"
line "card: plain read (dd bs=1M)" "$card_mib" "${card_read[@]}"
line "card: General pass" "$card_mib" "${card_general[@]}"
line "card: plain write of its $(( carved_bytes / 1048576 )) MiB" "$(calc "$carved_bytes / 1048576")" "${card_write[@]}"
line "card: General pass --trim" "$card_mib" "${card_trim[@]}"
line "card: Photo Search --trim (both passes)" "$card_mib" "${card_photo[@]}"
if [ "$have_photorec" = 1 ]; then line "card: photorec /cmd IMAGE search" "$card_mib" "${photorec[@]}"; fi
line "noise: plain read (dd bs=1M)" "$noise_mib" "${noise_read[@]}"
line "noise: General pass --trim" "$noise_mib" "${noise_trim[@]}"
line "noise: General pass" "$noise_mib" "${noise_general[@]}"
echo
echo "carved: card General $(( carved_bytes / 1048576 )) MiB, with --trim $(( trimmed_bytes / 1048576 )) MiB;" \
  "noise General $(( noise_general_bytes / 1048576 )) MiB, with --trim $(( noise_trim_bytes / 1024 )) KiB" \
  "($noise_found of $random_photos photos whole)"
read_med=$(median "${noise_read[@]}")
echo "noise: General --trim rate / plain read rate:  $(calc "$read_med / $(median "${noise_trim[@]}")")  (goal >= 0.9)"
echo "noise: General rate / plain read rate:         $(calc "$read_med / $(median "${noise_general[@]}")")"
cr=$(median "${card_read[@]}"); cw=$(median "${card_write[@]}"); cg=$(median "${card_general[@]}")
echo "card: General / (plain read + plain write):    $(calc "$cg / ($cr + $cw)")  (goal <= 1.15;" \
  "read $cr s + write $cw s = $(calc "$cr + $cw") s against $cg s)"
if [ "$have_photorec" = 1 ]; then
  pr=$(median "${photorec[@]}")
  echo "card: General --trim speed / PhotoRec:         $(calc "$pr / $(median "${card_trim[@]}")")  (goal >= 10)"
  echo "card: Photo Search --trim speed / PhotoRec:    $(calc "$pr / $(median "${card_photo[@]}")")  (both passes," \
    "each reading the whole card)"
  echo "card: CPU seconds of the last turn: Photo Search --trim $(cpu_s "$work/time-card-photo.txt")," \
    "General --trim $(cpu_s "$work/time-card-trim.txt"), photorec $(cpu_s "$work/time-photorec.txt")" \
    "(ratio $(calc "$(cpu_s "$work/time-photorec.txt") / $(cpu_s "$work/time-card-photo.txt")") for both passes)"
  echo "card: photos found whole: snapmend --trim $found_trim, photorec $photorec_found" \
    "($photorec_files jpg files) of $card_photos on the card (goal: snapmend >= photorec)"
fi
echo "peak memory: General --trim over $noise_mib MiB $(peak_kib "$work/time-noise-trim.txt") KiB," \
  "over its first 1024 MiB $(peak_kib "$work/time-noise-1g.txt") KiB; card Photo Search" \
  "$(peak_kib "$work/time-card-photo.txt") KiB$( [ "$have_photorec" = 1 ] && echo ", photorec $(peak_kib "$work/time-photorec.txt") KiB")"
