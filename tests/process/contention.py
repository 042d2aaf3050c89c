#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Other processes and other users at the same files, against moxshift-cli.

  concurrent  two commands on one file at once, by either of its names: every
              ordered pair of make, make -k, recover, recover -k, check and
              repair, the second started after a random (seeded) delay while the
              first runs, and once more with the first held still halfway
              through its work (strace -e inject=...:signal=SIGSTOP)
  planted     another user's journals and junk at every name a journal of the
              file could have, in a sticky directory; the owner's commands do
              what they would do without them (root: adds two throwaway users)
  stale       a journal put back after its conversion was repaired and made
              again: check changes nothing and says how to finish

Every round asserts that nothing was lost and that no command reported success
over a state that does not match it. Exits 77 (skipped) with a message where the
machine cannot run a group.
"""
import itertools
import json
import os
import pwd
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written beside the scripts
import common  # noqa: E402
from common import (BLOCK, MIN_SOURCE, PAGE, Scratch, cli, digest, digests_of, fail_if_any,  # noqa: E402
                    is_journal, journal_bytes, journal_name, journals_in, killed_at, mox_of, mox_trailer,
                    need_strace, page_digests, read, read_journal, run, say, scramble, skip, strace, traced,
                    volume_of, write_new)

PLAIN, MOX = "film.avi", "film.avi.mox"
BUSY = "The file is being converted by another process."


def clear(directory):
    for n in os.listdir(directory):
        p = os.path.join(directory, n)
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        else:
            os.unlink(p)


def snapshot(directory):
    """Every name in `directory` with what it is: type, owner, mode, inode, and its bytes' digest,
    its link target or nothing."""
    out = {}
    for n in sorted(os.listdir(directory)):
        p = os.path.join(directory, n)
        st = os.lstat(p)
        if stat.S_ISREG(st.st_mode):
            what = digest(p)
        elif stat.S_ISLNK(st.st_mode):
            what = os.readlink(p)
        elif stat.S_ISDIR(st.st_mode):
            what = tuple(sorted(os.listdir(p)))
        else:
            what = None
        out[n] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid, st.st_ino, st.st_size, what)
    return out


def describe_changes(before, after):
    lines = []
    for n in sorted(set(before) | set(after)):
        if n not in after:
            lines.append(f"{n!r} is gone")
        elif n not in before:
            lines.append(f"{n!r} appeared")
        elif before[n] != after[n]:
            lines.append(f"{n!r} changed")
    return "; ".join(lines)


# ---- one command's printed result ----------------------------------------------------------

SUCCESS_TOKENS = {"SUCCESS!", "OK", "REPAIRED", "NOTHING TO REPAIR"}


def label(cmd):
    op, keep = cmd
    return op + (" -k" if keep else "")


def argv(cmd, name):
    op, keep = cmd
    return [cli(), op] + (["-k"] if keep else []) + [name]


class Result:
    """What one command printed, checked for form: one line on stdout in the form its command
    prints, an exit status that agrees with it, and the busy notice exactly as it should read."""

    def __init__(self, cmd, name, returncode, stdout, stderr, crc):
        self.cmd, self.name = cmd, name
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr
        self.busy = f"moxshift-cli: {name}: {BUSY}" in stderr.splitlines()
        self.token = None
        self.problem = None
        where = f"{label(cmd)} {name}"
        m = re.fullmatch(re.escape(name) + r": (.*)\n", stdout)
        op = cmd[0]
        allowed = {"make": {"SUCCESS!", "FAILED!"}, "recover": {"SUCCESS!", "FAILED!"},
                   "check": {"OK", "CRC ERROR!"}, "repair": {"REPAIRED", "NOTHING TO REPAIR", "FAILED!"}}[op]
        if returncode not in (0, 1) or not m:
            self.problem = f"{where}: exit {returncode}, stdout {stdout!r}, stderr {stderr!r}"
            return
        token = m.group(1)
        if op == "check" and token.endswith(" OK"):
            if token != f"0x{crc:08X} OK":
                self.problem = f"{where}: printed {token!r}, but the file's checksum is 0x{crc:08X}"
                return
            token = "OK"
        if token not in allowed or (returncode == 0) != (token in SUCCESS_TOKENS):
            self.problem = f"{where}: exit {returncode} with {stdout!r}"
            return
        if "another process" in stderr and not self.busy:
            self.problem = f"{where}: the busy notice reads otherwise: {stderr!r}"
            return
        if self.busy and returncode != 1:
            self.problem = f"{where}: told busy, yet exit {returncode} with {stdout!r}"
            return
        self.token = token

    def __repr__(self):
        return f"{label(self.cmd)} {self.name} -> {self.token}{' (busy)' if self.busy else ''}"


def finish(p, cmd, name, crc):
    out, err = p.communicate(timeout=300)
    return Result(cmd, name, p.returncode, out, err, crc)


# ---- what the commands may legitimately do ----------------------------------------------------

# A state of the file: (interrupted, names). `interrupted` is None, or "make" / "recover" for a
# conversion killed halfway whose journal lies beside it; `names` are the names present, PLAIN
# holding the plain bytes and MOX the MOX file made from them.


def where_interrupted(kind):
    return MOX if kind == "make" else PLAIN


def model(state, cmd, name):
    """The legitimate results of `cmd name` run alone on `state`: a list of (printed tokens it may
    print, state after)."""
    interrupted, names = state
    op, keep = cmd
    if interrupted:
        repaired = (None, frozenset([PLAIN if interrupted == "make" else MOX]))
        if op == "check":  # check never writes: it refuses and leaves the repair to repair
            return [({"CRC ERROR!"}, state)]
        if op == "repair":
            alts = [({"REPAIRED"}, repaired)]
            if name != where_interrupted(interrupted):  # repair promises only the file's current name
                alts.append(({"NOTHING TO REPAIR", "FAILED!"}, state))
            return alts
        # make and recover put the file back first; one that fails may have failed before that
        return model(repaired, cmd, name) + [({"FAILED!"}, state)]
    if op == "repair":
        return [({"NOTHING TO REPAIR"} if name in names else {"NOTHING TO REPAIR", "FAILED!"}, state)]
    if op == "check":
        return [({"OK"} if name == MOX and MOX in names else {"CRC ERROR!"}, state)]
    src, dst = (PLAIN, MOX) if op == "make" else (MOX, PLAIN)
    if name != src or src not in names or dst in names:
        return [({"FAILED!"}, state)]
    after = names | {dst} if keep else (names - {src}) | {dst}
    return [({"SUCCESS!"}, (None, frozenset(after)))]


def explained(initial, results, repairs, final_names):
    """True when some order of the commands that were not told busy, each run alone, prints what
    they printed and, with the final repairs, leaves `final_names`."""
    for order in itertools.permutations([r for r in results if not r.busy]):
        states = [initial]
        for r in list(order) + repairs:
            states = [after for s in states for tokens, after in model(s, r.cmd, r.name) if r.token in tokens]
        if any(s == (None, final_names) for s in states):
            return True
    return False


# ---- fixtures -------------------------------------------------------------------------------


class Files:
    """The plain file and its MOX file, and the states one round may start from."""

    def __init__(self, workdir, plain):
        self.dir = workdir
        self.plain = plain
        self.mox, self.crc = mox_of(plain)
        self.kill_at = {}

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, names):
        clear(self.dir)
        for n in names:
            with open(self.path(n), "wb") as f:
                f.write(self.plain if n == PLAIN else self.mox)

    def interrupt(self, kind, nth):
        """A make or recover in place killed at its nth pwrite64: the file halfway, its journal beside it."""
        self.put([PLAIN if kind == "make" else MOX])
        src = PLAIN if kind == "make" else MOX
        r = subprocess.run(killed_at("pwrite64", nth) + [cli(), kind, src], cwd=self.dir, capture_output=True)
        names = os.listdir(self.dir)
        if r.returncode != -signal.SIGKILL or not any(map(is_journal, names)) \
                or where_interrupted(kind) not in names:
            raise AssertionError(f"{kind} killed at pwrite64 #{nth} did not leave an interrupted conversion: "
                                 f"exit {r.returncode}, {sorted(names)}")

    def pwrites(self, kind):
        """How many pwrite64 calls a whole make or recover in place makes."""
        if kind not in self.kill_at:
            self.put([PLAIN if kind == "make" else MOX])
            self.kill_at[kind] = count_calls(argv((kind, False), PLAIN if kind == "make" else MOX), self.dir,
                                             "pwrite64")
        return self.kill_at[kind]

    def names_now(self):
        """The names present, which must be PLAIN and MOX only, each exactly what it should hold."""
        names = sorted(os.listdir(self.dir))
        for n in names:
            if n not in (PLAIN, MOX):
                raise AssertionError(f"left in the directory: {names}")
            if read(self.path(n)) != (self.plain if n == PLAIN else self.mox):
                what = "plain file" if n == PLAIN else "MOX file"
                raise AssertionError(f"{n} is not the exact {what} it should be (directory: {names})")
        if not names:
            raise AssertionError("the file is gone")
        return frozenset(names)


def count_calls(command, cwd, syscall):
    r, lines = traced(command, cwd, syscall)
    if r.returncode != 0:
        raise AssertionError(f"clean run of {command[1:]} failed: {r.stdout!r} {r.stderr!r}")
    # strace counts the calls of `when=` in each thread on its own, and the engine
    # converts the two halves of the blocks on two threads: the most that one thread
    # makes is the count that a kill or a stop can be placed within.
    per_thread = {}
    for line in lines:
        m = re.match(rf"^(\d+)\s+{syscall}\(", line)
        if m:
            per_thread[m.group(1)] = per_thread.get(m.group(1), 0) + 1
    return max(per_thread.values(), default=0)


class Held:
    """A command under strace, stopped with SIGSTOP at its nth call of `syscall` until resumed."""

    def __init__(self, command, cwd, syscall, nth):
        fd, self.trace = tempfile.mkstemp(prefix="moxcontention-held-")
        os.close(fd)
        self.proc = subprocess.Popen(strace(self.trace, syscall, f"signal=SIGSTOP:when={nth}") + command,
                                     cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.pid = None
        while self.pid is None:
            with open(self.trace) as f:
                m = re.search(r"^(\d+)\s+--- stopped by SIGSTOP ---", f.read(), re.M)
            if m:
                self.pid = int(m.group(1))
            elif self.proc.poll() is not None:
                os.unlink(self.trace)
                raise AssertionError(f"{command[1:]} ended before its {syscall} #{nth}: {self.proc.returncode}")
            else:
                time.sleep(0.002)

    def resume(self):
        # strace counts `when=` in each thread on its own: the other thread of the
        # conversion may meet its own nth call after this one and stop the command
        # again. Each such stop is resumed too, until the command ends.
        deadline = time.monotonic() + 300
        while True:
            os.kill(self.pid, signal.SIGCONT)
            try:
                return self.proc.communicate(timeout=0.5)
            except subprocess.TimeoutExpired:
                if time.monotonic() > deadline:
                    raise

    def kill(self):
        """Ends it if it still runs, and removes the trace."""
        if self.proc.poll() is None:
            self.proc.kill()
            if self.pid:
                try:
                    os.kill(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.proc.communicate()
        if os.path.exists(self.trace):
            os.unlink(self.trace)


# ---- two commands at once ----------------------------------------------------------------

COMMANDS = [("make", False), ("make", True), ("recover", False), ("recover", True), ("check", False),
            ("repair", False)]
IN_PLACE = {("make", False), ("recover", False), ("repair", False)}


class Pair:
    def __init__(self, first, second):
        self.first, self.second = first, second
        self.rounds = self.overlapping = self.busy = self.failed = 0
        self.held = []
        self.problem = None

    def title(self):
        return f"{label(self.first)}, then {label(self.second)}"

    def fail(self, text):
        self.failed += 1
        if self.problem is None:
            self.problem = text


def start_state(files, first, rng, round_no):
    """Sets up the state the first command expects; returns it and the first command's name."""
    op = first[0]
    if op == "make":
        files.put([PLAIN])
        return (None, frozenset([PLAIN])), PLAIN
    if op in ("recover", "check"):
        files.put([MOX])
        return (None, frozenset([MOX])), MOX
    kind = ("make", "recover")[round_no % 2]
    n = files.pwrites(kind)
    files.interrupt(kind, rng.randint(max(3, n // 5), max(3, n * 4 // 5)))
    return (kind, frozenset()), rng.choice([PLAIN, MOX])


def judge(files, initial, results):
    """Raises when the two results and what they left cannot be the work of the two commands run
    one after the other (a busy one not at all), with a final repair of whatever name exists."""
    for r in results:
        if r.problem:
            raise AssertionError(r.problem)
    repairs = []
    for n in (PLAIN, MOX):
        if os.path.exists(files.path(n)):
            p = subprocess.Popen(argv(("repair", False), n), cwd=files.dir, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            rep = finish(p, ("repair", False), n, files.crc)
            if rep.problem or rep.busy:
                raise AssertionError(f"final repair: {rep.problem or 'told busy with nothing running'}")
            repairs.append(rep)
    names = files.names_now()
    if not explained(initial, results, repairs, names):
        raise AssertionError(f"no order of the two explains it: {results}, final {repairs}, left {sorted(names)}")


def run_round(files, pair, rng, round_no, durations):
    initial, name1 = start_state(files, pair.first, rng, round_no)
    name2 = rng.choice([PLAIN, MOX])
    delay = rng.uniform(0, 0.5 * durations[pair.first])
    p1 = subprocess.Popen(argv(pair.first, name1), cwd=files.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    time.sleep(delay)
    overlapping = p1.poll() is None
    p2 = subprocess.Popen(argv(pair.second, name2), cwd=files.dir, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    results = [finish(p1, pair.first, name1, files.crc), finish(p2, pair.second, name2, files.crc)]
    pair.rounds += 1
    pair.overlapping += overlapping
    pair.busy += any(r.busy for r in results)
    judge(files, initial, results)


HOLD_AT = {("check", False): "pread64"}  # readers are held in their reads, the others in their writes


def held_round(files, pair, rng, hold_counts, name2):
    """The first command held still halfway through its work while the second runs from start to end
    on `name2`. A second command naming the file that an in-place conversion holds must be told it is
    busy and change nothing; so must a recover in place of the file a check is reading."""
    syscall = HOLD_AT.get(pair.first, "pwrite64")
    if pair.first[0] == "repair":
        kind = "make"
        setup = lambda: files.interrupt(kind, max(3, files.pwrites(kind) // 2))  # noqa: E731
        initial, name1 = (kind, frozenset()), MOX
    else:
        initial, name1 = start_state(files, pair.first, rng, 0)
        names = sorted(initial[1])
        setup = lambda: files.put(names)  # noqa: E731
    key = pair.first
    if key not in hold_counts:
        setup()
        hold_counts[key] = count_calls(argv(pair.first, name1), files.dir, syscall)
    setup()
    held = Held(argv(pair.first, name1), files.dir, syscall, max(1, hold_counts[key] // 2))
    try:
        before = snapshot(files.dir)
        present = [n for n in (PLAIN, MOX) if n in before]
        p2 = subprocess.Popen(argv(pair.second, name2), cwd=files.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        second = finish(p2, pair.second, name2, files.crc)
        during = snapshot(files.dir)
        out, err = held.resume()
    finally:
        held.kill()
    first = Result(pair.first, name1, held.proc.returncode, out, err, files.crc)
    must_be_busy = present == [name2] and (
        (pair.first in IN_PLACE and not (pair.second[0] == "make" and name2.endswith(".mox")))
        or (pair.first == ("check", False) and pair.second == ("recover", False)))
    pair.busy += second.busy or first.busy
    if must_be_busy and not second.busy:
        raise AssertionError(f"{label(pair.second)} {name2} while {label(pair.first)} {name1} was held halfway: "
                             f"not told busy: {second.stdout!r} {second.stderr!r}")
    if (must_be_busy or second.busy) and during != before:
        raise AssertionError(f"{label(pair.second)} {name2} changed the directory while {label(pair.first)} "
                             f"{name1} was held halfway: {describe_changes(before, during)}")
    judge(files, initial, [first, second])
    pair.held.append(f"{name2} {'busy' if second.busy else second.token}")


def group_concurrent(seed, rounds):
    need_strace()
    scratch = Scratch()
    rng = random.Random(seed)
    files = Files(scratch.path, rng.randbytes(MIN_SOURCE + 40_961))
    pairs = [Pair(a, b) for a in COMMANDS for b in COMMANDS]
    try:
        # How long each first command takes alone bounds the delay before the second starts.
        durations = {}
        for cmd in COMMANDS:
            _, name = start_state(files, cmd, rng, 0)
            t0 = time.monotonic()
            subprocess.run(argv(cmd, name), cwd=files.dir, capture_output=True)
            durations[cmd] = time.monotonic() - t0
        hold_counts = {}
        for pair in pairs:
            for i in range(rounds):
                try:
                    run_round(files, pair, rng, i, durations)
                except AssertionError as e:
                    pair.fail(f"round {i + 1}: {e}")
            for name2 in (PLAIN, MOX):
                try:
                    held_round(files, pair, rng, hold_counts, name2)
                except AssertionError as e:
                    pair.fail(f"held halfway, second on {name2}: {e}")
                    pair.held.append(f"{name2} FAILED")
            say(f"concurrent {pair.title():27} {pair.rounds} rounds ({pair.overlapping} overlapping) and 2 held, "
                f"{pair.busy} told busy; second while the first was held: {', '.join(pair.held)}"
                + (f"; {pair.failed} FAILED" if pair.failed else ""))
    finally:
        scratch.close()
    total = sum(p.rounds + 2 for p in pairs)
    fail_if_any([f"{p.title()}: {p.problem}" for p in pairs if p.problem], f"of {len(pairs)} pairs went wrong")
    say(f"concurrent rounds: {total}, {sum(p.busy for p in pairs)} told busy, nothing lost")


# ---- planting, run as another user ----------------------------------------------------------------


def plant_main():
    """Run as another user: creates what stdin describes in a directory, reading the files it names as
    that user can. Names already taken are left alone."""
    plan = json.load(sys.stdin)
    os.chdir(plan["dir"])
    cache = {}
    made = 0
    for item in plan["items"]:
        name, kind = item["name"], item["kind"]
        if os.path.lexists(name):
            continue
        if kind == "copy":
            shutil.copyfile(item["from"], name)
            os.chmod(name, 0o644)
        elif kind == "fifo":
            os.mkfifo(name, 0o644)
        elif kind == "dir":
            os.mkdir(name, 0o755)
        elif kind == "empty":
            write_new(name, b"")
        elif kind == "symlink":
            os.symlink(item["target"], name)
        else:
            target = item["target"]
            st = os.stat(item.get("inode_of", target))
            if target not in cache:
                cache[target] = read(target)
            data = cache[target]
            key = (target, item["length"], item["digests"], item["op"])
            if key not in cache:
                cache[key] = digests_of(data, item["length"], item["digests"], item["op"])
            head, tail = cache[key]
            trailer = item.get("trailer")
            trailer = data[-32:] if trailer == "current" else bytes.fromhex(trailer) if trailer else bytes(32)
            write_new(name, journal_bytes(item["version"], item["op"], item["length"], st.st_ino,
                                          volume_of(item.get("inode_of", target)),
                                          item["nonce"], item["uid"], trailer, item["from"], item["to"], head, tail),
                      item.get("mode", 0o644))
        made += 1
    print(made)


# ---- another user's plants in a sticky directory --------------------------------------------------

USERS = ("moxtest-a", "moxtest-b")


class Users:
    """Two throwaway system users, removed again by close()."""

    def __init__(self):
        self.ids = {}
        for n in USERS:
            self._remove(n)  # left over from a run that could not clean up
        for n in USERS:
            r = subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", n],
                               capture_output=True, text=True)
            if r.returncode != 0:
                self.close()
                skip(f"useradd {n} failed: {r.stderr.strip()}")
            pw = pwd.getpwnam(n)
            self.ids[n] = (pw.pw_uid, pw.pw_gid)

    @staticmethod
    def _remove(n):
        try:
            pwd.getpwnam(n)
        except KeyError:
            return
        subprocess.run(["userdel", n], capture_output=True)

    def close(self):
        for n in USERS:
            self._remove(n)


def as_user(ids, command):
    if ids is None:
        return command
    uid, gid = ids
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--"] + command


HARMFUL = ("rename", "flip", "cut", "grow")
JUNK = ("fifo", "dir", "empty", "symlink")


class Sticky:
    """A sticky directory shared by A, whose file it is, and B, who plants things beside it."""

    def __init__(self, scratch, who, a_ids, b_ids, tools, python, seed):
        self.dir = os.path.join(scratch, f"shared-{who}")
        os.mkdir(self.dir)
        os.chmod(self.dir, 0o1777)
        self.a_ids, self.b_ids = a_ids, b_ids
        self.a_uid = 0 if a_ids is None else a_ids[0]
        self.b_uid = b_ids[0]
        self.tools, self.python = tools, python
        self.version = None  # of the journals the program writes: engine_journal_version
        rng = random.Random(seed)
        self.plain = rng.randbytes(MIN_SOURCE + 8_191)
        self.mox, self.crc = mox_of(self.plain)
        b_plain = rng.randbytes(MIN_SOURCE + 12_289)
        b_mox, self.b_crc = mox_of(b_plain)
        self.b_template = os.path.join(scratch, "b.mox")
        with open(self.b_template, "wb") as f:
            f.write(b_mox)
        os.chmod(self.b_template, 0o644)
        self.nonces = [0, 1, 0xFFFF_FFFF_FFFF_FFFF, rng.getrandbits(64), rng.getrandbits(64)]

    def path(self, n):
        return os.path.join(self.dir, n)

    def argv(self, cmd, name):
        return [os.path.join(self.tools, "moxshift-cli")] + argv(cmd, name)[1:]

    def run_as_a(self, command):
        return subprocess.run(as_user(self.a_ids, command), cwd=self.dir, capture_output=True, text=True,
                              errors="replace")

    def plant(self, ids, items):
        r = subprocess.run(as_user(ids, [self.python, os.path.join(self.tools, "contention.py"), "_plant"]),
                           input=json.dumps({"dir": self.dir, "items": items}), capture_output=True, text=True,
                           cwd=self.dir)
        if r.returncode != 0:
            raise AssertionError(f"planting failed: {r.stderr}")
        return int(r.stdout)

    def give_to_a(self, n):
        if self.a_ids:
            os.chown(self.path(n), *self.a_ids)

    def put(self, names):
        for n in names:
            with open(self.path(n), "wb") as f:
                f.write(self.plain if n == PLAIN else self.mox)
            self.give_to_a(n)

    def b_items(self, current, rotation):
        """B's plants: at every name a journal of A's file (or of B's own b.mox) could have, a journal
        naming the file's inode and device that would damage it if obeyed, or junk."""
        a_other = MOX if current == PLAIN else PLAIN
        targets = {p: (current, a_other, len(self.plain)) for p in (PLAIN, "film", MOX)}
        targets.update({p: ("b.mox", "b", None) for p in ("b", "b.mox")})
        names = []
        for p in (PLAIN, "film", MOX, "b", "b.mox"):
            names.append((p, journal_name(1, p), 1, 0, 0))
            for uid in (self.a_uid, self.b_uid):
                for nonce in self.nonces:
                    names.append((p, journal_name(2, p, uid, nonce), 2, uid, nonce))
        kinds = HARMFUL + JUNK
        items = []
        for i, (p, name, version, uid, nonce) in enumerate(names):
            kind = kinds[(i + rotation) % len(kinds)]
            target, other, payload = targets[p]
            if kind in JUNK:
                items.append({"name": name, "kind": kind, "target": target})
                continue
            size = os.path.getsize(self.path(target))
            if payload is None:
                payload = size - 32
            item = {"name": name, "kind": "journal", "version": version, "uid": uid, "nonce": nonce,
                    "target": target, "length": payload, "digests": "asis", "op": 1, "from": target, "to": other}
            if kind == "rename":  # obeyed: the file moves to a name of B's choosing (a MOX file loses its trailer)
                item.update({"from": "taken-by-b", "to": target})
            elif kind == "flip":  # obeyed: every page of both blocks is rewritten
                item.update({"digests": "flipped", "op": 2 if target.endswith(".mox") else 1})
                if item["op"] == 2:
                    item.update({"from": target, "to": other, "trailer": "current"})
            elif kind == "cut":  # obeyed: the file loses its last 32 bytes
                item.update({"length": size - 32})
            else:  # grow: obeyed, a trailer of B's is appended and the file renamed
                item.update({"op": 2, "length": size, "from": other, "to": target,
                             "trailer": mox_trailer(0x0B0B0B0B).hex()})
            items.append(item)
        return items

    def a_misdirected(self, current, rotation):
        """A's own journals that must not be followed: one naming another file's inode, and ones whose
        name does not follow from their contents."""
        if self.version != 2:
            return []
        other = MOX if current == PLAIN else PLAIN
        base = {"kind": "journal", "version": 2, "target": current, "length": len(self.plain),
                "digests": "flipped", "op": 2 if current == MOX else 1, "from": current, "to": other,
                "uid": self.a_uid, "mode": 0o600}
        if base["op"] == 2:
            base["trailer"] = "current"
        n1, n2 = 0x1111_0000 + rotation, 0x2222_0000 + rotation
        plain = PLAIN
        return [
            dict(base, name=journal_name(2, plain, self.a_uid, n1), nonce=n1, inode_of="b.mox"),
            dict(base, name=journal_name(2, "film", self.a_uid, n1), nonce=n1),
            dict(base, name=journal_name(2, "b", self.a_uid, n1), nonce=n1),
            dict(base, name=journal_name(2, plain, self.a_uid, n2), nonce=n2 + 1),
            dict(base, name=journal_name(2, plain, self.b_uid, n2), nonce=n2),
            dict(base, name=journal_name(2, plain, self.a_uid, n2 + 2), nonce=n2 + 2, uid=self.b_uid),
        ]

    def crafted_interruption(self):
        """An in-place make interrupted halfway, written here: the file renamed, room for the trailer,
        the first half of both blocks scrambled, and A's journal of it under its proper name."""
        half = BLOCK // 2 // PAGE * PAGE
        h, t = scramble(self.plain[:BLOCK], self.plain[-BLOCK:])
        data = bytearray(self.plain + bytes(32))
        data[:half] = h[:half]
        tail_at = len(self.plain) - BLOCK
        data[tail_at:tail_at + half] = t[:half]
        with open(self.path(MOX), "wb") as f:
            f.write(data)
        self.give_to_a(MOX)
        st = os.stat(self.path(MOX))
        nonce = 0x5EED_0000_0000_0001
        head, tail = page_digests(self.plain[:BLOCK], self.plain[-BLOCK:])
        name = journal_name(self.version, PLAIN, self.a_uid, nonce)
        write_new(self.path(name), journal_bytes(self.version, 1, len(self.plain), st.st_ino,
                                                 volume_of(self.path(MOX)), nonce,
                                                 self.a_uid, bytes(32), PLAIN, MOX, head, tail), 0o600)
        if self.a_ids:
            os.chown(self.path(name), *self.a_ids)
        return [name]

    def killed_make(self):
        """A's make in place, killed halfway: A's own interrupted conversion."""
        self.put([PLAIN])
        r = subprocess.run(killed_at("pwrite64", 60) + as_user(self.a_ids, self.argv(("make", False), PLAIN)),
                           cwd=self.dir, capture_output=True, text=True)
        own = journals_in(self.dir)
        if r.returncode != -signal.SIGKILL or len(own) != 1 or not os.path.exists(self.path(MOX)):
            raise AssertionError(f"A's make killed halfway left {sorted(os.listdir(self.dir))} "
                                 f"(exit {r.returncode}, {r.stderr!r})")
        return own


# (command, name, how A's file starts, what A's file must end as, what the command prints)
PLANTED_CASES = [
    (("make", False), PLAIN, "plain", [MOX], "SUCCESS!"),
    (("make", True), PLAIN, "plain", [PLAIN, MOX], "SUCCESS!"),
    (("check", False), MOX, "mox", [MOX], "OK"),
    (("recover", False), MOX, "mox", [PLAIN], "SUCCESS!"),
    (("recover", True), MOX, "mox", [PLAIN, MOX], "SUCCESS!"),
    (("repair", False), PLAIN, "plain", [PLAIN], "NOTHING TO REPAIR"),
    (("repair", False), MOX, "mox", [MOX], "NOTHING TO REPAIR"),
    # B's own b.mox, among B's plants: checked as it is, or, where one of them is a well-formed journal
    # of B's naming b.mox, refused as a file its owner left half converted; either way nothing changes.
    (("check", False), "b.mox", "plain", [PLAIN], ("OK", "CRC ERROR!")),
    (("repair", False), MOX, "killed", [PLAIN], "REPAIRED"),
    (("make", False), PLAIN, "killed", [MOX], "SUCCESS!"),
    (("repair", False), MOX, "crafted", [PLAIN], "REPAIRED"),
]


def planted_run(sticky, case, rotation, counts):
    """One command of A's among B's plants, and A's own misdirected journals; `counts` gets the
    number of things planted."""
    cmd, name, start, end, expected = case
    clear(sticky.dir)
    own = []
    if start == "plain":
        sticky.put([PLAIN])
    elif start == "mox":
        sticky.put([MOX])
    elif start == "killed":
        own = sticky.killed_make()
    else:
        own = sticky.crafted_interruption()
    current = PLAIN if start == "plain" else MOX
    planted = sticky.plant(sticky.b_ids, [{"name": "b.mox", "kind": "copy", "from": sticky.b_template}])
    planted += sticky.plant(sticky.b_ids, sticky.b_items(current, rotation))
    planted += sticky.plant(sticky.a_ids, sticky.a_misdirected(current, rotation))
    counts.append(planted)
    before = snapshot(sticky.dir)
    others = {n: v for n, v in before.items() if n not in (PLAIN, MOX) and n not in own}
    r = sticky.run_as_a(sticky.argv(cmd, name))
    crc = sticky.b_crc if name == "b.mox" else sticky.crc
    res = Result(cmd, name, r.returncode, r.stdout, r.stderr, crc)
    if res.problem:
        raise AssertionError(res.problem)
    after = snapshot(sticky.dir)
    changed = describe_changes(others, {n: v for n, v in after.items() if n in others})
    if changed:
        raise AssertionError(f"a file that was not A's changed: {changed} (A's command printed {r.stdout!r})")
    extra = sorted(set(after) - set(others) - set(end))
    if extra or any(n not in after for n in end):
        raise AssertionError(f"A's files should be {end}, but besides the plants there are "
                             f"{sorted(set(after) - set(others))} (printed {r.stdout!r}, {r.stderr!r})")
    for n in end:
        data = read(sticky.path(n))
        if data != (sticky.plain if n == PLAIN else sticky.mox):
            raise AssertionError(f"{n} is not what it should be (printed {r.stdout!r}, {r.stderr!r})")
        if after[n][2] != sticky.a_uid:
            raise AssertionError(f"{n} belongs to uid {after[n][2]}, not A's {sticky.a_uid}")
    if res.token not in (expected if isinstance(expected, tuple) else (expected,)):
        raise AssertionError(f"printed {r.stdout!r} where {expected} was due: {r.stderr!r}")
    if res.token == "CRC ERROR!" and "it must be repaired first by the file's owner; nothing was changed" not in r.stderr:
        raise AssertionError(f"A's check of B's file did not name the owner's interrupted conversion: {r.stderr!r}")


def engine_journal_version(sticky):
    """The version of the journal that the program writes, after checking that a journal it really
    wrote is, byte for byte, the one this model writes for the same conversion."""
    clear(sticky.dir)
    sticky.put([PLAIN])
    own = sticky.killed_make()[0]
    data = read(sticky.path(own))
    version, nonce, uid = read_journal(data)
    if version not in (1, 2):
        raise AssertionError(f"the journal {own} has version {version}")
    st = os.stat(sticky.path(MOX))
    head, tail = page_digests(sticky.plain[:BLOCK], sticky.plain[-BLOCK:])
    model = journal_bytes(version, 1, len(sticky.plain), st.st_ino, volume_of(sticky.path(MOX)),
                          nonce, uid, bytes(32), PLAIN, MOX,
                          head, tail)
    if data != model:
        raise AssertionError(f"the program's journal {own} differs from this model's ({len(data)} and "
                             f"{len(model)} bytes)")
    if own != journal_name(version, PLAIN, uid, nonce) or (version == 2 and uid != sticky.a_uid):
        raise AssertionError(f"the program's journal is named {own!r}, not {journal_name(version, PLAIN, uid, nonce)!r}")
    st = os.stat(sticky.path(own))
    if st.st_uid != sticky.a_uid or stat.S_IMODE(st.st_mode) & 0o077:
        raise AssertionError(f"the program's journal belongs to uid {st.st_uid} with mode {st.st_mode:o}")
    r = sticky.run_as_a(sticky.argv(("repair", False), MOX))
    if r.stdout != f"{MOX}: REPAIRED\n" or read(sticky.path(PLAIN)) != sticky.plain:
        raise AssertionError(f"repair of A's killed make: {r.stdout!r} {r.stderr!r}")
    return version


def python_for(ids):
    """An interpreter that user `ids` may run and that has xxhash."""
    for candidate in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        if os.path.exists(candidate):
            r = subprocess.run(as_user(ids, [candidate, "-c", "import xxhash"]), capture_output=True, cwd="/")
            if r.returncode == 0:
                return candidate
    skip("no python3 with xxhash that another user may run (python3-xxhash)")


def group_planted(seed, rotations):
    if os.geteuid() != 0:
        skip("adding throwaway users needs root")
    for tool in ("useradd", "userdel", "setpriv"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    need_strace()
    users = Users()
    scratch = Scratch()
    failures = []
    total = runs = 0
    try:
        os.chmod(scratch.path, 0o755)
        tools = os.path.join(scratch.path, "tools")  # where the throwaway users may reach them
        os.mkdir(tools, 0o755)
        for f in (cli(), os.path.join(HERE, "contention.py"), os.path.join(HERE, "common.py")):
            shutil.copy(f, tools)
        b_ids = users.ids["moxtest-b"]
        python = python_for(b_ids)
        for who, a_ids in (("moxtest-a", users.ids["moxtest-a"]), ("root", None)):
            sticky = Sticky(scratch.path, who, a_ids, b_ids, tools, python, seed)
            try:
                sticky.version = engine_journal_version(sticky)
            except AssertionError as e:
                failures.append(f"A={who}, the program's own journal: {e}")
                continue
            say(f"planted A={who}: the program writes version {sticky.version} journals, "
                f"byte for byte as modelled here")
            for case in PLANTED_CASES:
                cmd, name, start = case[:3]
                title = f"A={who:9} {label(cmd)} {name} ({start})"
                counts, problem = [], None
                for rotation in range(rotations):
                    try:
                        planted_run(sticky, case, rotation * 3, counts)
                        runs += 1
                    except AssertionError as e:
                        problem = problem or f"rotation {rotation}: {e}"
                total += sum(counts)
                say(f"planted {title:45} {sum(counts):3} plants: " + ("FAILED" if problem else "as without them"))
                if problem:
                    failures.append(f"{title}: {problem}")
    finally:
        scratch.close()
        users.close()
    fail_if_any(failures, "cases went wrong")
    say(f"planted journals: {total} in {runs} runs, nothing changed")


# ---- a stale journal ----------------------------------------------------------------------------


def group_stale(seed):
    need_strace()
    scratch = Scratch()
    files = Files(scratch.path, random.Random(seed).randbytes(MIN_SOURCE + 4_321))
    failures = []
    trials = 0
    try:
        for kind in ("make", "recover"):
            n = files.pwrites(kind)
            for nth in (max(3, n // 4), n // 2, n * 3 // 4):
                where = f"{kind} killed at pwrite64 #{nth}"
                try:
                    stale_trial(files, kind, nth)
                    trials += 1
                    outcome = "changed nothing, told to repair"
                except AssertionError as e:
                    failures.append(f"{where}: {e}")
                    outcome = "FAILED"
                say(f"stale {where:32} check of the file made again: {outcome}")
    finally:
        scratch.close()
    fail_if_any(failures, "stale journals went wrong")
    say(f"stale journals: {trials}, check changed nothing")


def stale_trial(files, kind, nth):
    files.interrupt(kind, nth)
    journals = journals_in(files.dir)
    if len(journals) != 1:
        raise AssertionError(f"interrupted {kind} left {journals}")
    backup = read(files.path(journals[0]))
    mode = stat.S_IMODE(os.stat(files.path(journals[0])).st_mode)
    steps = [("repair", False, where_interrupted(kind), "REPAIRED"),
             (kind, False, PLAIN if kind == "make" else MOX, "SUCCESS!")]
    if kind == "recover":
        steps.append(("make", False, PLAIN, "SUCCESS!"))  # the same file, MOX again
    for op, keep, name, token in steps:
        r = run(argv((op, keep), name), files.dir)
        if r.stdout != f"{name}: {token}\n":
            raise AssertionError(f"{op} {name}: {r.stdout!r} {r.stderr!r}")
    files.names_now()
    write_new(files.path(journals[0]), backup, mode)
    before = snapshot(files.dir)
    r = run([cli(), "check", MOX], files.dir)
    after = snapshot(files.dir)
    if after != before:
        raise AssertionError(f"check changed the directory: {describe_changes(before, after)}; "
                             f"it printed {r.stdout!r} {r.stderr!r}")
    if r.returncode != 1 or r.stdout != f"{MOX}: CRC ERROR!\n":
        raise AssertionError(f"check of a file with a stale journal: exit {r.returncode}, {r.stdout!r} {r.stderr!r}")
    if not re.search(r"interrupted", r.stderr, re.I) or "moxshift-cli repair" not in r.stderr:
        raise AssertionError(f"check does not say what was found and how to finish it: {r.stderr!r}")
    # Following that advice loses nothing either.
    r = run([cli(), "repair", MOX], files.dir)
    if r.returncode != 0:
        raise AssertionError(f"repair after the check: {r.stdout!r} {r.stderr!r}")
    if len(files.names_now()) != 1:
        raise AssertionError(f"after the repair: {sorted(os.listdir(files.dir))}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["_plant"]:
        plant_main()
    else:
        common.main(__doc__, {"concurrent": lambda args: group_concurrent(args.seed, args.rounds),
                              "planted": lambda args: group_planted(args.seed, args.rotations),
                              "stale": lambda args: group_stale(args.seed)},
                    seed=20261216,
                    options=[("--rounds", dict(type=int, default=20, help="random-delay rounds per pair of commands")),
                             ("--rotations", dict(type=int, default=2, help="arrangements of the plants per case"))],
                    xxhash_groups={"planted"})
