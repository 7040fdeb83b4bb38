#!/usr/bin/env bash
# Benchmark: Photo Search in the desktop program's window against the command line on the same card.
#
# The card is the carving benchmark's (bench/carve_card.sh: photos on a quick-formatted card). The
# window runs off-screen through build/release/gui_carve_driver, from "Next" until the last
# thumbnail is on screen; the command line runs `snapmend photo`. They take turns RUNS times on a
# warm page cache, writing to the same kind of folder, and each line gives the minimum and the
# median; the speed ratio is taken between the medians. The window's line also gives the median
# time at which its scan itself ended (the rest is thumbnails still being decoded). It checks that the
# window showed a thumbnail for every carved picture and carved the same files as the command line,
# and reports the peak memory of both (GNU time) and the window's longest event-loop stall.
#
# Usage: bench/gui_carve_speed.sh [SIZE_MIB] [WORKDIR]   (defaults: 4096 MiB, a temporary folder)
#        PHOTO_MIB=N   how much of the card the photos fill (default 1536: more than 2000 photos,
#                      so the thumbnail view is cleared on the way)
#        RUNS=N        turns of each contender (default 5)
#        ARGS="..."    options for both, e.g. "--no-thorough" or "--trim" (default none)
#        DEST=DIR      where carved files go (default: a folder in /dev/shm when writable, else WORKDIR)
# Needs: a release build of both programs:
#          cmake --preset release && cmake --build --preset release --target snapmend gui_carve_driver
#        GNU time (/usr/bin/time), sfdisk, mkfs.fat, mtools.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-4096}
work=${2:-$(mktemp -d)}
photo_mib=${PHOTO_MIB:-1536}
runs=${RUNS:-5}
read -r -a args <<<"${ARGS:-}"
snapmend=${SNAPMEND:-"$here/build/release/snapmend"}
driver=${GUI_DRIVER:-"$here/build/release/gui_carve_driver"}
for p in "$snapmend" "$driver"; do
  [ -x "$p" ] || { echo "missing $p: build the release preset first (see the header)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }
if [ -n "${DEST:-}" ]; then
  dest=$DEST
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
  dest=$(mktemp -d /dev/shm/snapmend-gui-bench.XXXXXX)
  trap 'rm -rf "$dest"' EXIT
else
  dest=$work
fi
mkdir -p "$dest"
card=$("$here/bench/carve_card.sh" "$size_mib" "$photo_mib" "$work")

secs() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
peak_mib() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s", v[1], v[int((NR + 1) / 2)] }'; }
median() { stats "$@" | cut -d' ' -f2; }
json() { sed -n "s/.*\"$2\": \\([0-9.]*\\).*/\\1/p" "$1"; }

cat "$card" >/dev/null  # warm the page cache for both
cli=(); gui=(); scans=(); stalls=()
for (( run = 0; run < runs; run++ )); do
  rm -rf "$dest/cli" "$dest/gui"; sync
  t0=$(secs)
  /usr/bin/time -v -o "$work/time-cli.txt" "$snapmend" photo "$card" --yes --out "$dest/cli" "${args[@]}" \
    >"$work/cli.log" 2>&1
  cli+=("$(calc "$(secs) - $t0")")
  sync
  /usr/bin/time -v -o "$work/time-gui.txt" "$driver" "$card" "$dest/gui" "${args[@]}" >"$work/gui.json" \
    2>"$work/gui.log" || { cat "$work/gui.log" >&2; exit 1; }
  gui+=("$(json "$work/gui.json" seconds)")
  scans+=("$(json "$work/gui.json" scan_seconds)")
  stalls+=("$(json "$work/gui.json" longest_stall_ms)")
done

carved=$(json "$work/gui.json" carved); shown=$(json "$work/gui.json" shown); held=$(json "$work/gui.json" held)
same=yes
diff -rq "$dest/gui" "$dest/cli" >/dev/null || same=NO
read -r cli_min cli_med <<<"$(stats "${cli[@]}")"
read -r gui_min gui_med <<<"$(stats "${gui[@]}")"
echo "card: $card ($(cat "$card.photos") photos written), ${runs} runs, options: ${ARGS:-none}"
printf '%-34s min %7.3f s  median %7.3f s  peak %7s MiB\n' "command line (snapmend photo)" "$cli_min" "$cli_med" \
  "$(peak_mib "$work/time-cli.txt")"
printf '%-34s min %7.3f s  median %7.3f s  peak %7s MiB  (scan ended: median %s s)\n' \
  "window (Photo Search, off-screen)" "$gui_min" "$gui_med" "$(peak_mib "$work/time-gui.txt")" "$(median "${scans[@]}")"
echo "window speed / command-line speed:  $(calc "$cli_med / $gui_med")  (goal >= 0.9)"
echo "thumbnails shown / files carved:    $shown / $carved  (goal: all); held at the end: $held (at most 2000)"
echo "same files as the command line:     $same"
echo "longest event-loop stall (ms):      min $(stats "${stalls[@]}" | cut -d' ' -f1)  median $(median "${stalls[@]}")"
