#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows installer under wine: a silent install for the whole machine, the files
# (the licence among them) and the Start-menu entry, the MOX file type and "Open with
# MOXSHIFT" in the registry, a MOX file opened through the shell starting the window
# with it, the same for any file through the command of the "Open with MOXSHIFT"
# entry, the one-click verbs (만들기 on every file, 복원하기 and 체크하기 on MOX files)
# in the registry and each starting its command on a file, the installed
# command-line tool at work; then a silent uninstall that
# leaves none of it behind.
#   installer_test.sh SETUP.EXE PROBE.EXE WINE_ROOT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
SETUP=$(realpath "$1") PROBE=$(realpath "$2") MOXSHIFT_WINE_ROOT=$(realpath -m "$3")
export PROBE MOXSHIFT_WINE_ROOT
# shellcheck source=tests/windows/wine_env.sh
source "$here/wine_env.sh"
wine_setup installer

work=$(mktemp -d "$MOXSHIFT_WINE_ROOT/files.XXXXXX")
trap 'cleanup_wine; rm -rf "$work"' EXIT

dir="$WINEPREFIX/drive_c/Program Files/MOXSHIFT"
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/MOXSHIFT.lnk"
exe='C:\Program Files\MOXSHIFT\moxshift.exe'
classes='HKLM\Software\Classes'

