#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts MOXSHIFT under a virtual X server and saves a PNG of its window.
#   scripts/screenshot.sh [OUTPUT.png [FILE...]]
# OUTPUT defaults to docs/screenshot.png in the repository; FILEs are handed to the program as "Open
# With" would. Build first (./dev.sh run or cmake --build build); MOXSHIFT=path
# picks another binary. Needs the Debian packages xvfb, xauth, x11-apps, x11-utils
# and netpbm.
set -euo pipefail

if [ "${1:-}" = "--inside-xvfb" ]; then
  # Runs under xvfb-run: start the window, wait until it is on screen, grab it.
  shift
  out=$1
  shift
  QT_QPA_PLATFORM=xcb "$MOXSHIFT" "$@" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  id=
  for _ in $(seq 100); do
    id=$(xwininfo -root -tree | awk '/MOXSHIFT/ { print $1; exit }')
    if [ -n "$id" ] && xwininfo -id "$id" | grep -q 'IsViewable'; then break; fi
    id=
    sleep 0.1
  done
  if [ -z "$id" ]; then
    echo "screenshot.sh: the window did not appear" >&2
    exit 1
  fi
  sleep 1  # let the first paint land
  xwd -id "$id" -silent | xwdtopnm 2>/dev/null | pnmtopng > "$out"
  exit 0
fi

self=$(realpath -- "$0")
repo=$(dirname "$(dirname "$self")")
out=$(realpath -m -- "${1:-$repo/docs/screenshot.png}")
[ $# -gt 0 ] && shift
files=()
for f in "$@"; do files+=("$(realpath -s -m -- "$f")"); done
set -- "${files[@]}"
cd "$repo"
export MOXSHIFT=${MOXSHIFT:-$PWD/build/window/qt/moxshift}
for tool in xvfb-run xauth xwd xwininfo xwdtopnm pnmtopng; do
  if ! command -v "$tool" > /dev/null; then
    echo "screenshot.sh: $tool is missing (Debian: xvfb xauth x11-apps x11-utils netpbm)" >&2
    exit 1
  fi
done
if [ ! -x "$MOXSHIFT" ]; then
  echo "screenshot.sh: $MOXSHIFT not found; build first" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
unset WAYLAND_DISPLAY
xvfb-run -a -s "-screen 0 800x600x24 -dpi 96" "$self" --inside-xvfb "$out" "$@"
echo "Saved $out"
