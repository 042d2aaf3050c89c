# SPDX-License-Identifier: MIT
"""What the whole-program test scripts share: how each is run (its groups, its
command line, a FAILED line and exit status 1 where a check fails, a SKIPPED line
and 77 where the machine cannot run a group), the program under test and strace
around it, their temporary folders, and the MOX format and the crash journal,
written independently of the program.
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

try:
    import xxhash
except ImportError:
    xxhash = None

SKIP = 77
BLOCK = 10_240_000
MIN_SOURCE = 2 * BLOCK
CLI = None  # moxshift-cli, as main() was told


def cli():
    return CLI


def say(text):
    print(text, flush=True)


def skip(reason):
    say(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def fail_if_any(failures, what):
    """Says each failure on a line of its own, then raises with their number and `what` where there
    is one."""
    for f in failures:
        say(f"  {f}")
    if failures:
        raise AssertionError(f"{len(failures)} {what}")


# ---- the command line ------------------------------------------------------------------------

def main(doc, groups, seed, options=(), xxhash_groups=()):
    """Runs the group that the command line names. `groups` maps each group's name to a function of
    the parsed arguments; `options` are the script's own, as (flag, argparse's keywords); the groups
    in `xxhash_groups` need xxhash (need_xxhash)."""
    global CLI
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("group", choices=list(groups))
    parser.add_argument("--cli", required=True, help="path of moxshift-cli")
    parser.add_argument("--seed", type=int, default=seed)
    for flag, settings in options:
        parser.add_argument(flag, **settings)
    args = parser.parse_args()
    if args.group in xxhash_groups:
        need_xxhash()
    CLI = os.path.abspath(args.cli)
    try:
        groups[args.group](args)
    except AssertionError as e:
        say(f"FAILED: {e}")
        sys.exit(1)


def need_xxhash():
    """Runs the script again under Debian's python3 where this interpreter lacks xxhash (Debian's
    python3-xxhash serves that one; another may come first on PATH), or skips."""
    if xxhash is not None:
        return
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", os.path.abspath(sys.argv[0])] + sys.argv[1:])
    skip("python3-xxhash is not installed")


# ---- running programs ------------------------------------------------------------------------

def run(argv, cwd, preexec=None):
    return subprocess.run(argv, cwd=cwd, capture_output=True, text=True, errors="replace", preexec_fn=preexec)


def strace(trace="/dev/null", syscall=None, inject=None):
    """The start of a command line that runs a program under strace, children and all, writing the
    trace to `trace`: of every call, or of `syscall`'s only; with `inject` ("error=EIO:when=3"), that
    fault at `syscall`."""
    argv = ["strace", "-f", "-qq", "-o", trace]
    if syscall:
        argv += ["-e", f"trace={syscall}"]
    if inject:
        argv += ["-e", f"inject={syscall}:{inject}"]
    return argv + ["--"]


def killed_at(syscall, nth):
    """The start of a command line that kills the program at its nth call of `syscall`."""
    return strace(syscall=syscall, inject=f"signal=SIGKILL:when={nth}")


def need_strace():
    if not shutil.which("strace"):
        skip("strace is not installed")
    r = subprocess.run(strace() + ["true"], capture_output=True)
    if r.returncode != 0:
        skip(f"strace cannot trace here: {r.stderr.decode(errors='replace').strip()}")


def traced(command, cwd, syscall=None):
    """Runs `command` under strace (of `syscall`'s calls only, where one is named): its result, and
    the lines of its trace, each "PID NAME(...".
    """
    fd, trace = tempfile.mkstemp(prefix="moxtrace-")
    os.close(fd)
    try:
        r = subprocess.run(strace(trace, syscall) + command, cwd=cwd, capture_output=True)
        with open(trace, errors="replace") as f:
            return r, f.readlines()
    finally:
        os.unlink(trace)


# ---- files and folders -----------------------------------------------------------------------

def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_new(path, data, mode=0o644):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


class Scratch:
    """A temporary folder, removed again by close(): on a tmpfs of its own where `in_memory` and the
    process may mount one, with `mode` where one is given."""

    def __init__(self, prefix="moxfaults-", in_memory=True, mode=None):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.mounted = False
        if in_memory and os.geteuid() == 0:
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512m", "moxfaults", self.path],
                               capture_output=True)
            self.mounted = r.returncode == 0
        if mode is not None:
            os.chmod(self.path, mode)

    def close(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.path])
        shutil.rmtree(self.path, ignore_errors=True)


# ---- the MOX format ------------------------------------------------------------------------

_PATTERN = int.from_bytes(bytes(range(256)) * (BLOCK // 256), "little")


def scramble(head, tail):
    """The two plain blocks scrambled: the head XOR the row pattern, then the tail
    XOR the scrambled head."""
    h = int.from_bytes(head, "little") ^ _PATTERN
    t = int.from_bytes(tail, "little") ^ h
    return h.to_bytes(BLOCK, "little"), t.to_bytes(BLOCK, "little")


def unscramble(head, tail):
    """The inverse of scramble: the tail first, while the head is still scrambled."""
    h = int.from_bytes(head, "little")
    t = int.from_bytes(tail, "little") ^ h
    return (h ^ _PATTERN).to_bytes(BLOCK, "little"), t.to_bytes(BLOCK, "little")


def mox_trailer(crc):
    return bytes(8) + b"\x01" + bytes(7) + b"%08X" % crc + b"L3000009"


def mox_of(plain):
    head, tail = plain[:BLOCK], plain[-BLOCK:]
    c1 = zlib.crc32(head)
    crc = zlib.crc32(tail, c1 ^ 0xFFFFFFFF)
    h, t = scramble(head, tail)
    return (h + plain[BLOCK:-BLOCK] + t + mox_trailer(crc), crc)


# ---- the crash journal ---------------------------------------------------------------------

JOURNAL = ".moxshift-journal-"
MAGIC = b"MOXJRNL\x1a"
PAGE = 4096
PAGES = BLOCK // PAGE


def is_journal(name):
    return name.startswith(JOURNAL)


def journals_in(directory):
    return [n for n in os.listdir(directory) if is_journal(n)]


def xxh3(data):
    return xxhash.xxh3_64_intdigest(data)


def volume_of(path):
    """What a journal names as the file's device: its file system's id, which stays
    when the disk is attached again, or its device number where it has none."""
    fsid = os.statvfs(path).f_fsid
    return fsid if fsid else os.stat(path).st_dev


def journal_name(version, plain_name, uid=0, nonce=0):
    h = xxh3(plain_name.encode())
    if version == 1:
        return f"{JOURNAL}{h:016x}"
    return f"{JOURNAL}{uid}-{h:016x}-{nonce:016x}"


def journal_bytes(version, op, length, inode, dev, nonce, uid, trailer, from_name, to_name, head, tail):
    names = from_name.encode() + to_name.encode()
    fixed = 104 if version == 2 else 88
    size = fixed + len(names) + 2 * PAGES * 8 + 4
    out = MAGIC + struct.pack("<7I", version, size, op, PAGE, PAGES, len(from_name.encode()), len(to_name.encode()))
    if version == 2:
        out += struct.pack("<I4Q", uid, length, inode, dev, nonce)
    else:
        out += struct.pack("<I2Q", 0, length, inode)
    out += trailer + names + struct.pack(f"<{PAGES}Q", *head) + struct.pack(f"<{PAGES}Q", *tail)
    return out + struct.pack("<I", zlib.crc32(out))


def read_journal(data):
    """The fields of a journal's bytes that a copy needs: (version, nonce, uid)."""
    version = struct.unpack_from("<I", data, 8)[0]
    if version == 2:
        uid = struct.unpack_from("<I", data, 36)[0]
        nonce = struct.unpack_from("<Q", data, 64)[0]
        return version, nonce, uid
    return version, 0, 0


def page_digests(head, tail):
    mh, mt = memoryview(head), memoryview(tail)
    return ([xxh3(mh[i:i + PAGE]) for i in range(0, BLOCK, PAGE)],
            [xxh3(mt[i:i + PAGE]) for i in range(0, BLOCK, PAGE)])


def digests_of(data, length, mode, op):
    """The page digests of the two blocks of a file of payload `length`: of the pages as they are
    ("asis"), or as undoing `op` would make them ("flipped": a journal that, obeyed, rewrites them)."""
    head, tail = data[:BLOCK], data[length - BLOCK:length]
    if mode == "flipped":
        head, tail = unscramble(head, tail) if op == 1 else scramble(head, tail)
    return page_digests(head, tail)
