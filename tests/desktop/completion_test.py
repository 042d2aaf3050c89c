#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""moxshift-cli's completions, as a real shell offers them.

    completion_test.py bash|zsh|fish TREE

TREE is what `cmake --install` wrote. Each shell finds the completion where it
looks for packaged ones under TREE (bash-completion's loader, zsh's $fpath,
fish's completion path), is asked to complete the same table of command lines in
a scratch directory holding MOX files, other files and a subdirectory, and must
offer what the table says. bash is driven through its completion function with
COMP_WORDS and COMP_CWORD set, with and without bash-completion; zsh through a
pseudo-terminal, pressing Tab; fish with `complete --do-complete`.
"""
import os
import pty
import re
import select
import signal
import shutil
import subprocess
import sys
import tempfile
import time

from checks import Checks

MOX = {"a.mox", "D.MOX", "c d.mox", "sub"}  # MOX files (any case) and the directory
ALL = MOX | {"b.bin"}
OPTIONS = {"-h", "--help", "-V", "--version"}

# The command line up to the cursor, what must be offered (each shown by its last
# path component, directories without their slash), and what a shell may add on
# its own account.
CASES = [
    ("moxshift-cli ", {"make", "recover", "check", "repair"}, {}),
    ("moxshift-cli re", {"recover", "repair"}, {}),
    ("moxshift-cli -", OPTIONS, {}),
    ("moxshift-cli make -", OPTIONS | {"-r", "--recursive", "-k", "--keep", "--progress", "--no-progress", "-q",
                                       "--"}, {}),
    ("moxshift-cli recover --k", {"--keep"}, {}),
    ("moxshift-cli recover --r", {"--recursive"}, {}),
    ("moxshift-cli check -", OPTIONS | {"-r", "--recursive", "--"}, {}),
    ("moxshift-cli repair -", OPTIONS | {"--discard", "--"}, {}),
    ("moxshift-cli repair --d", {"--discard"}, {}),
    ("moxshift-cli repair --discard ", ALL, {}),
    ("moxshift-cli repair --discard a.mox -", OPTIONS | {"--"}, {"bash": {"--discard"}, "fish": {"--discard"}}),
    ("moxshift-cli recover ", MOX, {}),
    ("moxshift-cli check ", MOX, {}),
    ("moxshift-cli recover -k a.mox ", MOX, {}),
    ("moxshift-cli make ", ALL, {}),
    ("moxshift-cli repair ", ALL, {}),
    ("moxshift-cli recover c", {"c d.mox"}, {}),
    # No MOX file or directory starts with "b": every file is offered after all.
    ("moxshift-cli check b", {"b.bin"}, {}),
    # fish offers every file for a word that holds a slash, whatever the completion says.
    ("moxshift-cli recover sub/", {"e.mox"}, {"fish": {"f.txt"}}),
    ("moxshift-cli check -- ", MOX, {}),
    ("moxshift-cli make -- -", set(), {}),
]

COMPLETION = {  # where each shell looks for packaged completions, under the prefix
    "bash": "share/bash-completion/completions/moxshift-cli",
    "zsh": "share/zsh/vendor-completions/_moxshift-cli",
    "fish": "share/fish/vendor_completions.d/moxshift-cli.fish",
}


def shown(candidate, shell):
    candidate = candidate.split("\t", 1)[0].rstrip("/")
    if shell == "zsh":  # as zsh would insert it: c\ d.mox
        candidate = re.sub(r"\\(.)", r"\1", candidate)
    return candidate.rsplit("/", 1)[-1]


def scratch_env(tree, home):
    return {
        "PATH": os.path.join(tree, "bin") + ":/usr/bin:/bin",
        "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_DATA_DIRS": os.path.join(tree, "share"), "LC_ALL": "C.UTF-8", "TERM": "xterm",
    }


BASH_DRIVER = r'''
if [ "$1" = bash-completion ]; then
    . /usr/share/bash-completion/bash_completion
    __load_completion moxshift-cli || exit 3
else
    . "$2"
fi
shift 2
registered=$(complete -p moxshift-cli) || exit 4
printf '%s\036' "$registered"
function=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$registered")
for line; do
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
    COMPREPLY=()
    "$function" moxshift-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf '%s\037' "${COMPREPLY[@]}"
    printf '\036'
done
'''


def bash_offers(tree, home, cwd, mode):
    """(what `complete -p` says, one list of candidates per case)"""
    if mode == "bash-completion" and not os.path.exists("/usr/share/bash-completion/bash_completion"):
        return None
    env = scratch_env(tree, home)
    env["BASH_COMPLETION_USER_DIR"] = os.path.join(home, "bash-completion")
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, "bash", mode,
                           os.path.join(tree, COMPLETION["bash"])] + [c[0] for c in CASES],
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise SystemExit(f"bash ({mode}) failed with {done.returncode}: {done.stderr}")
    records = done.stdout.split("\036")
    return records[0], [[c for c in r.split("\037") if c] for r in records[1:-1]]


FISH_DRIVER = r'''
set fish_complete_path $argv[1]
for line in $argv[2..]
    complete --do-complete $line
    echo \x1e
end
complete -c moxshift-cli | count
functions --details __moxshift_cli_mox_files
'''


def fish_offers(tree, home, cwd):
    done = subprocess.run(["fish", "--no-config", "-c", FISH_DRIVER,
                           os.path.dirname(os.path.join(tree, COMPLETION["fish"]))] + [c[0] for c in CASES],
                          cwd=cwd, env=scratch_env(tree, home), capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise SystemExit(f"fish failed with {done.returncode}: {done.stderr}")
    records = done.stdout.split("\x1e\n")
    rules, source = records[-1].split()
    return f"{rules} rules for moxshift-cli from {source}", [[c for c in r.split("\n") if c]
                                                             for r in records[:-1]]


ZSH_SETUP = r'''
fpath=({fpath} $fpath)
autoload -Uz compinit && compinit -u -d {home}/zcompdump
# Every word the completion functions offer goes to the capture file as well.
compadd() {{
  if (( ! ${{@[(I)-[OAD]]}} )); then
    local -a __offered
    builtin compadd -A __offered "$@"
    (( $#__offered )) && print -rl -- $__offered >> {capture}
  fi
  builtin compadd "$@"
}}
LISTMAX=1000
'''


class Pty:
    def __init__(self, argv, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(shutil.which(argv[0], path=env["PATH"]), argv, env)
        self.seen = b""

    def send(self, text):
        os.write(self.fd, text.encode())

    def wait_for(self, token, limit=120):
        """Reads until `token` appears; the limit only keeps a broken shell from hanging the test."""
        end = time.monotonic() + limit
        while token.encode() not in self.seen:
            ready, _, _ = select.select([self.fd], [], [], max(0.0, end - time.monotonic()))
            if not ready:
                raise SystemExit(f"zsh never printed {token!r}; the terminal showed:\n{self.seen[-2000:]!r}")
            self.seen += os.read(self.fd, 65536)
        self.seen = self.seen.split(token.encode(), 1)[1]

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def zsh_offers(tree, home, cwd):
    capture = os.path.join(home, "offered")
    setup = os.path.join(home, "setup.zsh")
    with open(setup, "w") as f:
        f.write(ZSH_SETUP.format(fpath=os.path.dirname(os.path.join(tree, COMPLETION["zsh"])),
                                 home=home, capture=capture))
    shell = Pty(["zsh", "-f", "-i"], dict(scratch_env(tree, home), PS1="zsh> ", PROMPT_EOL_MARK=""), cwd)
    # Each step ends by printing a number the shell computes, so that the echo of
    # the typed command cannot pass for it, and by the next prompt: keys typed
    # before the line editor is back would meet the terminal's own line editing.
    step = 0

    def run(keys):
        nonlocal step
        step += 1
        shell.send(keys + f"\x15print step-$(({step}*1000))\r")
        shell.wait_for(f"step-{step * 1000}\r")
        shell.wait_for("zsh> ")

    try:
        shell.wait_for("zsh> ")
        run(f"source {setup}\r")
        # The first _moxshift-cli on $fpath is the one compinit takes.
        run("found=(${^fpath}/_moxshift-cli(N)); print -r -- $_comps[moxshift-cli] $found[1] > "
            + capture + "\r")
        with open(capture) as f:
            registered = f.read().strip()
        offers = []
        for line, _, _ in CASES:
            open(capture, "w").close()
            run(line + "\t")
            with open(capture) as f:
                offers.append([c for c in f.read().split("\n") if c])
    finally:
        shell.close()
    return registered, offers


def main():
    shell, tree = sys.argv[1], os.path.realpath(sys.argv[2])
    if not shutil.which(shell):
        print(f"SKIPPED: {shell} is not installed")
        return 77
    check = Checks()

    with tempfile.TemporaryDirectory() as scratch:
        home, cwd = os.path.join(scratch, "home"), os.path.join(scratch, "files")
        os.makedirs(home)
        os.makedirs(os.path.join(cwd, "sub"))
        for name in ["a.mox", "D.MOX", "b.bin", "c d.mox", "sub/e.mox", "sub/f.txt"]:
            open(os.path.join(cwd, name), "w").close()

        installed = os.path.join(tree, COMPLETION[shell])
        runs = []
        if shell == "bash":
            for mode in ["bash-completion", "plain"]:
                result = bash_offers(tree, home, cwd, mode)
                if result is None:
                    print(f"note: bash-completion is not installed; bash is asked without it only")
                    continue
                registered, offers = result
                check(f"bash ({mode}) registers the completion", registered ==
                      "complete -F _moxshift_cli moxshift-cli", registered)
                runs.append((f"bash ({mode})", offers))
        elif shell == "zsh":
            registered, offers = zsh_offers(tree, home, cwd)
            check("zsh's compinit takes _moxshift-cli from the prefix",
                  registered == f"_moxshift-cli {installed}", registered)
            runs.append(("zsh", offers))
        else:
            registered, offers = fish_offers(tree, home, cwd)
            check("fish loads the completion from the prefix",
                  re.fullmatch(r"[1-9]\d* rules for moxshift-cli from " + re.escape(installed), registered)
                  is not None, registered)
            runs.append(("fish", offers))

        for name, offers in runs:
            for (line, want, extra), offered in zip(CASES, offers):
                got = {shown(c, shell) for c in offered}
                allowed = extra.get(shell, set())
                ok = want <= got <= want | allowed
                check(f"{name}: {line!r} offers {sorted(want)}", ok, f"offered {sorted(got)}")

    return check.verdict(f"{shell} completion")


if __name__ == "__main__":
    sys.exit(main())
