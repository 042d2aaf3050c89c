#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Win32 window end to end under wine, on a virtual X display, driven with real
# mouse and key events: its title, size and controls at start; the smallest size it
# takes; a file chosen through the open dialog; the About box on F1 and from the
# system menu; Make on a small file and the Error box with the engine's notice;
# Make of a real file as a new file; the progress of a long copy, stopped with Esc
# and with Cancel, the disabled Make button under the mouse in its default face, and
# the close question meanwhile with Korean Yes and No; Check of the result given on
# the command line ("Open With"), with the checksum Linux's moxshift-cli reads, and
# Recover; two files on the command line (one with a Korean name), made in order with
# a box naming the one that failed, started from the keyboard; Ctrl+O and a cancelled
# dialog; a file dragged over the panel and dropped (and a move-only drag refused);
# two files chosen at once in the dialog; a folder chosen with Ctrl+Shift+O and made,
# and the system menu's entry for it; a stop after the first of two files, which
# leaves the second selected; a folder on the command line made file by file; closes
# with exit status 0. Then the command line: --help and --version
# through a pipe, a console and a box, usage errors, a file named --version after
# --, and --make, --recover --new-file and --check started at once.
# MOXSHIFT_VERSION holds the version --version must show.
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
about=$(printf 'MOXSHIFT \xec\xa0\x95\xeb\xb3\xb4')  # the About box's caption
yes=$(printf '\xec\x98\x88(&Y)')
no=$(printf '\xec\x95\x84\xeb\x8b\x88\xec\x9a\x94(&N)')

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

echo "== the window shrinks no further than keeps every control whole"
frame=$(echo "$report" | sed -n 's/^frame=[0-9-]*,[0-9-]*,//p')
probe resize 100 60
expect_line "$(probe window | grep '^client=')" "client=529x277"
probe resize "${frame%,*}" "${frame#*,}"
expect_line "$(probe window | grep '^client=')" "client=562x301"

echo "== a command with nothing selected changes nothing"
click_control btnMake
sleep 1
expect_line "$(probe boxes)" ""
expect_line "$(control_line LabelSuccess | sed 's/.* text=/text=/')" "text="

