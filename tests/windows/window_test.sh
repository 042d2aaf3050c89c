#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Win32 window end to end under wine, on a virtual X display, driven with real
# mouse and key events: its title, size and controls at start; a file chosen through
# the open dialog; Make on a small file and the Error box with the engine's notice;
# Make of a real file as a new file; the progress of a long copy, stopped with Esc
# and with Cancel; Check of the result given on the command line ("Open With"), with
# the checksum Linux's moxshift-cli reads, and Recover; two files on the command line
# (one with a Korean name), made in order with a box naming the one that failed, started from the keyboard;
# Ctrl+O and a cancelled dialog; closes with exit status 0.
#   window_test.sh MOXSHIFT.EXE PROBE.EXE WINE_ROOT [LINUX_MOXSHIFT_CLI]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
EXE=$(realpath "$1") PROBE=$(realpath "$2") MOXSHIFT_WINE_ROOT=$(realpath -m "$3") LINUX_CLI=${4:+$(realpath "$4")}
export PROBE MOXSHIFT_WINE_ROOT
# shellcheck source=tests/windows/wine_env.sh
source "$here/wine_env.sh"
wine_setup window

work=$(mktemp -d "$MOXSHIFT_WINE_ROOT/files.XXXXXX")
trap 'cleanup_wine; rm -rf "$work"' EXIT
head -c 1000 /dev/urandom >"$work/small.avi"
head -c 20480000 /dev/urandom >"$work/film.avi"
cp "$work/film.avi" "$work/film.orig"

# Texts as UTF-8 bytes, so that this file's own encoding cannot hide a wrong one.
prompt=$(printf '\xec\xb2\x98\xeb\xa6\xac\xed\x95\xa0 \xed\x8c\x8c\xec\x9d\xbc \xed\x95\x9c\xea\xb0\x9c\xeb\xa5\xbc \xeb\x93\x9c\xeb\xa1\xad \xed\x95\x98\xec\x84\xb8\xec\x9a\x94.')
make=$(printf '\xeb\xa7\x8c\xeb\x93\xa4\xea\xb8\xb0')
recover=$(printf '\xeb\xb3\xb5\xec\x9b\x90\xed\x95\x98\xea\xb8\xb0')
check=$(printf '\xec\xb2\xb4\xed\x81\xac\xed\x95\x98\xea\xb8\xb0')
overwrite=$(printf '\xec\x9b\x90\xeb\xb3\xb8\xec\x97\x90 \xeb\x8d\xae\xec\x96\xb4\xec\x93\xb0\xea\xb8\xb0')
newfile=$(printf '\xec\x83\x88\xed\x8c\x8c\xec\x9d\xbc\xeb\xa1\x9c \xec\xa0\x80\xec\x9e\xa5\xed\x95\x98\xea\xb8\xb0')

start_window() {
  (cd "$work" && exec wine "$EXE" "$@") &
  window_pid=$!
  wait_probe '^title=' window || fail "the window did not come up"
}

# Waits for the window's process and checks its exit status.
expect_exit_zero() {
  local status=0
  wait "$window_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the window exited with status $status"
}

expect_line() {  # PROBE-LINE EXPECTED
  [ "$1" = "$2" ] || fail "expected: $2
     got: $1"
}

echo "== start: title, size, controls"
start_window
report=$(probe window)
expect_line "$(echo "$report" | grep '^title=')" "title= drovask's MOXSHIFT"
dpi=$(echo "$report" | sed -n 's/^dpi=//p')
[ "$dpi" = 96 ] || fail "the virtual screen is at $dpi dpi; the sizes below are for 96"
expect_line "$(echo "$report" | grep '^client=')" "client=562x301"
expect_control() {  # NAME REST-OF-LINE
  expect_line "$(echo "$report" | grep -E "^control $1 ")" "control $1 $2"
}
expect_control btnMake "class=MOXSHIFT.TRbButton rect=44,32,89,37 visible=1 enabled=1 text=$make"
expect_control btnRecover "class=MOXSHIFT.TRbButton rect=156,32,89,37 visible=1 enabled=1 text=$recover"
expect_control btnCheck "class=MOXSHIFT.TRbButton rect=268,32,89,37 visible=1 enabled=1 text=$check"
expect_control Panel1 "class=MOXSHIFT.TPanel rect=32,160,497,117 visible=1 enabled=1 text=$prompt"
expect_control RbRadioButton1 "class=MOXSHIFT.TRbRadioButton rect=44,96,149,17 visible=1 enabled=1 checked=1 text=$overwrite"
expect_control RbRadioButton2 "class=MOXSHIFT.TRbRadioButton rect=44,119,149,17 visible=1 enabled=1 checked=0 text=$newfile"
expect_control LabelSuccess "class=Static rect=232,100,181,29 visible=1 enabled=1 text="
echo "$report" | grep -E '^control btnCancel .* visible=0 ' >/dev/null || fail "Cancel shows at start"
echo "$report" | grep -E '^control ProgressBar1 .* visible=0 ' >/dev/null || fail "the progress bar shows at start"

