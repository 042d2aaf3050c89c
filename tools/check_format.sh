#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every tracked C and C++ file is formatted as .clang-format says.
#   tools/check_format.sh          lists what clang-format-14 would change; fails if anything
#   tools/check_format.sh --fix    formats those files in place
# Ends with status 77 (a skip for CTest) where clang-format-14 or git is missing or
# the sources are not a git checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

# Not formatted: files a program writes. Each entry must be a tracked file, so that
# the list follows the files when they move.
excluded=(
  engine/crc32/crc32_constants.h  # tools/gen_crc32_constants.py; its --check test compares it byte for byte
)

skip() {
  echo "SKIPPED: $*"
  exit 77
}
command -v clang-format-14 >/dev/null || skip "clang-format-14 is not installed (Debian package clang-format-14)"
command -v git >/dev/null || skip "git is not installed"
[ -e .git ] || skip "$PWD is not a git checkout"
# A checkout git will not read (another user's, say) is a failure, not a skip.
git rev-parse --is-inside-work-tree >/dev/null

mapfile -t tracked < <(git ls-files -- '*.c' '*.cpp' '*.h')
for f in "${excluded[@]}"; do
  if ! printf '%s\n' "${tracked[@]}" | grep -qxF -- "$f"; then
    echo "tools/check_format.sh: $f is excluded but not a tracked C or C++ file; update the list" >&2
    exit 1
  fi
done
files=()
for f in "${tracked[@]}"; do
  printf '%s\n' "${excluded[@]}" | grep -qxF -- "$f" || files+=("$f")
done

if [ "${1:-}" = --fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 clang-format-14 -i --style=file
  exit 0
fi
# The files one at a time, so that the list of those that need formatting is complete.
bad=()
for f in "${files[@]}"; do
  clang-format-14 --dry-run --Werror --style=file "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  lines=0
  for f in "${bad[@]}"; do
    n=$(clang-format-14 --style=file "$f" | diff -U0 "$f" - | tail -n +3 | grep -c '^-' || true)
    echo "$f: $n lines to reformat"
    lines=$((lines + n))
  done
  echo "${#bad[@]} of ${#files[@]} files ($lines lines) are not formatted as .clang-format says;" \
    "tools/check_format.sh --fix formats them" >&2
  exit 1
fi
echo "All ${#files[@]} files are formatted."