echo "== About: F1 and the system menu's entry show the version, the licence and the address"
about_box="^box class=#32770 title=$about text=drovask's MOXSHIFT\\\\n[^ ]+ [0-9]+\\.[0-9]+\\.[0-9]+\\\\n\\\\nMIT .*\\\\nhttps://github.com/drovask/moxshift$"
xdotool key F1
wait_probe "$about_box" boxes || fail "F1 showed no About box"
xdotool key Return
wait_probe '^$' boxes || fail "the About box did not close"
# The system menu from the keyboard (Alt+Space), and its last entry (Up from the first
# wraps round to it); by its letter it cannot be reached here, as wine's own "About
# Wine" has the same one.
xdotool key alt+space
sleep 0.5
xdotool key Up Return
wait_probe "$about_box" boxes || fail "the system menu's entry showed no About box"
xdotool key Return
wait_probe '^$' boxes || fail "the About box did not close"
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
  echo "note: less than 8 GB free beside the build; the stop rounds and the close question did not run" >&2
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
    # The mouse is still over the disabled Make button: its face is the default one,
    # (175,190,209) at the bottom, not the mouse-over face's (118,148,190).
    rect=$(echo "$report" | grep -E '^control btnMake ' | sed -E 's/.* rect=([0-9,-]+) .*/\1/')
    IFS=, read -r bx by bw bh <<<"$rect"
    wait_probe '^rgb=(17[0-9]|18[0-9]),(18[0-9]|19[0-9]),(20[0-9]|21[0-4])$' pixel $((bx + 5)) $((by + bh - 2)) ||
      fail "the disabled Make button keeps a pressed or mouse-over face"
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
  # Closing during work asks first, with Korean Yes and No; No (the default) lets
  # the work go on, and Cancel then stops it.
  echo "== the close question during work: Korean Yes and No"
  choose_in_dialog "$huge"
  click_control btnMake
  wait_probe '^control ProgressBar1 .* visible=1 ' window || fail "no progress"
  probe close
  wait_probe '^button ' buttons || fail "closing during work asked nothing"
  expect_line "$(probe buttons)" "button $yes"$'\n'"button $no"
  xdotool key Return
  wait_probe '^$' boxes || fail "the close question did not go"
  click_control btnCancel
  wait_probe '^control btnMake .* enabled=1 ' window || fail "Cancel did not stop the copy after the question"
  expect_line "$(control_line LabelSuccess | sed 's/.* text=/text=/')" "text="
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

  echo "== a stop after the first of two files: the one left to do stays selected"
  head -c 20480000 /dev/urandom >"$work/first.avi"
  truncate -s 16G "$work/huge.bin"
  click_control Panel1
  wait_probe '^box class=#32770 ' boxes || fail "no open dialog"
  xdotool type --delay 15 "$(winepath -w "$work")"
  xdotool key Return
  sleep 1
  xdotool type --delay 15 '"first.avi" "huge.bin"'
  xdotool key Return
  wait_text Panel1 "$(winepath -w "$work/first.avi")"$'\r\n'"$huge"$'\r\n' || fail "the two files chosen are not selected"
  click_control btnMake
  wait_probe '^control ProgressBar1 .* visible=1 enabled=1 text=2/2  [0-9]+%$' window || fail "no progress on the second file"
  xdotool key Escape
  wait_probe '^control btnMake .* enabled=1 ' window || fail "Escape did not stop the copy"
  expect_line "$(control_line LabelSuccess | sed 's/.* text=/text=/')" "text="
  expect_line "$(control_line Panel1 | sed 's/.* text=/text=/')" "text=$(probe_text "$huge"$'\r\n')"
  expect_line "$(probe boxes)" ""
  [ -f "$work/first.avi.mox" ] || fail "first.avi was not made before the stop"
  [ ! -e "$work/huge.bin.mox" ] || fail "the stopped copy left huge.bin.mox"
  rm "$work/first.avi" "$work/first.avi.mox" "$work/huge.bin"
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

echo "== files dragged over the panel change its colour, back when they leave or drop; a move-only drag shows nothing"
origin=$(probe window | sed -n 's/^origin=//p')
IFS=, read -r ox oy <<<"$origin"
# The panel's face inside its bevels, clear of the caption; where the drags start
# and where they go off the panel: the window's background, right of the buttons.
panel_face=(pixel 52 180)
white='^rgb=255,255,255$' files_over='^rgb=222,231,244$'
start_drag() {  # FILE [move]: presses the button, starts the drag, moves onto the panel
  xdotool mousemove $((ox + 480)) $((oy + 80)) mousedown 1
  (exec wine "$PROBE" drag "$(winepath -w "$1")" ${2:+"$2"} >"$work/drag.out" 2>/dev/null) &
  drag_pid=$!
  sleep 1
  xdotool mousemove $((ox + 200)) $((oy + 200))
  sleep 0.3
  xdotool mousemove $((ox + 210)) $((oy + 210))
}
end_drag() {  # lets go and waits for the drag to end; what it did is in $work/drag.out
  xdotool mouseup 1
  wait "$drag_pid" || true
}
start_drag "$work/small.avi" move
sleep 1  # long enough for the panel to have heard of the drag
expect_line "$(probe "${panel_face[@]}")" "rgb=255,255,255"
end_drag
sleep 1
wait_text Panel1 "$prompt" || fail "a move-only drag changed the selection"
start_drag "$work/small.avi"
wait_probe "$files_over" "${panel_face[@]}" || fail "files dragged over the panel do not show"
xdotool mousemove $((ox + 480)) $((oy + 80))
wait_probe "$white" "${panel_face[@]}" || fail "the panel keeps the files-over colour after they left"
xdotool mousemove $((ox + 200)) $((oy + 200))
wait_probe "$files_over" "${panel_face[@]}" || fail "files dragged back over the panel do not show"
end_drag
expect_line "$(tr -d '\r' <"$work/drag.out")" "dropped effect=1"  # a copy
wait_text Panel1 "$small"$'\r\n' || fail "the dropped file is not selected"
wait_probe "$white" "${panel_face[@]}" || fail "the panel keeps the files-over colour after the drop"
echo "== several files chosen at once in the open dialog"
click_control Panel1
wait_probe '^box class=#32770 ' boxes || fail "no open dialog"
# To the folder first, as a path typed there; then the two names, each in quotes.
xdotool type --delay 15 "$(winepath -w "$work")"
xdotool key Return
sleep 1
xdotool type --delay 15 '"small.avi" "film.orig"'
xdotool key Return
wait_text Panel1 "$small"$'\r\n'"$(winepath -w "$work/film.orig")"$'\r\n' || fail "the two files chosen are not selected"

