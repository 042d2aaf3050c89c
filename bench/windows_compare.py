#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""moxshift-cli.exe under wine against moxshift-cli on Linux, side by side.

Both programs work on the same file in the same folder, in alternating rounds,
so that the disk, the page cache and the machine's load are the same for both.
Each round times, for each program: make (in place), check, recover (in
place), then make -k and recover -k (a copy of the whole file). Each program's
start-up is timed too, as `--version`, and stated apart; the last column sets
the commands against each other with both start-ups taken off.
With --timer and --timer-exe (bench/ops_timer.cpp, built for each system), the
same operations are also timed inside one process on each system, without any
start-up: the figures that compare the engines.

  bench/windows_compare.py --cli-exe build-windows/cli/moxshift-cli.exe \\
      --cli build/cli/moxshift-cli \\
      --timer-exe build-windows/bench/moxshift_ops_timer.exe \\
      --timer build-bench/bench/moxshift_ops_timer [--size-mib 1024] [--runs 5] [--dir DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(argv, cwd, env):
    # Output to a file, not a pipe: wine's server and helpers inherit a pipe and
    # hold it open for seconds after the program has ended.
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        p = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=err)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            err.seek(0)
            sys.exit(f"{' '.join(argv)} failed ({p.returncode}): {err.read().decode(errors='replace')}")
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli-exe", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--wine", default=shutil.which("wine") or "wine")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--timer-exe", help="moxshift_ops_timer.exe")
    ap.add_argument("--timer", help="the Linux moxshift_ops_timer")
    ap.add_argument("--dir", default=None, help="where the test file goes (default: a temporary folder)")
    args = ap.parse_args()

    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    # No menu builder: nothing of wine's in the home folder.
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=d")
    # One wine server for the whole run, started before the first timing.
    wineserver = shutil.which("wineserver") or "wineserver"
    server = subprocess.Popen([wineserver, "-p"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    windows = [args.wine, os.path.abspath(args.cli_exe)]
    linux = [os.path.abspath(args.cli)]

    with tempfile.TemporaryDirectory(dir=args.dir) as d:
        name = "bench.bin"
        with open(os.path.join(d, name), "wb") as f:
            chunk = os.urandom(1 << 20)
            for _ in range(args.size_mib):
                f.write(chunk)
        timed(windows + ["--version"], d, env)  # wine's server up, the prefix made

        steps = [
            ("make", ["make", name]),
            ("check", ["check", name + ".mox"]),
            ("recover", ["recover", name + ".mox"]),
            ("make -k", ["make", "-k", name]),
            ("recover -k", None),  # removes the input first, then recovers the copy
        ]
        times = {(system, step): [] for system in ("linux", "windows") for step, _ in steps}
        startup = []
        linux_startup = []
        inner = {}
        timers = []
        if args.timer and args.timer_exe:
            timers = [("linux", [os.path.abspath(args.timer)]), ("windows", [args.wine, os.path.abspath(args.timer_exe)])]
        for _ in range(args.runs):
            for system, timer in timers:
                with tempfile.TemporaryFile(mode="w+") as out:
                    p = subprocess.run(timer + [name], cwd=d, env=env, stdout=out, stderr=subprocess.DEVNULL)
                    out.seek(0)
                    lines = out.read().split("\n")
                if p.returncode != 0:
                    sys.exit(f"{timer} failed ({p.returncode})")
                for line in lines:
                    if line.strip():
                        op, seconds = line.split()
                        inner.setdefault((system, op), []).append(float(seconds))
            startup.append(timed(windows + ["--version"], d, env))
            linux_startup.append(timed(linux + ["--version"], d, env))
            for system, cli in (("linux", linux), ("windows", windows)):
                for step, argv in steps:
                    if step == "recover -k":
                        os.replace(os.path.join(d, name), os.path.join(d, "original.bin"))
                        times[(system, step)].append(timed(cli + ["recover", "-k", name + ".mox"], d, env))
                        os.remove(os.path.join(d, name + ".mox"))
                        os.remove(os.path.join(d, "original.bin"))
                    else:
                        times[(system, step)].append(timed(cli + argv, d, env))

    subprocess.run([wineserver, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
    wine = statistics.median(startup)
    native = statistics.median(linux_startup)
    print(f"{args.size_mib} MiB file, {args.runs} alternating rounds, medians in seconds")
    print(f"start-up (--version): Linux {native:.4f}, wine {wine:.4f}")
    print(f"{'command':<12}{'Linux':>9}{'Windows':>9}{'ratio':>8}{'without start-ups':>19}")
    for step, _ in steps:
        lin = statistics.median(times[("linux", step)])
        win = statistics.median(times[("windows", step)])
        print(f"{step:<12}{lin:9.3f}{win:9.3f}{win / lin:8.2f}{max(win - wine, 0) / max(lin - native, 1e-6):19.2f}")
    if inner:
        print("In one process each (no start-up), medians in seconds")
        print(f"{'operation':<12}{'Linux':>9}{'Windows':>9}{'ratio':>8}")
        for op in ("make", "check", "recover", "make-k", "recover-k"):
            lin = statistics.median(inner[("linux", op)])
            win = statistics.median(inner[("windows", op)])
            print(f"{op:<12}{lin:9.4f}{win:9.4f}{win / lin:8.2f}")


if __name__ == "__main__":
    main()
