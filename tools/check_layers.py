#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Refuses an #include that crosses the layers the wrong way.

    python3 tools/check_layers.py [ROOT]

The rules, for every C and C++ file below ROOT (the project's root by default):
- engine/include/moxshift/ is the engine's public face. Each public header
  belongs to the lowest layer that implements it (PUBLIC), and counts as that
  layer's header for the order below; it includes only public headers.
- An engine layer (engine/<layer>/) includes its own files, and the top-level
  headers and public headers of the layers below it in LAYERS; never a higher
  layer, and never a header in another layer's subfolder (engine/crc32/x86/ is
  the CRC-32 layer's own business).
- The programs include only the public face and their own front: cli/ itself;
  window/logic/ itself; window/qt/ and window/win32/ themselves and the logic.
- Tests, benchmarks and fuzz targets may reach into any layer, but not into a
  layer's subfolder either.
- A C or C++ file anywhere else below engine/, cli/, window/ (a file in engine/
  itself, a layer or a front the lists do not know) is refused: every file has
  a place in the rules.
Prints one line per offending include or file and exits 1; exits 0 when there is none.
"""

import os
import re
import sys

# Lowest first: a layer may include the ones before it.
LAYERS = ["text", "notice", "cpu", "platform", "threads", "crc32", "format", "journal", "repair", "operations"]
# The layer each public header belongs to: operations.h declares both repair's
# and the operations' entry points, so it stands at repair, the lower of the two.
PUBLIC = {
    "utf8.h": "text",
    "notice.h": "notice",
    "process.h": "platform",
    "names.h": "format",
    "folders.h": "journal",
    "operations.h": "repair",
}

FRONTS = {
    "cli": ["cli"],
    "window/logic": ["window/logic"],
    "window/qt": ["window/qt", "window/logic"],
    "window/win32": ["window/win32", "window/logic"],
}
TOOLS = ["tests", "bench", "fuzz"]
SOURCE_DIRS = ["engine", "cli", "window"] + TOOLS
EXTENSIONS = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl", ".inc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def rel(path, root):
    return os.path.relpath(path, root).replace(os.sep, "/")


def resolve(name, including, root):
    """The project file an include names, relative to root, or None."""
    for base in (os.path.dirname(including), os.path.join(root, "engine", "include"),
                 os.path.join(root, "engine"), root):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return rel(candidate, root)
    return None


def engine_layer(path):
    """(layer, in a subfolder of it) for a file of the engine, public headers
    included, else None. A layer the lists do not know comes back as it is."""
    parts = path.split("/")
    if len(parts) < 3 or parts[0] != "engine":
        return None
    if parts[1] == "include":
        return (PUBLIC.get(parts[-1], "?public:" + parts[-1]), False) if parts[2] == "moxshift" else None
    return parts[1], len(parts) > 3


def front_of(path):
    for front in sorted(FRONTS, key=len, reverse=True):
        if path.startswith(front + "/"):
            return front
    return None


def place_refusal(source):
    """Why a file may not be where it is, or None."""
    top = source.split("/")[0]
    if top in TOOLS:
        return None
    if top == "engine":
        layer = engine_layer(source)
        if layer is None:
            return "a file of the engine belongs in a layer's folder or in include/moxshift/"
        if layer[0].startswith("?public:"):
            return "a public header the layer check does not know (tools/check_layers.py PUBLIC)"
        if layer[0] not in LAYERS:
            return "engine/%s/ is not a known layer (tools/check_layers.py LAYERS)" % layer[0]
        return None
    if front_of(source) is None:
        return "not in a known front (tools/check_layers.py FRONTS)"
    return None


def refusal(source, target):
    """Why `source` may not include `target` (both relative to root), or None."""
    public = target.startswith("engine/include/moxshift/")
    target_layer = engine_layer(target)
    source_layer = engine_layer(source)
    if source_layer is not None:
        if target_layer is None:
            return "the engine includes nothing outside itself"
        if source.startswith("engine/include/") and not public:
            return "the public headers include only public headers"
        layer, _ = source_layer
        if layer not in LAYERS:
            return None  # the file itself is refused
        if target_layer[0] not in LAYERS:
            return "%s is not a known layer" % target_layer[0]
        if target_layer[0] == layer:
            return None
        if LAYERS.index(target_layer[0]) > LAYERS.index(layer):
            return "%s is below %s and may not include it" % (layer, target_layer[0])
        if target_layer[1]:
            return "a header in a subfolder of %s is private to it" % target_layer[0]
        return None
    front = front_of(source)
    if front is not None:
        if public:
            return None
        if target.startswith("engine/"):
            return "programs include only the engine's public headers (engine/include/moxshift/)"
        if any(target.startswith(own + "/") for own in FRONTS[front]):
            return None
        return "%s may not include %s" % (front, target)
    if source.split("/")[0] in TOOLS:
        if target_layer is not None and target_layer[1]:
            return "a header in a subfolder of %s is private to it" % target_layer[0]
        return None
    return None


def check(root):
    problems = []
    for top in SOURCE_DIRS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not f.endswith(EXTENSIONS):
                    continue
                path = os.path.join(folder, f)
                source = rel(path, root)
                why = place_refusal(source)
                if why:
                    problems.append("%s: %s" % (source, why))
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(m.group(2), path, root)
                        if target is None:
                            continue  # a system header or a generated one
                        why = refusal(source, target)
                        if why:
                            problems.append("%s:%d: includes %s: %s" % (source, number, m.group(2), why))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
