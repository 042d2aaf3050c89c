#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Faults from outside the process, against moxshift-cli as a user runs it.

  kills       SIGKILL at every system call of make and recover, in place and
              into a new file (strace -e inject=...:signal=SIGKILL), and at
              random instants, each followed by repair and check
  errors      EIO at every write, sync, cut, rename and link call (strace -e
              inject=...:error=EIO), and real short writes (RLIMIT_FSIZE)
  diskfull    full tmpfs, loop-mounted ext4 and loop-mounted btrfs

Each trial asserts that nothing was lost: the file is exactly as it was (under
its old name, or, after a reported failure, under its new one), or exactly
converted under its new name, with nothing else left in the directory. Exits 77
(skipped) with a message where the machine cannot run a group.
"""
import hashlib
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written beside the scripts
import common  # noqa: E402
from common import (MIN_SOURCE, Scratch, cli, digest, killed_at, mox_of, need_strace, run, say,  # noqa: E402
                    skip, strace, traced)


# ---- one conversion and its legitimate outcomes ----------------------------------

class Case:
    def __init__(self, workdir, op, keep, plain, name="data.bin"):
        self.dir, self.op, self.keep = workdir, op, keep
        moxbytes, self.crc = mox_of(plain)
        if op == "make":
            self.before_name, self.after_name = name, name + ".mox"
            self.before, self.after = plain, moxbytes
        else:
            self.before_name, self.after_name = name + ".mox", name
            self.before, self.after = moxbytes, plain
        self.before_digest = hashlib.sha256(self.before).hexdigest()
        self.after_digest = hashlib.sha256(self.after).hexdigest()

    def label(self):
        return f"{self.op}{' -k' if self.keep else ''}"

    def argv(self):
        return [cli(), self.op] + (["-k"] if self.keep else []) + [self.before_name]

    def reset(self, keep_names=()):
        for n in os.listdir(self.dir):
            if n not in keep_names:
                os.unlink(os.path.join(self.dir, n))
        with open(os.path.join(self.dir, self.before_name), "wb") as f:
            f.write(self.before)

    def state(self, after_failure=False):
        """'before' or 'after'; raises when the directory holds anything else.
        After a reported failure the unchanged file may carry its new name."""
        names = sorted(os.listdir(self.dir))
        b, a = self.before_name, self.after_name
        path = lambda n: os.path.join(self.dir, n)
        if self.keep:
            if b not in names or digest(path(b)) != self.before_digest:
                raise AssertionError(f"the input changed: {names}")
            if names == [b]:
                return "before"
            if names == sorted([a, b]) and digest(path(a)) == self.after_digest:
                return "after"
            raise AssertionError(f"directory holds {names}")
        if names == [b] and digest(path(b)) == self.before_digest:
            return "before"
        if names == [a]:
            d = digest(path(a))
            if d == self.after_digest:
                return "after"
            if after_failure and d == self.before_digest:
                return "before"
        raise AssertionError(f"directory holds {names}, not one of the two outcomes")

    def current_name(self):
        return self.after_name if os.path.exists(os.path.join(self.dir, self.after_name)) else self.before_name

    def repair_and_check(self, after_failure=False):
        """Runs repair on whichever name the file has, then check on the MOX file."""
        name = self.current_name()
        r = run([cli(), "repair", name], self.dir)
        if r.returncode != 0:
            raise AssertionError(f"repair failed: {r.stdout}{r.stderr}")
        state = self.state(after_failure)
        mox_name = self.before_name if self.op == "recover" else self.after_name
        is_mox = (state == "after") == (self.op == "make")
        if is_mox and os.path.exists(os.path.join(self.dir, mox_name)):
            c = run([cli(), "check", mox_name], self.dir)
            expected = f"{mox_name}: 0x{self.crc:08X} OK\n"
            if c.returncode != 0 or c.stdout != expected:
                raise AssertionError(f"check: {c.stdout}{c.stderr}")
        return state


def traced_calls(case):
    """The system calls of one clean run, from the first that names the file on."""
    case.reset()
    r, lines = traced(case.argv(), case.dir)
    if r.returncode != 0:
        raise AssertionError(f"clean run failed: {r.stderr}")
    calls, started = [], False
    for line in lines:
        m = re.match(r"^(\d+)\s+([a-z0-9_]+)\(", line)
        if not m:
            continue
        started = started or (case.before_name in line and m.group(2) != "execve")
        if started:
            calls.append((m.group(1), m.group(2)))
    return calls


def numbered(calls):
    """Each (thread, name) call as (name, its number among that thread's calls of the name), each
    pair once. strace counts the calls of `when=` in each thread on its own, and the engine converts
    the two halves of the blocks on two threads: a fault at (name, n) meets whichever thread makes
    its nth call of the name first, so n runs up to the most that one thread makes."""
    seen, given = {}, set()
    for thread, name in calls:
        seen[(thread, name)] = seen.get((thread, name), 0) + 1
        call = (name, seen[(thread, name)])
        if call not in given:
            given.add(call)
            yield call


# ---- the groups ----------------------------------------------------------------------

def cases(workdir, plain):
    return [Case(workdir, op, keep, plain) for op in ("make", "recover") for keep in (False, True)]


# Calls whose number depends on how the threads' timing fell out (a wait that went
# to sleep, a lock that was taken): a kill there is not at a fixed point of the
# work. The random instants below stand for them.
TIMED = ("futex", "sched_yield")


def group_kills(seed, random_trials):
    need_strace()
    scratch = Scratch()
    rng = random.Random(seed)
    plain = rng.randbytes(MIN_SOURCE + 12_345)
    total = 0
    try:
        for case in cases(scratch.path, plain):
            calls = [c for c in numbered(traced_calls(case)) if c[0] not in TIMED]
            outcomes = {"before": 0, "after": 0}
            for name, nth in calls:
                case.reset()
                r = subprocess.run(killed_at(name, nth) + case.argv(), cwd=case.dir, capture_output=True)
                if r.returncode != -signal.SIGKILL:
                    raise AssertionError(f"{case.label()}: not killed at {name} #{nth} (exit {r.returncode})")
                try:
                    outcomes[case.repair_and_check()] += 1
                except AssertionError as e:
                    raise AssertionError(f"{case.label()}, killed at {name} #{nth}: {e}")
            total += len(calls)
            say(f"{case.label():11} killed at each of {len(calls)} system calls: "
                f"{outcomes['before']} as before, {outcomes['after']} converted, none lost")

            # Random instants: the duration of a clean run, measured, bounds the delay.
            case.reset()
            t0 = time.monotonic()
            run(case.argv(), case.dir)
            duration = time.monotonic() - t0
            outcomes = {"before": 0, "after": 0}
            for _ in range(random_trials):
                case.reset()
                p = subprocess.Popen(case.argv(), cwd=case.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(rng.uniform(0, duration))
                p.kill()
                p.wait()
                outcomes[case.repair_and_check()] += 1
            total += random_trials
            say(f"{case.label():11} killed at {random_trials} random instants within {duration * 1000:.0f} ms: "
                f"{outcomes['before']} as before, {outcomes['after']} converted, none lost")
    finally:
        scratch.close()
    say(f"kills: {total}, every one followed by repair and check, nothing lost")


INJECTED = ("pwrite64", "copy_file_range", "fsync", "fdatasync", "ftruncate", "renameat2", "linkat", "unlink")


def group_errors(seed):
    need_strace()
    scratch = Scratch()
    plain = random.Random(seed).randbytes(MIN_SOURCE + 777)
    total = 0
    try:
        for case in cases(scratch.path, plain):
            calls = [c for c in numbered(traced_calls(case)) if c[0] in INJECTED]
            for name, nth in calls:
                case.reset()
                r = run(strace(syscall=name, inject=f"error=EIO:when={nth}") + case.argv(), case.dir)
                where = f"{case.label()}, EIO at {name} #{nth}"
                if r.returncode != 1 or r.stdout != f"{case.before_name}: FAILED!\n":
                    raise AssertionError(f"{where}: not reported as a failure: {r.returncode} {r.stdout!r}")
                if "Input/output error" not in r.stderr:
                    raise AssertionError(f"{where}: no reason on stderr: {r.stderr!r}")
                try:
                    case.repair_and_check(after_failure=True)
                except AssertionError as e:
                    raise AssertionError(f"{where}: {e}")
            total += len(calls)
            say(f"{case.label():11} EIO at each of {len(calls)} write, sync, cut, rename and link calls: "
                f"all reported, none lost")

            # Real short writes: a file size limit cuts a write short, the next one fails.
            short = 0
            limits = [40_000, MIN_SOURCE // 2, len(case.before) - 100]
            if case.op == "make":
                limits.append(len(plain) + 16)  # inside the trailer's room
            for limit in limits:
                case.reset()

                def limited(limit=limit):
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                r = run(case.argv(), case.dir, preexec=limited)
                where = f"{case.label()}, file size limit {limit}"
                if r.returncode == 0:
                    continue  # nothing needed to grow past the limit
                if r.returncode != 1 or "File too large" not in r.stderr:
                    raise AssertionError(f"{where}: {r.returncode} {r.stdout!r} {r.stderr!r}")
                try:
                    case.repair_and_check(after_failure=True)
                except AssertionError as e:
                    raise AssertionError(f"{where}: {e}")
                short += 1
            total += short
            say(f"{case.label():11} short writes at {short} file size limits: all reported, none lost")

            # Standard error a pipe whose reader has gone (`... 2>&1 | head`): the
            # progress and the messages are lost, the conversion and its rollback are
            # not. Without a file size limit it goes through; with one it fails and
            # undoes itself, with no repair needed.
            for limit in (None, MIN_SOURCE // 2):
                case.reset()

                def limited(limit=limit):
                    if limit is not None:
                        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                reader, writer = os.pipe()
                os.close(reader)
                try:
                    r = subprocess.run([cli(), case.op, "--progress"] + case.argv()[2:], cwd=case.dir,
                                       stdout=subprocess.DEVNULL, stderr=writer, preexec_fn=limited)
                finally:
                    os.close(writer)
                where = f"{case.label()}, standard error unread, file size limit {limit}"
                expected = (0, "after") if limit is None else (1, "before")
                try:
                    outcome = (r.returncode, case.state(after_failure=True))
                except AssertionError as e:
                    raise AssertionError(f"{where}: exit {r.returncode}: {e}")
                if outcome != expected:
                    raise AssertionError(f"{where}: exit and state {outcome}, not {expected}")
                total += 1
            say(f"{case.label():11} standard error unread: finished or undone in the process")
    finally:
        scratch.close()
    say(f"injected faults: {total}, every one reported, nothing lost")


# ---- full file systems -----------------------------------------------------------------

def mount_small(kind, base):
    """Mounts a small file system of `kind` under `base`; returns (mountpoint, cleanup) or skips."""
    mnt = os.path.join(base, kind)
    os.mkdir(mnt)
    if kind == "tmpfs":
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=48m", "moxfull", mnt], capture_output=True)
        if r.returncode != 0:
            return None, f"cannot mount a tmpfs: {r.stderr.decode().strip()}"
        return mnt, lambda: subprocess.run(["umount", "-l", mnt])
    image = os.path.join(base, kind + ".img")
    size = {"ext4": 64, "btrfs": 128}[kind] << 20
    with open(image, "wb") as f:
        f.truncate(size)
    mkfs = {"ext4": ["mkfs.ext4", "-q", "-F", image], "btrfs": ["mkfs.btrfs", "-q", "-f", image]}[kind]
    if not shutil.which(mkfs[0]):
        return None, f"{mkfs[0]} is not installed"
    r = subprocess.run(mkfs, capture_output=True)
    if r.returncode != 0:
        return None, f"{mkfs[0]} failed: {r.stderr.decode().strip()}"
    r = subprocess.run(["mount", "-o", "loop", image, mnt], capture_output=True)
    if r.returncode != 0:
        return None, f"cannot loop-mount {kind}: {r.stderr.decode().strip()}"
    return mnt, lambda: subprocess.run(["umount", "-l", mnt])


def fill(mnt, filler, leave):
    """Fills the file system, then frees about `leave` bytes again."""
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        for block in (bytes(1 << 20), bytes(4096)):
            while True:
                try:
                    if os.write(fd, block) < len(block):
                        break
                except OSError:
                    break
        os.fsync(fd)
    finally:
        os.close(fd)
    size = os.path.getsize(filler)
    os.truncate(filler, max(0, size - leave))
    subprocess.run(["sync", "-f", mnt])


def group_diskfull(seed):
    if os.geteuid() != 0:
        skip("mounting file systems needs root")
    scratch = Scratch("moxfull-", in_memory=False)
    base = scratch.path
    rng = random.Random(seed)
    plain = rng.randbytes(MIN_SOURCE)  # a whole number of pages: the trailer needs a new one
    ran = 0
    skipped = []
    try:
        for kind in ("tmpfs", "ext4", "btrfs"):
            mnt, cleanup = mount_small(kind, base)
            if mnt is None:
                skipped.append(f"{kind} ({cleanup})")
                continue
            try:
                work = os.path.join(mnt, "work")
                os.mkdir(work)
                filler = os.path.join(mnt, "filler")
                counts = {"ok": 0, "failed": 0, "repair needed room": 0}
                for case in cases(work, plain):
                    for leave in (0, 4096, 12_288, 40_960, 53_248, 65_536, 262_144, 1 << 20, 4 << 20, 16 << 20, 24 << 20):
                        if os.path.exists(filler):
                            os.unlink(filler)
                        case.reset()
                        fill(mnt, filler, leave)
                        r = run(case.argv(), work)
                        where = f"{kind}, {case.label()}, {leave} bytes free"
                        if r.returncode == 0:
                            counts["ok"] += 1
                        elif r.returncode == 1 and r.stderr:
                            counts["failed"] += 1
                        else:
                            raise AssertionError(f"{where}: {r.returncode} {r.stdout!r} {r.stderr!r}")
                        try:
                            rep = run([cli(), "repair", case.current_name()], work)
                            if rep.returncode != 0:
                                # Undoing needs room too on a copy-on-write file system: make some.
                                counts["repair needed room"] += 1
                                os.unlink(filler)
                                subprocess.run(["sync", "-f", mnt])
                            case.repair_and_check(after_failure=r.returncode != 0)
                        except AssertionError as e:
                            raise AssertionError(f"{where}: {e}")
                        ran += 1
                say(f"{kind:6} full: {counts['ok']} conversions went through, {counts['failed']} failed and "
                    f"were reported, {counts['repair needed room']} repairs had to wait for room; none lost")
            finally:
                cleanup()
    finally:
        scratch.close()
    if skipped and not ran:
        skip("; ".join(skipped))
    for s in skipped:
        say(f"not run: {s}")
    say(f"disk-full runs: {ran}, nothing lost")


if __name__ == "__main__":
    common.main(__doc__, {"kills": lambda args: group_kills(args.seed, args.random_kills),
                          "errors": lambda args: group_errors(args.seed),
                          "diskfull": lambda args: group_diskfull(args.seed)},
                seed=20261215,
                options=[("--random-kills", dict(type=int, default=25, help="random-instant kills per mode"))])
