# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the tests of the Win32 window under wine: a fresh wine prefix of the
# test's own under the build directory, a virtual X display, and helpers that read
# the window through the probe and drive it with xdotool.
#   wine_setup NAME [DPI]   makes $WINEPREFIX = $MOXSHIFT_WINE_ROOT/NAME anew, with the
#                           screen at DPI dots per inch (96 unless given), and starts Xvfb
# A test that cannot run here (no wine, no Xvfb, no xdotool, a wine that does not
# start) ends with status 77, which CTest reports as skipped.

skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

for tool in wine wineserver wineboot winepath Xvfb xdotool; do
  tool_path=$(command -v "$tool" 2>/dev/null) && [ -x "$tool_path" ] ||
    skip "$tool is not installed (Debian packages wine, xvfb, xdotool)"
done

export WINEDEBUG=-all
# Wine reads the Linux side's names (arguments, paths) in the locale's encoding.
export LC_ALL=C.UTF-8
# No Mono or Gecko downloads: the programs under test need neither. No menu builder:
# it would turn the installer's shortcuts and file types into desktop entries, menus
# and icons in the user's home folder.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset WINEARCH  # wine64 alone: the prefix is 64-bit

xvfb_pid=""
cleanup_wine() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup_wine EXIT

# A prefix of its own for each run, so that every run starts from the same state;
# Korean text in Malgun Gothic (the window's font on Windows) is shown in NanumGothic,
# and wine draws the window's frame itself, as there is no window manager.
wine_setup() {
  local name=$1 dpi=${2:-96}
  : "${MOXSHIFT_WINE_ROOT:?}"
  export WINEPREFIX="$MOXSHIFT_WINE_ROOT/$name"
  rm -rf "$WINEPREFIX"
  mkdir -p "$MOXSHIFT_WINE_ROOT"

  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
  [ -s "$fdfile" ] || skip "Xvfb did not start"
  DISPLAY=":$(head -n1 "$fdfile")"
  export DISPLAY
  rm -f "$fdfile"

  wineboot -i >/dev/null 2>&1 || skip "wine cannot make a prefix here (wineboot failed)"
  wineserver -w
  local reg="$WINEPREFIX/moxshift-test.reg"
  printf '%s\r\n' 'REGEDIT4' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"Malgun Gothic"="NanumGothic"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' \
    '"Decorated"="N"' '' \
    '[HKEY_CURRENT_USER\Control Panel\Desktop]' \
    "\"LogPixels\"=dword:$(printf '%08x' "$dpi")" '' >"$reg"
  wine regedit /S "$(winepath -w "$reg")" || skip "wine cannot run regedit here"
  wineserver -w
  fc-list 2>/dev/null | grep -i NanumGothic >/dev/null || echo "note: NanumGothic is not installed; Korean captions may show as boxes" >&2
}

# The probe's report ("no window" when none is up). Always succeeds, so that a
# pipeline under pipefail tells only whether its grep found the line.
probe() {
  local out
  out=$(wine "$PROBE" "$@" 2>/dev/null) || true
  printf '%s\n' "${out//$'\r'/}"
}

# Waits (at most about a minute) until `probe ARGS` prints a line matching PATTERN.
wait_probe() {
  local pattern=$1
  shift
  for _ in $(seq 240); do
    if probe "$@" | grep -E -- "$pattern" >/dev/null; then return 0; fi
    sleep 0.25
  done
  echo "--- probe $*:" >&2
  probe "$@" >&2
  return 1
}

# A text as the probe writes it: backslashes doubled, CR and LF as \r and \n.
probe_text() {
  local text=${1//\\/\\\\}
  text=${text//$'\r'/\\r}
  printf '%s' "${text//$'\n'/\\n}"
}

# Waits (at most about a minute) until control NAME shows exactly TEXT.
wait_text() {
  local name=$1 expected got=""
  expected=$(probe_text "$2")
  for _ in $(seq 240); do
    got=$(probe window | grep -E "^control $name " | sed 's/.* text=//' || true)
    [ "$got" = "$expected" ] && return 0
    sleep 0.25
  done
  echo "$name shows: $got" >&2
  echo "  expected: $expected" >&2
  return 1
}

# One control's line from `probe window`.
control_line() { probe window | grep -E "^control $1 " || true; }

# Clicks the middle of a control, in screen coordinates.
click_control() {
  local report origin rect ox oy x y w h
  report=$(probe window)
  origin=$(echo "$report" | sed -n 's/^origin=//p')
  rect=$(echo "$report" | grep -E "^control $1 " | sed -E 's/.* rect=([0-9,-]+) .*/\1/')
  [ -n "$origin" ] && [ -n "$rect" ] || fail "no control $1 to click"
  IFS=, read -r ox oy <<<"$origin"
  IFS=, read -r x y w h <<<"$rect"
  xdotool mousemove $((ox + x + w / 2)) $((oy + y + h / 2)) click 1
}

# Chooses the Windows path $1 in the open dialog, opened by a click on the
# panel, and waits until the panel shows it selected.
choose_in_dialog() {
  local path=$1
  click_control Panel1
  wait_probe '^box class=#32770 ' boxes || fail "no open dialog"
  # The dialog opens with its file name field focused.
  xdotool type --delay 15 "$path"
  xdotool key Return
  wait_text Panel1 "$path"$'\r\n' || fail "$path is not selected"
}