# A registry value as `reg query` prints it; fails when the key or value is missing.
reg_value() {  # KEY [VALUE-NAME]; without a name, the key's default value
  local out
  if [ $# -eq 2 ]; then out=$(wine reg query "$1" /v "$2" 2>/dev/null); else out=$(wine reg query "$1" /ve 2>/dev/null); fi
  out=$(printf '%s\n' "$out" | tr -d '\r' | grep -E 'REG_(SZ|DWORD)' | head -n1) || return 1
  printf '%s' "$out" | sed -E 's/^ *[^ ]+( [^ ]+)* +REG_(SZ|DWORD) +//'
}

expect_value() {  # KEY NAME-OR-EMPTY EXPECTED
  local got
  if [ -n "$2" ]; then got=$(reg_value "$1" "$2") || fail "no value $2 in $1"; else got=$(reg_value "$1") || fail "no default value in $1"; fi
  [ "$got" = "$3" ] || fail "$1 ${2:-(default)}: expected $3, got $got"
}

# A key's default text through `reg export`, which writes UTF-16: `reg query` writes
# in the console's code page, where Korean becomes question marks.
reg_text() {  # KEY
  local file
  file=$(mktemp "$work/export.XXXXXX")
  wine reg export "$1" "$(winepath -w "$file")" /y >/dev/null 2>&1 || { rm -f "$file"; return 1; }
  # The key through the environment: awk -v would read its backslashes as escapes.
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | KEY="[${1/#HKLM\\/HKEY_LOCAL_MACHINE\\}]" awk '
    /^\[/ { inside = ($0 == ENVIRON["KEY"]) } inside && /^@="/ { sub(/^@="/, ""); sub(/"$/, ""); print; exit }'
  rm -f "$file"
}

expect_text() {  # KEY EXPECTED
  local got
  got=$(reg_text "$1") || fail "cannot export $1"
  [ "$got" = "$2" ] || fail "$1 (default): expected $2, got $got"
}

expect_no_key() {
  if wine reg query "$1" >/dev/null 2>&1; then fail "$1 is still there"; fi
}

wait_no_window() {
  for _ in $(seq 120); do probe window | grep '^no window' >/dev/null && return 0; sleep 0.25; done
  fail "the window did not close"
}

echo "== silent install"
wine "$SETUP" /S
wineserver -w
for f in moxshift.exe moxshift-cli.exe uninstall.exe LICENSE.txt; do [ -f "$dir/$f" ] || fail "$f was not installed"; done
head -n1 "$dir/LICENSE.txt" | tr -d '\r' | grep -x 'MIT License' >/dev/null || fail "LICENSE.txt is not the MIT licence"
[ -f "$link" ] || fail "no Start-menu entry"

echo "== the MOX file type and Open with MOXSHIFT"
expect_value "$classes\\.mox" "" "MOXSHIFT.MoxFile"
expect_value "$classes\\MOXSHIFT.MoxFile" "" "MOX file"
expect_value "$classes\\MOXSHIFT.MoxFile\\DefaultIcon" "" "\"$exe\",-2"
expect_value "$classes\\MOXSHIFT.MoxFile\\shell\\open\\command" "" "\"$exe\" \"%1\""
expect_value "$classes\\*\\shell\\MOXSHIFT" "" "Open with MOXSHIFT"
expect_value "$classes\\*\\shell\\MOXSHIFT\\command" "" "\"$exe\" \"%1\""
expect_value "$classes\\Applications\\moxshift.exe\\shell\\open\\command" "" "\"$exe\" \"%1\""
expect_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MOXSHIFT' DisplayName "MOXSHIFT"

echo "== one click: 만들기 on every file, 복원하기 and 체크하기 on MOX files"
# Texts as UTF-8 bytes, so that this file's own encoding cannot hide a wrong one.
make=$(printf '\xeb\xa7\x8c\xeb\x93\xa4\xea\xb8\xb0')
recover=$(printf '\xeb\xb3\xb5\xec\x9b\x90\xed\x95\x98\xea\xb8\xb0')
check=$(printf '\xec\xb2\xb4\xed\x81\xac\xed\x95\x98\xea\xb8\xb0')
expect_text "$classes\\*\\shell\\MOXSHIFT.make" "$make"
expect_value "$classes\\*\\shell\\MOXSHIFT.make" Icon "\"$exe\",0"
expect_value "$classes\\*\\shell\\MOXSHIFT.make\\command" "" "\"$exe\" --make -- \"%1\""
expect_text "$classes\\MOXSHIFT.MoxFile\\shell\\recover" "$recover"
expect_value "$classes\\MOXSHIFT.MoxFile\\shell\\recover" Icon "\"$exe\",0"
expect_value "$classes\\MOXSHIFT.MoxFile\\shell\\recover\\command" "" "\"$exe\" --recover -- \"%1\""
expect_text "$classes\\MOXSHIFT.MoxFile\\shell\\check" "$check"
expect_value "$classes\\MOXSHIFT.MoxFile\\shell\\check" Icon "\"$exe\",0"
expect_value "$classes\\MOXSHIFT.MoxFile\\shell\\check\\command" "" "\"$exe\" --check -- \"%1\""
# A double-click still opens the file with nothing started.
expect_value "$classes\\MOXSHIFT.MoxFile\\shell\\open\\command" "" "\"$exe\" \"%1\""

echo "== the installed command-line tool"
head -c 20480000 /dev/urandom >"$work/film.avi"
(cd "$work" && wine "$dir/moxshift-cli.exe" make -k film.avi) | tr -d '\r' | grep -x 'film.avi: SUCCESS!' >/dev/null ||
  fail "moxshift-cli.exe make -k did not succeed"
[ "$(stat -c %s "$work/film.avi.mox")" = 20480032 ] || fail "no film.avi.mox"

echo "== a MOX file opened through the shell starts the window with it"
wine start /unix "$work/film.avi.mox"
wait_probe '^title=' window || fail "no window for the MOX file"
mox=$(winepath -w "$work/film.avi.mox")
wait_text Panel1 "$mox"$'\r\n' || fail "the window does not show the MOX file"
click_control btnCheck
wait_probe '^control LabelSuccess .* text=0x[0-9A-F]{8} OK$' window || fail "Check of the opened file failed"
probe close >/dev/null
wait_no_window

echo "== Open with MOXSHIFT on any file"
# Wine's shell does not look up verbs under *\shell, so the entry's command is
# started here as Explorer starts it: with the file put in for %1.
command=$(reg_value "$classes\\*\\shell\\MOXSHIFT\\command")
# Not through probe(): the window would inherit the pipe that collects its output.
wine "$PROBE" run "${command//%1/$(winepath -w "$work/film.avi")}" >/dev/null 2>&1 </dev/null ||
  fail "the command of Open with MOXSHIFT did not start"
wait_probe '^title=' window || fail "no window from Open with MOXSHIFT"
wait_text Panel1 "$(winepath -w "$work/film.avi")"$'\r\n' || fail "the window does not show film.avi"
probe close >/dev/null
wait_no_window
wineserver -w

echo "== the one-click verbs' commands start their command on the file"
# As Explorer starts them: the file, with a space in its name, put in for %1.
head -c 20480000 /dev/urandom >"$work/one clip.avi"
cp "$work/one clip.avi" "$work/one clip.orig"
run_verb() {  # KEY FILE: starts the command of the verb at KEY on FILE
  local verb
  verb=$(reg_value "$1\\command") || fail "no command for $1"
  wine "$PROBE" run "${verb//%1/$(winepath -w "$2")}" >/dev/null 2>&1 </dev/null || fail "the command of $1 did not start"
  wait_probe '^title=' window || fail "no window from $1"
}
run_verb "$classes\\*\\shell\\MOXSHIFT.make" "$work/one clip.avi"
wait_text LabelSuccess "SUCCESS!" || fail "$make did not make one clip.avi"
if [ ! -f "$work/one clip.avi.mox" ] || [ -e "$work/one clip.avi" ]; then fail "$make did not convert one clip.avi in place"; fi
probe close >/dev/null
wait_no_window
run_verb "$classes\\MOXSHIFT.MoxFile\\shell\\check" "$work/one clip.avi.mox"
wait_probe '^control LabelSuccess .* text=0x[0-9A-F]{8} OK$' window || fail "$check showed no checksum"
probe close >/dev/null
wait_no_window
run_verb "$classes\\MOXSHIFT.MoxFile\\shell\\recover" "$work/one clip.avi.mox"
wait_text LabelSuccess "SUCCESS!" || fail "$recover did not recover one clip.avi.mox"
cmp -s "$work/one clip.avi" "$work/one clip.orig" || fail "$recover did not give one clip.avi back"
probe close >/dev/null
wait_no_window
wineserver -w

echo "== silent uninstall"
wine "$dir/uninstall.exe" /S
wineserver -w  # the uninstaller runs on from a copy of itself
[ ! -e "$dir" ] || fail "left behind: $(ls -A "$dir")"
[ ! -e "$link" ] || fail "the Start-menu entry is still there"
expect_no_key "$classes\\.mox"
expect_no_key "$classes\\MOXSHIFT.MoxFile"
expect_no_key "$classes\\*\\shell\\MOXSHIFT"
expect_no_key "$classes\\*\\shell\\MOXSHIFT.make"
expect_no_key "$classes\\Applications\\moxshift.exe"
expect_no_key 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\moxshift.exe'
expect_no_key 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MOXSHIFT'
echo "PASSED"
