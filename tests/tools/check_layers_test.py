#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""tools/check_layers.py on small trees of its own: each case is one file that
includes one header, and whether the check lets it through."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "check_layers.py")

HEADERS = [
    "engine/include/moxshift/operations.h",
    "engine/include/moxshift/utf8.h",
    "engine/platform/file_io.h",
    "engine/format/mox_format.h",
    "engine/journal/journal.h",
    "engine/crc32/crc32.h",
    "engine/crc32/x86/fold.h",
    "engine/operations/transfer.h",
    "cli/quoting.h",
    "window/logic/texts.h",
    "window/qt/panel.h",
    "window/win32/form.h",
]

# (the including file, what it includes, allowed)
CASES = [
    ("cli/cli.cpp", "moxshift/operations.h", True),
    ("cli/cli.cpp", "cli/quoting.h", True),
    ("cli/cli.cpp", "platform/file_io.h", False),            # unreachable through the include path
    ("cli/cli.cpp", "engine/platform/file_io.h", False),     # reachable through the project root
    ("cli/cli.cpp", "window/logic/texts.h", False),
    ("window/logic/work.cpp", "moxshift/operations.h", True),
    ("window/logic/work.cpp", "window/qt/panel.h", False),
    ("window/qt/panel.cpp", "window/logic/texts.h", True),
    ("window/qt/panel.cpp", "window/win32/form.h", False),
    ("window/win32/form.cpp", "window/logic/texts.h", True),
    ("window/win32/form.cpp", "engine/format/mox_format.h", False),
    ("engine/include/moxshift/names.h", "moxshift/utf8.h", True),
    ("engine/include/moxshift/names.h", "moxshift/operations.h", False),  # format is below repair
    ("engine/include/moxshift/names.h", "platform/file_io.h", False),
    ("engine/include/moxshift/gadgets.h", "moxshift/utf8.h", False),    # a public header of no layer
    ("engine/text/utf8.cpp", "moxshift/utf8.h", True),
    ("engine/text/utf8.cpp", "moxshift/operations.h", False),          # the lowest layer calling the top
    ("engine/repair/repair.cpp", "moxshift/operations.h", True),
    ("engine/operations/operations.cpp", "moxshift/operations.h", True),
    ("engine/stray.cpp", "format/mox_format.h", False),                # in no layer's folder
    ("window/stray.cpp", "moxshift/operations.h", False),              # in no front
    ("engine/journal/journal.inl", "crc32/x86/fold.h", False),
    ("engine/journal/journal.cpp", "format/mox_format.h", True),
    ("engine/journal/journal.cpp", "crc32/crc32.h", True),
    ("engine/journal/journal.cpp", "crc32/x86/fold.h", False),
    ("engine/crc32/x86/kernel.cpp", "crc32/x86/fold.h", True),
    ("engine/platform/file_io.cpp", "journal/journal.h", False),
    ("engine/format/mox_format.cpp", "operations/transfer.h", False),
    ("engine/operations/operations.cpp", "journal/journal.h", True),
    ("engine/journal/journal.cpp", "cli/quoting.h", False),
    ("engine/gadgets/gadget.cpp", "format/mox_format.h", False),  # a layer the order does not know
    ("tests/engine/x_test.cpp", "operations/transfer.h", True),
    ("tests/engine/x_test.cpp", "crc32/x86/fold.h", False),
    ("bench/x_bench.cpp", "window/qt/panel.h", True),
]


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for source, include, allowed in CASES:
            with self.subTest(source=source, include=include), tempfile.TemporaryDirectory() as root:
                for h in HEADERS:
                    os.makedirs(os.path.join(root, os.path.dirname(h)), exist_ok=True)
                    open(os.path.join(root, h), "w").close()
                os.makedirs(os.path.join(root, os.path.dirname(source)), exist_ok=True)
                with open(os.path.join(root, source), "w") as f:
                    f.write('#include <string>\n#include "%s"\n' % include)
                run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0 if allowed else 1, run.stderr)
                if not allowed:
                    self.assertTrue("%s:2: includes %s" % (source, include) in run.stderr or
                                    run.stderr.startswith(source + ": "), run.stderr)


if __name__ == "__main__":
    unittest.main()
