#!/usr/bin/env bash
# Installs what is missing, builds the desktop program and opens it with the demo memory card
# attached as a removable disk. Extra arguments go to snapmend-gui (for example a .QSL log).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target snapmend-gui signature_databases snapmend_user_guide
card=build/release/demo-card.img
[ -f "$card" ] || scripts/make-demo-card.sh "$card" >/dev/null
exec build/release/snapmend-gui --disk "$card" "$@"