echo "== a folder chosen with Ctrl+Shift+O is the selection, as a dropped one; the system menu's entry opens the same dialog"
mkdir -p "$work/picked/sub"
for name in a sub/b .hidden; do head -c 20480000 /dev/urandom >"$work/picked/$name"; done
picked=$(winepath -w "$work/picked")
# The folder dialog, not the open dialog: that one is titled "Open", and takes a
# folder's path as the place to look in.
xdotool key ctrl+shift+o
wait_probe '^box class=#32770 title=Select Folder$' boxes || fail "Ctrl+Shift+O opened no folder dialog"
xdotool type --delay 15 "$picked"
xdotool key Return
wait_text Panel1 "$picked"$'\r\n' || fail "the folder chosen is not selected"
expect_line "$(probe boxes)" ""
click_control RbRadioButton1
wait_probe '^control RbRadioButton1 .* checked=1 ' window || fail "the in-place mode is not chosen"
click_control btnMake
wait_text LabelSuccess "SUCCESS!" || fail "no SUCCESS! for the folder's files"
expect_line "$(probe boxes)" ""
expect_line "$(cd "$work/picked" && find . -type f | sort | tr '\n' ' ')" "./.hidden ./a.mox ./sub/b.mox "
# Alt+Space, then Up twice from the first entry: the one above About.
xdotool key alt+space
sleep 0.5
xdotool key Up Up Return
wait_probe '^box class=#32770 title=Select Folder$' boxes || fail "the system menu's entry opened no folder dialog"
xdotool key Escape
wait_probe '^$' boxes || fail "the folder dialog did not close"
wait_text Panel1 "$prompt" || fail "a cancelled folder dialog changed the selection"
wait_text LabelSuccess "SUCCESS!" || fail "a cancelled folder dialog changed the status"
rm -r "$work/picked"
xdotool key alt+F4
expect_exit_zero

echo "== a folder on the command line stands for its files, in name order, no hidden one"
mkdir "$work/batch"
for name in b.avi a.avi .hidden.avi; do head -c 1000 /dev/urandom >"$work/batch/$name"; done
start_window batch
wait_text Panel1 "$(winepath -w "$work/batch")"$'\r\n' || fail "the folder on the command line is not selected"
click_control btnMake
for name in a.avi b.avi; do
  wait_probe '^box ' boxes || fail "no Error box for $name"
  expect_line "$(probe boxes)" "box class=#32770 title=Error text=File size must lager then 20M bytes.\n\n$(probe_text "$(winepath -w "$work/batch/$name")")"
  xdotool key Return
  wait_probe '^$' boxes || fail "the box for $name did not close"
