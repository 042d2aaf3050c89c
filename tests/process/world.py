#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The world moving under a file, against the real moxshift-cli.

  writers   another program appending to the file while `make` runs in place:
            one that keeps the file open (a download under way), whose file is
            never converted, and one that opens, appends and closes again and
            again, racing the conversion; in every trial nothing of either is
            lost, and SUCCESS! is never printed over a file whose length changed
  fuse      file systems mounted at the names a journal of the user's file could
            have, in a shared sticky folder: one that answers with a well-formed
            journal "owned" by the user (which, obeyed, would XOR the user's file)
            and one that never answers; every command of the user's does what it
            would do without them, and none hangs (root, and FUSE, only)
  remount   an in-place make killed halfway on XFS, the disk attached again as
            another loop device (another device number, which XFS's file system
            id follows), and the folder copied to a tmpfs: repair recognises the
            journal by the file's pages and puts the file back (root only)

Exits 77 (skipped) with a message where the machine cannot run a group.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written beside the scripts
import common  # noqa: E402
from common import (MIN_SOURCE, Scratch, cli, digests_of, journal_bytes, journal_name, journals_in,  # noqa: E402
                    killed_at, mox_of, read, run, say, skip, volume_of)

HELD = "The file is open for writing by another program; nothing was changed"


def appender(path, chunks, pause, held):
    """A process that appends `chunks` to `path` with `pause` seconds between them:
    through one descriptor kept open (`held`), or opening the file for each."""
    code = (
        "import os, sys, time\n"
        "path, pause, held = sys.argv[1], float(sys.argv[2]), sys.argv[3] == '1'\n"
        "chunks = sys.stdin.buffer.read()\n"
        "size = int(sys.argv[4])\n"
        "fd = os.open(path, os.O_WRONLY | os.O_APPEND) if held else -1\n"
        "print('open', flush=True)\n"
        "written = 0\n"
        "for i in range(0, len(chunks), size):\n"
        "    try:\n"
        "        d = fd if held else os.open(path, os.O_WRONLY | os.O_APPEND)\n"
        "    except FileNotFoundError:\n"
        "        break  # renamed away: this program is done\n"
        "    os.write(d, chunks[i:i + size])\n"
        "    written += 1\n"
        "    if not held: os.close(d)\n"
        "    time.sleep(pause)\n"
        "print(written, flush=True)\n"
    )
    size = len(chunks[0])
    p = subprocess.Popen([sys.executable, "-c", code, path, str(pause), "1" if held else "0", str(size)],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write(b"".join(chunks))
    p.stdin.close()
    p.stdout.readline()  # open, and about to write
    return p


def judge(original, chunks, final, result, where):
    """What the file may hold after make in place raced an appender: the MOX file of
    the original and the chunks appended before the command, then the chunks appended
    after it (SUCCESS!); or every byte as it was, with at most the 32 bytes of room the
    make had kept for its trailer among the appended ones, said on standard error
    (FAILED!)."""
    ok = result.stdout == "g.bin: SUCCESS!\n"
    for k in range(len(chunks) + 1):
        before, after = original + b"".join(chunks[:k]), b"".join(chunks[k:])
        if ok:
            if final == mox_of(before)[0] + after:
                return "success"
        else:
            if final == original + b"".join(chunks):
                return "untouched"
            if final == before + bytes(32) + after and "left as they are" in result.stderr:
                return "room kept, said so"
    raise AssertionError(f"{where}: {result.stdout.strip()} left a file that is neither: {result.stderr.strip()}")


def group_writers(seed, trials):
    rng = random.Random(seed)
    folder = Scratch("moxworld-", in_memory=False)
    scratch = folder.path
    counts = {}
    try:
        for held in (True, False):
            for trial in range(trials):
                for n in os.listdir(scratch):
                    os.unlink(os.path.join(scratch, n))
                path = os.path.join(scratch, "g.bin")
                original = rng.randbytes(MIN_SOURCE + 1000 + rng.randrange(5000))
                with open(path, "wb") as f:
                    f.write(original)
                chunks = [rng.randbytes(20000) for _ in range(40)]
                writer = appender(path, chunks, 0.002 + rng.random() * 0.004, held)
                time.sleep(rng.random() * 0.03)
                r = run([cli(), "make", "g.bin"], scratch)
                chunks = chunks[:int(writer.stdout.readline())]
                writer.wait()
                where = f"{'held' if held else 'reopening'} writer, trial {trial}"
                final_name = "g.bin.mox" if r.stdout == "g.bin: SUCCESS!\n" else "g.bin"
                names = sorted(os.listdir(scratch))
                if names != [final_name]:
                    raise AssertionError(f"{where}: left {names}: {r.stdout} {r.stderr}")
                final = read(os.path.join(scratch, final_name))
                if held:
                    if r.returncode != 1 or HELD not in r.stderr:
                        raise AssertionError(f"{where}: not refused: {r.stdout} {r.stderr}")
                    if final != original + b"".join(chunks):
                        raise AssertionError(f"{where}: bytes changed")
                    verdict = "refused"
                else:
                    verdict = judge(original, chunks, final, r, where)
                rep = run([cli(), "repair", final_name], scratch)
                if rep.stdout != f"{final_name}: NOTHING TO REPAIR\n":
                    raise AssertionError(f"{where}: repair afterwards: {rep.stdout} {rep.stderr}")
                key = ("held open" if held else "reopened") + ": " + verdict
                counts[key] = counts.get(key, 0) + 1
    finally:
        folder.close()
    for key in sorted(counts):
        say(f"writers     {key}: {counts[key]} trials, none lost")


def sh(*argv, check=True):
    r = subprocess.run(list(argv), capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError(f"{' '.join(argv)}: {r.stderr.strip()}")
    return r


def interrupted_make(directory, plain):
    """film.avi converted in place and killed at its 40th write."""
    path = os.path.join(directory, "film.avi")
    with open(path, "wb") as f:
        f.write(plain)
    r = run(killed_at("pwrite64", 40) + [cli(), "make", "film.avi"], directory)
    if r.returncode == 0 or not journals_in(directory):
        raise AssertionError(f"the make was not interrupted: {r.returncode} {r.stdout} {r.stderr}")


def repaired(directory, plain, where):
    r = run([cli(), "repair", "film.avi.mox"], directory)
    if r.stdout != "film.avi.mox: REPAIRED\n":
        raise AssertionError(f"{where}: {r.stdout} {r.stderr}")
    if sorted(os.listdir(directory)) != ["film.avi"] or read(os.path.join(directory, "film.avi")) != plain:
        raise AssertionError(f"{where}: not put back: {sorted(os.listdir(directory))}")


def group_remount(seed):
    if os.geteuid() != 0:
        skip("needs root for loop devices and mounts")
    if not shutil.which("mkfs.xfs") or not shutil.which("losetup") or not shutil.which("strace"):
        skip("needs mkfs.xfs (xfsprogs), losetup and strace")
    plain = random.Random(seed).randbytes(MIN_SOURCE + 4321)
    scratch = Scratch("moxremount-", in_memory=False)
    base = scratch.path
    image, mnt, mem = os.path.join(base, "xfs.img"), os.path.join(base, "mnt"), os.path.join(base, "mem")
    os.mkdir(mnt)
    os.mkdir(mem)
    loops = []
    mounted = []
    try:
        with open(image, "wb") as f:
            f.truncate(400 << 20)
        sh("mkfs.xfs", "-q", image)
        first = sh("losetup", "--find", "--show", image).stdout.strip()
        loops.append(first)
        sh("mount", first, mnt)
        mounted.append(mnt)
        interrupted_make(mnt, plain)
        dev_before = os.stat(mnt).st_dev
        sh("umount", mnt)
        mounted.remove(mnt)
        # The same disk as another device: keep the first loop device busy with another image.
        blocker = os.path.join(base, "blocker.img")
        with open(blocker, "wb") as f:
            f.truncate(1 << 20)
        sh("losetup", "-d", first)
        loops.remove(first)
        loops.append(sh("losetup", "--find", "--show", blocker).stdout.strip())
        second = sh("losetup", "--find", "--show", image).stdout.strip()
        loops.append(second)
        sh("mount", second, mnt)
        mounted.append(mnt)
        if os.stat(mnt).st_dev == dev_before:
            raise AssertionError("the disk came back under the same device number")
        repaired(mnt, plain, "XFS attached again as another device")
        say("remount     XFS under another device number: repaired, none lost")

        # The folder copied to another file system: new numbers, another volume.
        interrupted_make(mnt, plain)
        sh("mount", "-t", "tmpfs", "-o", "size=100m", "moxremount", mem)
        mounted.append(mem)
        for n in os.listdir(mnt):
            shutil.copy2(os.path.join(mnt, n), os.path.join(mem, n))
        repaired(mem, plain, "folder copied to a tmpfs")
        say("remount     folder copied to another file system: repaired, none lost")
    finally:
        for m in reversed(mounted):
            sh("umount", "-l", m, check=False)
        for loop in loops:
            sh("losetup", "-d", loop, check=False)
        scratch.close()


VICTIM = 4322  # the user whose file it is; the mounts are another's (root's here)


def mounted_at(path):
    """Whether a file system is mounted at `path`, told without looking at it."""
    with open("/proc/self/mountinfo") as f:
        return any(line.split()[4] == path for line in f)


def as_victim():
    os.setgid(VICTIM)
    os.setuid(VICTIM)


def group_fuse(seed, helper):
    if os.geteuid() != 0:
        skip("needs root to mount FUSE file systems for another user")
    if not helper or not os.path.exists(helper):
        skip("the FUSE test helper was not built (libfuse3-dev missing)")
    if not os.path.exists("/dev/fuse"):
        skip("no /dev/fuse on this machine")
    plain = random.Random(seed).randbytes(MIN_SOURCE + 999)
    shared_folder = Scratch("moxfuse-", in_memory=False, mode=0o1777)
    shared = shared_folder.path
    # The program, where the victim may run it (the build tree may be in a folder only root enters).
    tools_folder = Scratch("moxfuse-tools-", in_memory=False, mode=0o755)
    tools = tools_folder.path
    victims_cli = os.path.join(tools, "moxshift-cli")
    shutil.copy2(cli(), victims_cli)
    helpers, mounts = [], []
    try:
        film = os.path.join(shared, "film.avi")
        with open(film, "wb") as f:
            f.write(plain)
        os.chown(film, VICTIM, VICTIM)
        # A journal that names the victim's file by its number and volume, whose
        # digests say that every page is converted: obeyed, a repair would XOR it.
        st = os.stat(film)
        head, tail = digests_of(plain, len(plain), "flipped", 1)
        served = os.path.join(tempfile.gettempdir(), f"moxfuse-journal-{os.getpid()}")
        nonce = 0x5157_0001
        with open(served, "wb") as f:
            f.write(journal_bytes(2, 1, len(plain), st.st_ino, volume_of(film), nonce, VICTIM,
                                  bytes(32), "film.avi", "film.avi.mox", head, tail))
        for name, extra in ((journal_name(2, "film.avi", VICTIM, nonce), []),
                            (journal_name(2, "film.avi", VICTIM, nonce + 1), ["--hang"])):
            point = os.path.join(shared, name)
            open(point, "wb").close()
            p = subprocess.Popen([helper, "--serve", served, "--owner", str(VICTIM)] + extra +
                                 [point, "-o", "allow_other"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            helpers.append(p)
            for _ in range(200):
                if mounted_at(point) or p.poll() is not None:
                    break
                time.sleep(0.02)
            if not mounted_at(point):
                skip(f"cannot mount FUSE here: {p.stderr.read().decode(errors='replace').strip()}")
            mounts.append(point)

        def run(*args):
            p = subprocess.Popen([victims_cli] + list(args), cwd=shared, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, preexec_fn=as_victim)
            try:
                out, err = p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                # A process waiting on a file system that never answers may not even die of SIGKILL
                # until that file system goes: end its servers first.
                for h in helpers:
                    h.kill()
                p.kill()
                p.communicate()
                raise AssertionError(f"{' '.join(args)} hung on a mount at a journal's name")
            return subprocess.CompletedProcess(p.args, p.returncode, out, err)

        steps = [
            (("check", "film.avi"), 1, "film.avi: CRC ERROR!\n"),  # too small to be MOX: not an interrupted one
            (("repair", "film.avi"), 0, "film.avi: NOTHING TO REPAIR\n"),
            (("make", "-k", "film.avi"), 0, "film.avi: SUCCESS!\n"),
            (("check", "film.avi.mox"), 0, None),
            (("recover", "-k", "film.avi.mox"), 1, "film.avi.mox: FAILED!\n"),  # film.avi is in the way
            (("recover", "film.avi.mox"), 1, "film.avi.mox: FAILED!\n"),
        ]
        for args, status, out in steps:
            r = run(*args)
            if r.returncode != status or (out is not None and r.stdout != out):
                raise AssertionError(f"{' '.join(args)}: {r.returncode} {r.stdout!r} {r.stderr!r}")
        os.unlink(os.path.join(shared, "film.avi.mox"))
        for args, status, out in ((("make", "film.avi"), 0, "film.avi: SUCCESS!\n"),
                                  (("recover", "film.avi.mox"), 0, "film.avi.mox: SUCCESS!\n")):
            r = run(*args)
            if r.returncode != status or r.stdout != out:
                raise AssertionError(f"{' '.join(args)}: {r.returncode} {r.stdout!r} {r.stderr!r}")
        if read(film) != plain:
            raise AssertionError("the victim's file changed")
        # The victim's own interrupted make, its file since copied to another inode: the repair
        # looks through the folder for the number its journal names, past the mounts.
        r = subprocess.run(killed_at("pwrite64", 40) + [victims_cli, "make", "film.avi"],
                           cwd=shared, capture_output=True, text=True, preexec_fn=as_victim, timeout=60)
        half = os.path.join(shared, "film.avi.mox")
        if r.returncode == 0 or not os.path.exists(half):
            raise AssertionError(f"the make was not interrupted: {r.returncode} {r.stderr}")
        shutil.copy2(half, half + ".copy")
        os.chown(half + ".copy", VICTIM, VICTIM)
        os.rename(half + ".copy", half)
        r = run("repair", "film.avi.mox")
        if r.stdout != "film.avi.mox: REPAIRED\n" or read(film) != plain:
            raise AssertionError(f"repair beside the mounts: {r.stdout!r} {r.stderr!r}")
        say("fuse        a forged journal and a file system that never answers at journal names: "
            f"{len(steps) + 3} commands as they would be without them, none hung, none lost")
    finally:
        for p in helpers:
            p.kill()
            p.wait()
        for point in mounts:
            subprocess.run(["umount", "-l", point], capture_output=True)
        shared_folder.close()
        tools_folder.close()
        if "served" in locals() and os.path.exists(served):
            os.unlink(served)


if __name__ == "__main__":
    common.main(__doc__, {"writers": lambda args: group_writers(args.seed, args.trials),
                          "fuse": lambda args: group_fuse(args.seed, args.fuse_helper),
                          "remount": lambda args: group_remount(args.seed)},
                seed=20270103,
                options=[("--fuse-helper", dict(default="", help="path of the FUSE test helper (fuse_file)")),
                         ("--trials", dict(type=int, default=12, help="trials per kind of writer"))],
                xxhash_groups={"fuse"})
