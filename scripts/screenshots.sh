#!/usr/bin/env bash
# Takes the screenshots of the desktop program: runs its scripted window tests under a virtual
# X server (Xvfb) on the demo card, and each walk-through (main dialog, Basic Search with its
# results, saving, Deep Search, Load Log, ...) saves its windows as PNGs.
# Usage: scripts/screenshots.sh [OUTPUT_DIR]    (default: build/screenshots)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$here/build/screenshots}")
cd "$here"
command -v xvfb-run >/dev/null || { echo "screenshots.sh: xvfb-run is missing (scripts/install-deps.sh)" >&2; exit 1; }

[ -f /work/devenv.sh ] && . /work/devenv.sh
cmake --preset debug >/dev/null
cmake --build --preset debug >/dev/null

mkdir -p "$out"
# The tests' own data folders, so nothing is written into the real home.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export SNAPMEND_SHOTS="$out" XDG_DATA_HOME="$scratch/share" XDG_CONFIG_HOME="$scratch/config"
export QT_QPA_PLATFORM=xcb
for t in build/debug/tests/ui/ui_*_test; do
  log="$scratch/$(basename "$t").log"
  if ! xvfb-run -a -s '-screen 0 1280x1024x24' "$t" >"$log" 2>&1; then
    echo "screenshots.sh: $(basename "$t") failed:" >&2
    grep -E 'FAIL|Totals' "$log" >&2 || tail -20 "$log" >&2
  fi
done
ls "$out"/*.png
