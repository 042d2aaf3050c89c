# SPDX-License-Identifier: MIT
"""What the desktop tests share: checks that each print a line and are counted."""


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, what, ok, detail=""):
        print(("ok    " if ok else "FAIL  ") + what + ("" if ok else ": " + detail))
        if not ok:
            self.failures.append(what)

    def verdict(self, what):
        """The test's exit status, after saying how it went."""
        if self.failures:
            print(f"{len(self.failures)} check(s) failed")
            return 1
        print(f"all {what} checks passed")
        return 0
