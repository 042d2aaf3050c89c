#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders the Windows icons (window/win32/*.ico) from the SVG icons of the Linux
# desktop files, so that both systems show the same pictures. Needs rsvg-convert
# (librsvg2-bin) and icotool (icoutils). Run from anywhere; rewrites the .ico files.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
render() {  # SVG ICO
  for size in 16 20 24 32 40 48 64 256; do
    rsvg-convert -w "$size" -h "$size" -o "$work/$size.png" "$1"
  done
  # The large picture stays PNG inside the icon; the small ones are bitmaps, which
  # every part of Windows reads.
  icotool -c -o "$2" --raw="$work/256.png" "$work/16.png" "$work/20.png" "$work/24.png" "$work/32.png" \
    "$work/40.png" "$work/48.png" "$work/64.png"
}
render "$root/window/qt/data/io.github.drovask.moxshift.svg" "$root/window/win32/moxshift.ico"
render "$root/window/qt/data/application-x-moxshift.svg" "$root/window/win32/mox-file.ico"