echo "== a command with nothing selected changes nothing"
click_control btnMake
sleep 1
expect_line "$(probe boxes)" ""
expect_line "$(control_line LabelSuccess | sed 's/.* text=/text=/')" "text="

echo "== Tab never lands on a radio button, even after a click on one"
click_control RbRadioButton2
sleep 0.3
case "$(probe focus)" in
  RbRadioButton*) fail "a click gave $(probe focus) the focus" ;;
esac
click_control btnMake
for _ in 1 2 3 4 5 6; do
  xdotool key Tab
  sleep 0.2
  case "$(probe focus)" in
    RbRadioButton*) fail "Tab went to $(probe focus)" ;;
  esac
done
xdotool key Down Up
sleep 0.5
expect_line "$(control_line RbRadioButton2 | grep -o 'checked=.')" "checked=1"
click_control RbRadioButton1
wait_probe '^control RbRadioButton1 .* checked=1 ' window || fail "the mode did not go back"

echo "== choose a file through the open dialog"
small=$(winepath -w "$work/small.avi")
choose_in_dialog "$small"
expect_line "$(probe boxes)" ""

echo "== Make on a small file: the Error box with the engine's notice"
click_control btnMake
wait_probe '^box ' boxes || fail "no Error box"
expect_line "$(probe boxes)" "box class=#32770 title=Error text=File size must lager then 20M bytes."
# Past the delay after which work shows its progress: none shows behind the box.
sleep 1.5
expect_line "$(control_line ProgressBar1 | grep -o 'visible=.')" "visible=0"
expect_line "$(control_line btnCancel | grep -o 'visible=.')" "visible=0"
xdotool key Return
wait_probe '^control LabelSuccess .* text=FAILED!$' window || fail "no FAILED! after the box"
expect_line "$(control_line Panel1 | sed 's/.* text=/text=/')" "text=$prompt"
expect_line "$(probe boxes)" ""
expect_line "$(ls "$work" | tr '\n' ' ')" "film.avi film.orig small.avi "

echo "== Make of a real file as a new file"
film=$(winepath -w "$work/film.avi")
choose_in_dialog "$film"
wait_text LabelSuccess "" || fail "a file chosen in the dialog leaves the old status"
click_control RbRadioButton2
wait_probe '^control RbRadioButton2 .* checked=1 ' window || fail "the new-file mode is not chosen"
expect_line "$(control_line RbRadioButton1 | grep -o 'checked=.')" "checked=0"
click_control btnMake
wait_probe '^control LabelSuccess .* text=SUCCESS!$' window || fail "no SUCCESS! for film.avi"
expect_line "$(probe boxes)" ""
cmp -s "$work/film.avi" "$work/film.orig" || fail "the new-file mode changed film.avi"
[ "$(stat -c %s "$work/film.avi.mox")" = 20480032 ] || fail "film.avi.mox is not the MOX file"

# A copy of a 16 GiB file (sparse, so it takes no room until it is copied) lasts
# longer than the half second after which the progress shows, on any disk: each
# round stops it as soon as the progress is up, having written a few GB at most.
echo "== a long copy: the progress and Cancel show; Esc, then Cancel, stop it and nothing is left, the file stays selected"
if [ "$(df --output=avail -k "$work" | tail -n1)" -lt $((8 * 1024 * 1024)) ]; then
  echo "note: less than 8 GB free beside the build; the stop rounds did not run" >&2
