#!/usr/bin/env bash
# Renders packaging/employee-client.png (64x64, the program's built-in icon) from
# packaging/employee-client.svg. Only needed after changing the SVG; the PNG is kept in the repo so
# that building needs no SVG renderer. ImageMagick hands SVG to rsvg-convert (Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../packaging"
command -v rsvg-convert >/dev/null || { echo "icon: needs rsvg-convert: apt-get install librsvg2-bin" >&2; exit 1; }
# -strip and no date chunks: the same SVG gives the same bytes, so an unchanged icon makes no diff.
convert -background none employee-client.svg -resize 64x64 -strip \
  -define png:exclude-chunks=date,time PNG32:employee-client.png
identify employee-client.png
