#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every source file of the project says its licence in its first lines.

    python3 tools/spdx.py          lists the tracked files without the line; fails if any
    python3 tools/spdx.py --fix    adds it (after a #! or #compdef line, which must stay first)
"""

import os
import subprocess
import sys

TAG = "SPDX-License-Identifier: MIT"
SLASHES = (".c", ".cpp", ".h", ".in", ".rc")
HASHES = (".py", ".sh", ".cmake", ".bash", ".fish", ".nsi")
HASH_NAMES = ("CMakeLists.txt", "dev.sh", "run", "_moxshift-cli")
# A program writes this one; its generator puts the line in.
GENERATED = ("engine/crc32/crc32_constants.h",)


def comment_for(path):
    name = os.path.basename(path)
    if path.endswith(SLASHES):
        return "// " + TAG
    if path.endswith(HASHES) or name in HASH_NAMES:
        return "# " + TAG
    return None


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    files = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True, check=True).stdout
    fix = "--fix" in sys.argv[1:]
    missing = []
    for path in files.splitlines():
        line = comment_for(path)
        if line is None or path.startswith("fuzz/corpus/"):
            continue
        full = os.path.join(root, path)
        with open(full, encoding="utf-8", newline="") as f:
            text = f.read()
        if TAG in "\n".join(text.split("\n")[:3]):
            continue
        if not fix or path in GENERATED:
            missing.append(path)
            continue
        first, sep, rest = text.partition("\n")
        if first.startswith("#!") or first.startswith("#compdef"):
            text = first + sep + line + "\n" + rest
        else:
            text = line + "\n" + text
        with open(full, "w", encoding="utf-8", newline="") as f:
            f.write(text)
    for path in missing:
        print("%s: no '%s' in its first three lines" % (path, TAG), file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