else
  truncate -s 16G "$work/huge.bin"
  huge=$(winepath -w "$work/huge.bin")
  before=$(ls -A "$work" | tr '\n' ' ')
  for stop in Escape btnCancel; do
    choose_in_dialog "$huge"
    click_control btnMake
    wait_probe '^control ProgressBar1 .* visible=1 enabled=1 text=[0-9]+%$' window || fail "no progress"
    report=$(probe window)
    echo "$report" | grep -E '^control btnCancel .* visible=1 enabled=1 ' >/dev/null || fail "no Cancel button"
    for name in btnMake btnRecover btnCheck Panel1 RbRadioButton1 RbRadioButton2; do
      echo "$report" | grep -E "^control $name .* enabled=0 " >/dev/null || fail "$name can be used during work"
    done
    if [ "$stop" = Escape ]; then xdotool key Escape; else click_control btnCancel; fi
    wait_probe '^control btnMake .* enabled=1 ' window || fail "$stop did not stop the copy"
    expect_line "$(control_line LabelSuccess | sed 's/.* text=/text=/')" "text="
    expect_line "$(control_line Panel1 | sed 's/.* text=/text=/')" "text=$(probe_text "$huge"$'\r\n')"
    expect_line "$(probe boxes)" ""  # a stop asked for needs no box
    expect_line "$(control_line ProgressBar1 | grep -o 'visible=.')" "visible=0"
    expect_line "$(control_line btnCancel | grep -o 'visible=.')" "visible=0"
    expect_line "$(control_line btnMake | grep -o 'enabled=.')" "enabled=1"
    expect_line "$(ls -A "$work" | tr '\n' ' ')" "$before"
  done
  rm "$work/huge.bin"

  echo "== closed during a copy that ends before the question is answered: the question goes, the window stays"
  truncate -s 4G "$work/long.bin"
  long=$(winepath -w "$work/long.bin")
  choose_in_dialog "$long"
  click_control btnMake
  wait_probe '^control ProgressBar1 .* visible=1 ' window || fail "no progress"
  probe close
  wait_probe '^box class=#32770 ' boxes || fail "no close question"
  wait_probe '^control LabelSuccess .* text=SUCCESS!$' window || fail "the copy did not end"
  wait_probe '^$' boxes || fail "the question stayed after the work ended"
  expect_line "$(probe boxes)" ""
  probe window | grep '^title=' >/dev/null || fail "the window closed"
  [ -f "$work/long.bin.mox" ] || fail "no long.bin.mox"
  rm "$work/long.bin" "$work/long.bin.mox"
fi

echo "== close: exit status 0"
xdotool key alt+F4
expect_exit_zero

echo "== Open With: the MOX file on the command line, then Check"
# Given relative to the window's working folder, as a shell may hand it over.
start_window film.avi.mox
wait_text Panel1 "$film.mox"$'\r\n' || fail "the file on the command line is not selected"
click_control btnCheck
wait_probe '^control LabelSuccess .* text=0x[0-9A-F]{8} OK$' window || fail "no checksum"
crc=$(control_line LabelSuccess | sed 's/.* text=//')
if [ -n "$LINUX_CLI" ]; then
  expect_line "$crc" "$("$LINUX_CLI" check "$work/film.avi.mox" | sed 's/^.*: //')"
fi
# Check keeps the selection, so Recover can follow: in place, back to film.avi.
rm "$work/film.avi"
click_control RbRadioButton1
click_control btnRecover
wait_probe '^control LabelSuccess .* text=SUCCESS!$' window || fail "no SUCCESS! for Recover"
cmp -s "$work/film.avi" "$work/film.orig" || fail "Recover did not give film.avi back"
[ ! -e "$work/film.avi.mox" ] || fail "film.avi.mox is still there after Recover in place"
xdotool key alt+F4
expect_exit_zero

echo "== several files on the command line: each in order, a box naming the one that failed"
# The second one has a Korean name with a space: UTF-16 from the command line on.
clip=$(printf '\xec\x98\x81\xed\x99\x94 \xed\x81\xb4\xeb\xa6\xbd.avi')
head -c 20480000 /dev/urandom >"$work/$clip"
start_window small.avi "$clip"
wait_text Panel1 "$small"$'\r\n'"$(winepath -w "$work/$clip")"$'\r\n' || fail "the two files are not selected"
# From the keyboard this time: Tab goes to the first button, Return presses it.
origin=$(probe window | sed -n 's/^origin=//p')
xdotool mousemove $((${origin%,*} + 8)) $((${origin#*,} + 8)) click 1
xdotool key Tab Return
wait_probe '^box ' boxes || fail "no Error box for small.avi"
# One text: the notice, an empty line, and the file it is about.
expect_line "$(probe boxes)" "box class=#32770 title=Error text=File size must lager then 20M bytes.\n\n$(probe_text "$small")"
[ ! -e "$work/$clip.mox" ] || fail "$clip was begun before the box for small.avi was answered"
sleep 1.5
expect_line "$(control_line ProgressBar1 | grep -o 'visible=.')" "visible=0"
xdotool key Return
wait_text LabelSuccess "FAILED!" || fail "no FAILED! when one of two files failed"
if [ ! -f "$work/$clip.mox" ] || [ -e "$work/$clip" ]; then
  fail "$clip was not made in place after small.avi failed"
fi
# Ctrl+O opens the file dialog from anywhere; Esc there changes nothing.
xdotool key ctrl+o
wait_probe '^box class=#32770 ' boxes || fail "Ctrl+O opened no dialog"
xdotool key Escape
wait_probe '^$' boxes || fail "the dialog did not close"
wait_text Panel1 "$prompt" || fail "a cancelled dialog changed the selection"
wait_text LabelSuccess "FAILED!" || fail "a cancelled dialog changed the status"
xdotool key alt+F4
expect_exit_zero
echo "PASSED"
