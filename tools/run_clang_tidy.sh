#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy-14 with .clang-tidy's checks over the sources of the engine, the CLI, the
# windows and the tests, as
# the builds compile them; each finding once (a header's findings come with every
# file that includes it), then the count for each check.
#   tools/run_clang_tidy.sh [FOLDER...]    the sources under these folders (default: engine cli window tests)
# The sources of the Linux build come from build/compile_commands.json; those only the
# Windows build compiles (the Windows file layer) from build-windows/, where that build
# is configured, read as mingw-w64's compiler reads them. Fails when there are findings.
# MOXSHIFT_TIDY_BUILD and MOXSHIFT_TIDY_WINDOWS_BUILD name other build folders;
# MOXSHIFT_TIDY_JOBS how many files at once (default 8).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${MOXSHIFT_TIDY_BUILD:-build}
windows_build=${MOXSHIFT_TIDY_WINDOWS_BUILD:-build-windows}
jobs=${MOXSHIFT_TIDY_JOBS:-8}
[ $# -gt 0 ] || set -- engine cli window tests

command -v clang-tidy-14 >/dev/null || { echo "clang-tidy-14 is not installed (Debian package clang-tidy-14)" >&2; exit 2; }
[ -f "$build/compile_commands.json" ] ||
  { echo "$build/compile_commands.json is missing: configure the build first (./dev.sh tidy does)" >&2; exit 2; }

# The translation units of a compile database under the folders asked for, one a line.
sources() {
  python3 - "$1" "$root" "${@:2}" <<'EOF'
import json, os, sys
db, root, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if any(rel.startswith(f.rstrip("/") + "/") for f in folders) and rel not in seen:
        seen.add(rel)
        print(rel)
EOF
}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Findings in our own files only, not in the copy of xxhash.h in the Windows build folder.
filter="^$root/($(IFS='|'; echo "$*"))/"
mapfile -t linux < <(sources "$build/compile_commands.json" "$@")
printf '%s\n' "${linux[@]}" >"$out/linux.list"
windows=()
if [ -f "$windows_build/compile_commands.json" ]; then
  mapfile -t windows < <(sources "$windows_build/compile_commands.json" "$@" | grep -vxF -f "$out/linux.list" || true)
fi

run() {  # run DB FILE...
  local db=$1
  shift
  printf '%s\0' "$@" | xargs -0 -P "$jobs" -I{} bash -c \
    'clang-tidy-14 -p "$1" --quiet --header-filter="$2" "${@:4}" "$3" >"$0/$(echo "$3" | tr / _).txt" 2>/dev/null || true' \
    "$out" "$db" "$filter" {} "${extra[@]}"
}
echo "clang-tidy-14 over ${#linux[@]} files of $build${windows:+ and ${#windows[@]} of $windows_build}" >&2
# The same findings whether or not the build makes warnings errors (MOXSHIFT_WERROR);
# the compilers' own warnings are the builds' business.
extra=(--extra-arg=-Wno-error)
[ ${#linux[@]} -eq 0 ] || run "$build" "${linux[@]}"
if [ ${#windows[@]} -gt 0 ]; then
  # clang reads the files for the mingw-w64 target with that compiler's C++ library.
  extra+=(--extra-arg=--target=x86_64-w64-mingw32)
  while read -r dir; do
    case $dir in */include/c++*) extra+=("--extra-arg-before=-isystem$dir") ;; esac
  done < <(echo | x86_64-w64-mingw32-g++-posix -E -x c++ - -v 2>&1 | sed -n 's/^ \(\/.*\)/\1/p')
  run "$windows_build" "${windows[@]}"
fi

# A finding is its warning line and the notes and source lines after it, up to the next warning.
python3 - "$out" <<'EOF'
import glob, re, sys, collections
findings = {}
head = re.compile(r"^(\S+:\d+:\d+): (warning|error): (.*) \[([^\]]+)\]$")
for name in sorted(glob.glob(sys.argv[1] + "/*.txt")):
    current = None
    for line in open(name, errors="replace"):
        m = head.match(line.rstrip("\n"))
        if m:
            current = line.rstrip("\n")
            findings.setdefault(current, [])
        elif current and re.match(r"^\S+:\d+:\d+: note: ", line):
            findings[current].append(line.rstrip("\n"))
counts = collections.Counter()
for f in sorted(findings):
    print(f)
    for note in findings[f]:
        print("  " + note)
    for check in head.match(f).group(4).split(","):
        counts[check] += 1
print()
for check, n in counts.most_common():
    print(f"{n:5}  {check}")
print(f"{len(findings):5}  findings")
sys.exit(1 if findings else 0)
EOF
