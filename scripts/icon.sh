#!/usr/bin/env bash
# Renders the program's PNG icons from packaging/employee-client.svg: employee-client.png (64x64, built
# into the program) and employee-client-48.png and employee-client-128.png (the hicolor theme's sizes
# that the install puts beside the SVG). Only needed after changing the SVG; the PNGs are kept in the
# repo so that building needs no SVG renderer. ImageMagick hands SVG to rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../packaging"
command -v rsvg-convert >/dev/null || { echo "icon: needs rsvg-convert: apt-get install librsvg2-bin" >&2; exit 1; }
render() {   # SIZE FILE
  # -density renders the SVG at the target size rather than scaling a 64 px raster up or down.
  # -strip and no date chunks: the same SVG gives the same bytes, so an unchanged icon makes no diff.
  convert -background none -density $((96 * $1 / 64)) employee-client.svg -resize "$1x$1" -strip \
    -define png:exclude-chunks=date,time "PNG32:$2"
  identify "$2"
}
render 64 employee-client.png
render 48 employee-client-48.png
render 128 employee-client-128.png
