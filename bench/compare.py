#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times whole moxshift-cli commands against baselines on the same files, in one run.

Every iteration runs each command and its baseline once, in turns, on files whose
pages are in the page cache; each program has a file of its own in an iteration,
and the files go round from one iteration to the next. The report gives medians
and ratios, then the peak resident memory of each moxshift-cli command.

  make, recover           moxshift-cli (in place) against safe_floor, the main line:
                          the I/O and the syncs of the product's crash-safe sequence
                          (a journal of the same size written, synced and named, the
                          rename, the same byte ranges through the same buffers, the
                          trailer, the syncs, the journal's removal) and nothing
                          else: no page digests, no CRC, no journal search
  make, check, recover    moxshift-cli (in place) against baseline_io, for
                          information: the same byte ranges, rename and syncs,
                          without any journal
  journal                 moxshift-cli against the same program built without its
                          crash journal
  make -k                 moxshift-cli make -k against cp followed by baseline_io make,
                          against cp followed by a sync of the copy, and (--cli-before)
                          against another build's make -k
  --cli-before            also another build's in-place make and recover, in the same
                          turns
"""
import argparse
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(argv, cwd):
    t0 = time.perf_counter()
    r = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    dt = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed: {r.stderr.decode(errors='replace')}")
    return dt


def peak_rss_kib(argv, cwd):
    r = subprocess.run(["/usr/bin/time", "-v"] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return None


def machine(workdir):
    cpu = platform.processor()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    fs = subprocess.run(["df", "-T", workdir], capture_output=True, text=True).stdout.splitlines()[-1].split()[1]
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{cpu}, {os.cpu_count()} cores, {mem:.0f} GiB, Linux {platform.release()}, {fs}"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cli", required=True)
    p.add_argument("--cli-nojournal", required=True)
    p.add_argument("--baseline", required=True)
    p.add_argument("--safe-floor", required=True)
    p.add_argument("--dir", default=None, help="where the test files go (default: a new directory in .)")
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("--in-place-only", action="store_true", help="leave out make -k and the memory figures")
    p.add_argument("--cli-before", default=None,
                   help="another moxshift-cli (an earlier build) whose in-place make and recover and make -k "
                        "are timed in the same turns")
    a = p.parse_args()
    cli, nojournal, base_io, floor = (os.path.abspath(x) for x in (a.cli, a.cli_nojournal, a.baseline, a.safe_floor))
    work = tempfile.mkdtemp(prefix="moxbench-", dir=a.dir or ".")
    try:
        size = a.size_mib << 20
        print(f"machine: {machine(work)}")
        print(f"files: {a.size_mib} MiB of random bytes, page cache warm; {a.runs} runs each, medians")
        # One file per program. The files are copies of one another, yet a command
        # can be 10 % slower on one of them than on another (where their blocks lie
        # on the disk), so no program keeps a file: they take turns with them.
        files = ["f0", "f1", "f2", "f3"] + (["f4"] if a.cli_before else [])
        with open(os.path.join(work, files[0]), "wb") as f:
            remaining = size
            while remaining:
                n = min(remaining, 64 << 20)
                f.write(os.urandom(n))
                remaining -= n
        for name in files[1:]:
            shutil.copyfile(os.path.join(work, files[0]), os.path.join(work, name))
        subprocess.run(["cat", *files], cwd=work, stdout=subprocess.DEVNULL)

        t = {k: [] for k in ("make", "check", "recover", "make_nj", "recover_nj",
                             "b_make", "b_check", "b_recover", "s_make", "s_recover", "make_k", "cp_b_make", "cp_sync",
                             "make_k_before", "make_before", "recover_before")}
        for i in range(a.runs):
            # The file of each program in this run: ours, base, plain, safe (and prior).
            ours, base, plain, safe, *rest = (files[(i + k) % len(files)] for k in range(len(files)))
            prior = rest[0] if rest else None
            before = os.path.abspath(a.cli_before) if a.cli_before else None
            # The in-place turns, then the turns that copy the file.
            rounds = [
                lambda: (t["make"].append(timed([cli, "make", ours], work)),
                         t["check"].append(timed([cli, "check", ours + ".mox"], work)),
                         t["recover"].append(timed([cli, "recover", ours + ".mox"], work))),
                lambda: (t["b_make"].append(timed([base_io, "make", base], work)),
                         t["b_check"].append(timed([base_io, "check", base + ".mox"], work)),
                         t["b_recover"].append(timed([base_io, "recover", base + ".mox"], work))),
                lambda: (t["make_nj"].append(timed([nojournal, "make", plain], work)),
                         t["recover_nj"].append(timed([nojournal, "recover", plain + ".mox"], work))),
                lambda: (t["s_make"].append(timed([floor, "make", safe], work)),
                         t["s_recover"].append(timed([floor, "recover", safe + ".mox"], work))),
            ]
            if before:
                rounds.append(lambda: (t["make_before"].append(timed([before, "make", prior], work)),
                                       t["recover_before"].append(timed([before, "recover", prior + ".mox"], work))))
            if not a.in_place_only:
                rounds += [
                    # The copies leave a gigabyte of freed blocks behind: settle that
                    # (untimed) before anything else is timed.
                    lambda: (t["make_k"].append(timed([cli, "make", "-k", ours], work)),
                             os.unlink(os.path.join(work, ours + ".mox")), os.sync()),
                    lambda: (t["cp_b_make"].append(timed(["cp", base, "copy"], work) +
                                                   timed([base_io, "make", "copy"], work)),
                             os.unlink(os.path.join(work, "copy.mox")), os.sync()),
                    # The floor of a copy that is on disk when it ends: cp, then sync of the copy.
                    lambda: (t["cp_sync"].append(timed(["sh", "-c", f"cp {base} copy && sync copy"], work)),
                             os.unlink(os.path.join(work, "copy")), os.sync()),
                ]
                if before:
                    rounds.append(lambda: (t["make_k_before"].append(timed([before, "make", "-k", base], work)),
                                           os.unlink(os.path.join(work, base + ".mox")), os.sync()))
            # In an order drawn anew for each iteration, so that no turn always meets
            # the cache or disk state that the same other turn left behind: on a disk
            # that discards freed blocks, for one, the first copy written after
            # another was deleted can take several times as long.
            for k in random.Random(i).sample(range(len(rounds)), len(rounds)):
                rounds[k]()

        med = {k: statistics.median(v) * 1000 for k, v in t.items() if v}
        rows = [
            ("make (in place)", "make", "safe_floor make", "s_make"),
            ("recover (in place)", "recover", "safe_floor recover", "s_recover"),
            ("make (in place)", "make", "baseline_io make", "b_make"),
            ("check", "check", "baseline_io check", "b_check"),
            ("recover (in place)", "recover", "baseline_io recover", "b_recover"),
            ("safe_floor make", "s_make", "baseline_io make", "b_make"),
            ("safe_floor recover", "s_recover", "baseline_io recover", "b_recover"),
            ("make -k", "make_k", "cp + baseline_io make", "cp_b_make"),
            ("make -k", "make_k", "cp + sync of the copy", "cp_sync"),
            ("make -k", "make_k", "make -k, --cli-before", "make_k_before"),
            ("make (in place)", "make", "make, --cli-before", "make_before"),
            ("recover (in place)", "recover", "recover, --cli-before", "recover_before"),
            ("make: with journal", "make", "without journal", "make_nj"),
            ("recover: with journal", "recover", "without journal", "recover_nj"),
        ]
        print()
        print(f"{'moxshift-cli':24} {'ms':>8}   {'against':24} {'ms':>8}   {'ratio':>6}")
        for label, k, blabel, bk in rows:
            if k not in med or bk not in med:
                continue
            print(f"{label:24} {med[k]:8.1f}   {blabel:24} {med[bk]:8.1f}   {med[k] / med[bk]:6.2f}")

        if a.in_place_only:
            return
        print()
        print("peak resident memory of moxshift-cli (/usr/bin/time -v):")
        for label, argv, after in [
            ("make", [cli, "make", "f0"], None),
            ("check", [cli, "check", "f0.mox"], None),
            ("recover", [cli, "recover", "f0.mox"], None),
            ("make -k", [cli, "make", "-k", "f0"], "f0.mox"),
        ]:
            kib = peak_rss_kib(argv, work)
            if after:
                os.unlink(os.path.join(work, after))
            print(f"  {label:8} {kib / 1024:6.1f} MiB" if kib else f"  {label:8} not measured")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
