#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's map of the source tree against the folders git tracks: every
folder the map names holds tracked files, and every top-level folder, and every
folder directly under engine/, window/ and tests/, stands in the map."""

import os
import re
import subprocess
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DETAILED = ("engine", "window", "tests")


def tracked_folders():
    files = subprocess.run(["git", "-C", ROOT, "ls-files"], capture_output=True, text=True, check=True).stdout
    folders = set()
    for f in files.splitlines():
        parts = f.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    return folders


def map_entries():
    text = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    section = re.search(r"^## The source tree\n+```\n(.*?)^```", text, re.S | re.M)
    if not section:
        raise AssertionError("README.md has no '## The source tree' section with a fenced map")
    return [line.split()[0].rstrip("/") for line in section.group(1).splitlines() if line.strip()]


class ReadmeMap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.folders = tracked_folders()
        except (OSError, subprocess.CalledProcessError) as e:
            raise unittest.SkipTest("not a git checkout: %s" % e)
        cls.entries = map_entries()

    def test_every_entry_is_tracked(self):
        for entry in self.entries:
            with self.subTest(entry=entry):
                self.assertIn(entry, self.folders, "the map names a folder that holds no tracked file")

    def test_every_folder_is_mapped(self):
        required = {f for f in self.folders if "/" not in f and not f.startswith(".")}
        required |= {f for f in self.folders if f.count("/") == 1 and f.split("/")[0] in DETAILED}
        for folder in sorted(required):
            with self.subTest(folder=folder):
                self.assertTrue(any(e == folder or e.startswith(folder + "/") for e in self.entries),
                                "%s/ is tracked but not in the README's map" % folder)


if __name__ == "__main__":
    unittest.main()
