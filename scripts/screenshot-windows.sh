#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the Win32 window under wine on a virtual X display and saves its picture.
#   scripts/screenshot-windows.sh [OUTPUT.png [WINDOWS-BUILD-DIR]]
# Without arguments it renews docs/screenshot-windows.png from build-windows/ (see
# docs/windows.md for the build). The wine prefix is made anew under the
# build directory; Korean captions show in NanumGothic, standing in for Malgun Gothic.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/screenshot-windows.png}")
build=$(realpath "${2:-$root/build-windows}")
EXE=$build/window/win32/moxshift.exe
PROBE=$build/tests/windows/moxshift_probe.exe
MOXSHIFT_WINE_ROOT=$build/wine
for f in "$EXE" "$PROBE"; do [ -f "$f" ] || { echo "$f is missing: build the Windows build first" >&2; exit 1; }; done
for tool in xwd xwdtopnm pnmcut pnmtopng; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian packages x11-apps, netpbm)" >&2; exit 1; }
done
export PROBE MOXSHIFT_WINE_ROOT
# shellcheck source=tests/windows/wine_env.sh
source "$root/tests/windows/wine_env.sh"
wine_setup screenshot

wine "$EXE" >/dev/null 2>&1 &
window=$!
wait_probe '^title=' window || fail "the window did not come up"
# The fonts and the faces are painted once the window has had a moment to settle.
sleep 2
frame=$(probe window | sed -n 's/^frame=//p')
IFS=, read -r x y w h <<<"$frame"
mkdir -p "$(dirname "$out")"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut "$x" "$y" "$w" "$h" | pnmtopng >"$out"
probe close >/dev/null
wait "$window" || true
echo "Saved $out (${w}x${h})"
