#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Win32 window on a screen at 144 dots per inch (150 %), under wine: the client
# area and every control are laid out at 1.5 times their 96-dpi places and sizes,
# rounded as MulDiv rounds; the window still works (a file chosen through the
# dialog, Make and its Error box) and closes with exit status 0.
#   window_dpi_test.sh MOXSHIFT.EXE PROBE.EXE WINE_ROOT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
EXE=$(realpath "$1") PROBE=$(realpath "$2") MOXSHIFT_WINE_ROOT=$(realpath -m "$3")
export PROBE MOXSHIFT_WINE_ROOT
# shellcheck source=tests/windows/wine_env.sh
source "$here/wine_env.sh"
dpi=144
wine_setup window-dpi "$dpi"

work=$(mktemp -d "$MOXSHIFT_WINE_ROOT/files.XXXXXX")
trap 'cleanup_wine; rm -rf "$work"' EXIT
head -c 1000 /dev/urandom >"$work/small.avi"

scaled() { echo $((($1 * dpi + 48) / 96)); }  # MulDiv(v, dpi, 96) for v >= 0
box() { echo "$(scaled "$1"),$(scaled "$2"),$(scaled "$3"),$(scaled "$4")"; }

(cd "$work" && exec wine "$EXE") &
window_pid=$!
wait_probe '^title=' window || fail "the window did not come up"
report=$(probe window)
[ "$(echo "$report" | sed -n 's/^dpi=//p')" = "$dpi" ] || fail "the window is not at $dpi dpi: $(echo "$report" | grep '^dpi=')"
[ "$(echo "$report" | sed -n 's/^client=//p')" = "$(scaled 562)x$(scaled 301)" ] ||
  fail "client area $(echo "$report" | grep '^client=') at $dpi dpi"
while read -r name left top width height; do
  got=$(echo "$report" | grep -E "^control $name " | sed -E 's/.* rect=([0-9,-]+) .*/\1/')
  [ "$got" = "$(box "$left" "$top" "$width" "$height")" ] ||
    fail "$name at $got, expected $(box "$left" "$top" "$width" "$height")"
done <<'END'
btnMake 44 32 89 37
btnRecover 156 32 89 37
btnCheck 268 32 89 37
btnCancel 380 32 89 37
Panel1 32 160 497 117
RbRadioButton1 44 96 149 17
RbRadioButton2 44 119 149 17
LabelSuccess 232 100 181 29
ProgressBar1 232 104 181 21
END

small=$(winepath -w "$work/small.avi")
choose_in_dialog "$small"
click_control btnMake
wait_probe '^box ' boxes || fail "no Error box"
[ "$(probe boxes)" = "box class=#32770 title=Error text=File size must lager then 20M bytes." ] || fail "box: $(probe boxes)"
xdotool key Return
wait_text LabelSuccess "FAILED!" || fail "no FAILED!"
xdotool key alt+F4
status=0
wait "$window_pid" || status=$?
[ "$status" -eq 0 ] || fail "the window exited with status $status"
echo "PASSED"
