#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window program's answers on its standard streams:
#   command_line_test.sh MOXSHIFT VERSION
# --help and --version need no display at all; a usage error is told on stderr
# with status 2 and opens no window; Qt's own options still come first.
set -uo pipefail
program=$1
version=$2
# shellcheck source=tests/desktop/checks.sh
. "$(dirname "$0")/../../desktop/checks.sh"

# Qt wants a runtime folder of its own: here, one of the test's.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
check "--version without a display" "moxshift $version" "$("${headless[@]}" "$program" --version 2>&1)"
check "-V without a display" "moxshift $version" "$("${headless[@]}" "$program" -V 2>&1)"
help=$("${headless[@]}" "$program" --help 2>&1)
check "--help's status without a display" 0 "$?"
check "--help's first line" "Usage: moxshift [--new-file] [--] [FILE...]" "$(head -1 <<<"$help")"
check "-h is --help" "$help" "$("${headless[@]}" "$program" -h 2>&1)"
check "--help after files is --help" "$help" "$("${headless[@]}" "$program" a.avi --help 2>&1)"
check "Qt's options before --version" "moxshift $version" "$(env -u QT_QPA_PLATFORM "$program" -platform offscreen --version 2>&1)"

for args in "--bogus a.avi" "--make" "--make --check a.avi"; do
  # shellcheck disable=SC2086 # the words are the arguments
  error=$(QT_QPA_PLATFORM=offscreen "$program" $args 2>&1 >/dev/null)
  check "'$args' exits with 2" 2 "$?"
  check_that "'$args' says what is wrong after the program's name" grep -q '^moxshift: [a-z-]' <<<"$error"
  check "'$args' points to --help" "Try 'moxshift --help' for more information." "$(tail -1 <<<"$error")"
done
finish_checks "window command line"
