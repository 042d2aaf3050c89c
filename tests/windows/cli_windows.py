#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""moxshift-cli.exe under wine against moxshift-cli on Linux.

  same-output   the same commands on the same files print the same bytes on
                stdout and stderr and end with the same exit status on both
                systems, Korean names included
  cross         a MOX file made on one system is checked and recovered on the
                other, both ways, and both make identical MOX files

Exits 77 (skipped) where wine cannot run the Windows program.
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
SIZE = 20_480_000 + 4099  # just over the smallest file MOXSHIFT converts

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Cli:
    def __init__(self, argv, env=None):
        self.argv = argv
        self.env = env

    def __call__(self, cwd, *args):
        # Files, not pipes: wine's server and helpers inherit pipes and hold them
        # open for seconds after the program has ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run(self.argv + list(args), cwd=cwd, env=self.env, stdout=out, stderr=err, timeout=600)
            out.seek(0)
            err.seek(0)
            return p.returncode, out.read(), err.read()


def scenario(cli, d):
    """Runs a fixed sequence of commands in `d`; returns what each printed."""
    plain = random_bytes(SIZE, 7)
    names = ["영화 파일.avi", "plain.bin", "café noir.dat"]
    for i, n in enumerate(names):
        with open(os.path.join(d, n), "wb") as f:
            f.write(plain if i == 0 else random_bytes(SIZE, i))
    with open(os.path.join(d, "small.bin"), "wb") as f:
        f.write(b"x" * 1000)
    with open(os.path.join(d, "taken.bin"), "wb") as f:
        f.write(plain)
    with open(os.path.join(d, "taken.bin.mox"), "wb") as f:
        f.write(b"keep")
    steps = [
        ("make",) + tuple(names),
        ("check",) + tuple(n + ".mox" for n in names),
        ("recover", "-k", "--", "영화 파일.avi.mox"),
        ("make", "small.bin"),
        ("make", "taken.bin"),
        ("make", "-k", "taken.bin"),
        ("check", "small.bin", "missing.mox"),
        ("recover", "plain.bin.mox"),
        ("repair", "plain.bin"),
        ("make", "--bogus"),
        ("--version",),
    ]
    out = []
    for step in steps:
        out.append((step,) + cli(d, *step))
    listing = sorted(os.listdir(d))
    return out, listing


def same_output(linux, windows):
    with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
        lin, lin_files = scenario(linux, a)
        win, win_files = scenario(windows, b)
        for (step, lrc, lout, lerr), (_, wrc, wout, werr) in zip(lin, win):
            check(lrc == wrc, f"{step}: exit status {lrc} on Linux, {wrc} on Windows")
            check(lout == wout, f"{step}: stdout differs:\n  Linux:   {lout!r}\n  Windows: {wout!r}")
            check(lerr == werr, f"{step}: stderr differs:\n  Linux:   {lerr!r}\n  Windows: {werr!r}")
        check(lin_files == win_files, f"files differ: {lin_files} vs {win_files}")
        for name in lin_files:
            check(digest(os.path.join(a, name)) == digest(os.path.join(b, name)), f"{name}: contents differ")
        # The Korean name is printed as UTF-8.
        check("영화 파일.avi: SUCCESS!\n".encode() in win[0][2], f"make's line for the Korean name: {win[0][2]!r}")
        print(f"same-output: {len(lin)} commands, {len(lin_files)} files compared")


def cross(linux, windows):
    plain = random_bytes(SIZE + 12345, 99)
    with tempfile.TemporaryDirectory() as d:
        def path(n):
            return os.path.join(d, n)

        def put(n, data):
            with open(path(n), "wb") as f:
                f.write(data)

        def get(n):
            with open(path(n), "rb") as f:
                return f.read()

        for maker, recoverer, label in ((linux, windows, "Linux to Windows"), (windows, linux, "Windows to Linux")):
            for keep in (False, True):
                name = f"뉴스 {label} {'k' if keep else 'in place'}.ts"
                put(name, plain)
                rc, out, err = maker(d, "make", *(["-k"] if keep else []), "--", name)
                check(rc == 0, f"{label}: make: {rc} {out!r} {err!r}")
                rc, out, err = recoverer(d, "check", "--", name + ".mox")
                check(rc == 0 and out.endswith(b" OK\n"), f"{label}: check: {rc} {out!r} {err!r}")
                made = get(name + ".mox")
                if keep:
                    os.remove(path(name))
                rc, out, err = recoverer(d, "recover", *(["-k"] if keep else []), "--", name + ".mox")
                check(rc == 0, f"{label}: recover: {rc} {out!r} {err!r}")
                check(get(name) == plain, f"{label}: the recovered file differs from the original")
                os.remove(path(name))
                if keep:
                    os.remove(path(name + ".mox"))
                yield made


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("group", choices=["same-output", "cross"])
    ap.add_argument("--cli", required=True, help="moxshift-cli.exe")
    ap.add_argument("--linux-cli", required=True, help="the Linux moxshift-cli")
    ap.add_argument("--wine", default=shutil.which("wine") or "wine")
    args = ap.parse_args()

    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    # No menu builder: nothing of wine's in the home folder.
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=d")
    windows = Cli([args.wine, args.cli], env)
    linux = Cli([args.linux_cli])
    try:
        rc, out, _ = windows(".", "--version")
    except (OSError, subprocess.SubprocessError) as e:
        print(f"SKIPPED: wine cannot run {args.cli}: {e}")
        return SKIP
    if rc != 0 or not out.startswith(b"moxshift-cli "):
        print(f"SKIPPED: wine cannot run {args.cli} (status {rc}, {out!r})")
        return SKIP

    if args.group == "same-output":
        same_output(linux, windows)
    else:
        made = list(cross(linux, windows))
        check(len(set(made)) == 1, "the two systems made different MOX files from the same input")
        print(f"cross: {len(made)} MOX files made, recovered on the other system; all identical")
    if failures:
        print(f"{len(failures)} failures")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
