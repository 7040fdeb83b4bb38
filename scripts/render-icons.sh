#!/usr/bin/env bash
# Renders the bitmap sizes of the icon from its drawing (data/icons/snapmend.svg); the PNGs are
# committed, so only a changed drawing needs this (apt-get install librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" snapmend.svg -o "snapmend-$size.png"
done