done
wait_text LabelSuccess "FAILED!" || fail "no FAILED! after the folder's files"
expect_line "$(probe boxes)" ""
xdotool key alt+F4
expect_exit_zero
echo "== --help and --version: on the standard output given, else the console, else a box"
[ -n "${MOXSHIFT_VERSION:-}" ] || fail "MOXSHIFT_VERSION is not set"
expect_line "$(wine "$EXE" --version | tr -d '\r')" "moxshift $MOXSHIFT_VERSION"
help=$(wine "$EXE" --help | tr -d '\r')
expect_line "$(head -1 <<<"$help")" "Usage: moxshift [--new-file] [--] [FILE...]"
expect_line "$(wine "$EXE" -h | tr -d '\r')" "$help"
status=0
error=$(wine "$EXE" --bogus film.avi 2>&1 >/dev/null | tr -d '\r') || status=$?
expect_line "$status" 2
expect_line "$(head -1 <<<"$error")" "moxshift: unrecognized option '--bogus'"
expect_line "$(tail -1 <<<"$error")" "Try 'moxshift --help' for more information."
# From a command prompt: no standard handles, the prompt's console.
exe_w=$(winepath -w "$EXE")
status=0
console=$(probe run-in-console "\"$exe_w\" --help") || status=$?
expect_line "$status" 0
expect_line "$console" "$(sed 's/ *$//' <<<"$help")"
console=$(probe run-in-console "\"$exe_w\" --version")
expect_line "$console" "moxshift $MOXSHIFT_VERSION"
# From a shortcut: neither, so a box; no window opens.
probe run-alone "\"$exe_w\" --help" >/dev/null
wait_probe '^box ' lone-boxes || fail "--help with no console showed no box"
expect_line "$(probe lone-boxes)" "box class=#32770 title=MOXSHIFT text=$(probe_text "$help"$'\n')"
expect_line "$(probe window)" "no window"
# A box of a program with no window is not given the keyboard here (no window
# manager): it gets it as a click would, again until it is gone, since its X
# window may be mapped a little after it shows.
answer_lone_box() {
  for _ in $(seq 60); do
    probe lone-boxes | grep '^box ' >/dev/null || return 0
    timeout 30 xdotool search --onlyvisible --name '^MOXSHIFT$' windowfocus --sync key Return 2>/dev/null || true
    sleep 0.5
  done
  return 1
}
answer_lone_box || fail "the --help box did not close"
probe run-alone "\"$exe_w\" --make" >/dev/null
wait_probe '^box ' lone-boxes || fail "a usage error with no console showed no box"
probe lone-boxes | grep -F "box class=#32770 title=MOXSHIFT text=moxshift: missing FILE\n" >/dev/null ||
  fail "the usage error's box: $(probe lone-boxes)"
answer_lone_box || fail "the usage error's box did not close"

echo "== a file named like an option, after --"
head -c 20480000 /dev/urandom >"$work/--version"
start_window -- --version
wait_text Panel1 "$(winepath -w "$work/--version")"$'\r\n' || fail "the file named --version is not selected"
probe close >/dev/null
expect_exit_zero
rm "$work/--version"

echo "== one click: --make, --recover --new-file and --check start at once"
head -c 20480000 /dev/urandom >"$work/one.avi"
cp "$work/one.avi" "$work/one.orig"
start_window --make one.avi
wait_text LabelSuccess "SUCCESS!" || fail "--make did not make one.avi"
if [ ! -f "$work/one.avi.mox" ] || [ -e "$work/one.avi" ]; then fail "--make did not convert one.avi in place"; fi
expect_line "$(probe boxes)" ""
probe close >/dev/null
expect_exit_zero
start_window --recover --new-file one.avi.mox
expect_line "$(control_line RbRadioButton2 | grep -o 'checked=.')" "checked=1"
wait_text LabelSuccess "SUCCESS!" || fail "--recover --new-file did not recover one.avi.mox"
[ -f "$work/one.avi.mox" ] || fail "--recover --new-file did not keep one.avi.mox"
cmp -s "$work/one.avi" "$work/one.orig" || fail "--recover --new-file did not give one.avi back"
probe close >/dev/null
expect_exit_zero
start_window --check one.avi.mox
wait_probe '^control LabelSuccess .* text=0x[0-9A-F]{8} OK$' window || fail "--check showed no checksum"
if [ -n "$LINUX_CLI" ]; then
  expect_line "$(control_line LabelSuccess | sed 's/.* text=//')" "$("$LINUX_CLI" check "$work/one.avi.mox" | sed 's/^.*: //')"
fi
probe close >/dev/null
expect_exit_zero
echo "PASSED"
