#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The installed manual pages, rendered by man-db as a reader gets them.

    man_test.py --cli PROGRAM [--window PROGRAM] PAGE.1.gz [PAGE.1.gz...]

The first page must be moxshift-cli's, the second, with --window, moxshift's. Every
page renders without a warning from groff and with a NAME line that mandb can
index; moxshift-cli's page names every command and option that `moxshift-cli
--help` lists, and documents what the tool promises (output lines, exit status,
locking, journal, refused files); moxshift's page names every option and form
that `moxshift --help` lists, and says what the window does with several files.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

from checks import Checks


def render(page):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="1000")
    for name in ("MANOPT", "MAN_KEEP_FORMATTING", "MANROFFOPT"):
        env.pop(name, None)
    done = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def options_of_help(help_text):
    """The options that --help lists."""
    return set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*|--)(?![\w-])", help_text))


def forms_of_help(help_text):
    """The usage lines of --help, after "Usage:" or "or:"."""
    return re.findall(r"^(?:Usage:|  or:) +(.*)$", help_text, re.M)


def words_of_help(help_text):
    """The commands and options that --help lists."""
    options = options_of_help(help_text)
    commands = set(re.findall(r"^(?:Usage:|  or:) +moxshift-cli ([a-z]+)", help_text, re.M))
    section = help_text.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    commands |= set(re.findall(r"^  ([a-z]+) ", section, re.M))
    return commands, options


# What moxshift-cli's page must say, as rendered (whitespace folded).
PROMISES = [
    ("the outcome lines", ["SUCCESS!", "FAILED!", "CRC ERROR!", "REPAIRED", "NOTHING TO REPAIR", " OK",
                           "DISCARDED", "NOTHING TO DISCARD"]),
    ("the exit status", ["EXIT STATUS", "0 Every FILE succeeded", "1 Any FILE failed",
                         "could not be written", "2 A usage error"]),
    ("names with control characters", ["$'...'", "$'a\\nb'", "\\xHH", "U+202A to U+202E",
                                       "U+2066 to U+2069", "U+202E is \\xE2\\x80\\xAE"]),
    ("the journal and repair", [".moxshift-journal-", "moxshift-cli repair FILE",
                                "moxshift-cli repair --discard -- FILE"]),
    ("folders with -r", ["byte order", "Hidden files and folders", "symbolic links",
                         "Can't read the folder", "Without -r a folder"]),
    ("the locking", ["The file is being converted by another process."]),
    ("the files refused in place", ["symbolic link", "other hard links",
                                    "Is a symbolic link; nothing was changed"]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--window")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    if not shutil.which("man"):
        print("SKIPPED: man (man-db) is not installed")
        return 77

    check = Checks()

    rendered = {}
    for page in args.pages:
        status, text, warnings = render(page)
        check(f"{page} renders", status == 0 and text.strip() != "", f"exit status {status}")
        check(f"{page} renders without warnings", warnings.strip() == "", warnings.strip())
        lexgrog = subprocess.run(["lexgrog", page], capture_output=True, text=True)
        name = os.path.basename(page).split(".")[0]
        check(f"{page} has a NAME line mandb indexes", lexgrog.returncode == 0
              and f'"{name} - ' in lexgrog.stdout, lexgrog.stdout + lexgrog.stderr)
        rendered[page] = " ".join(text.split())

    cli_page = rendered[args.pages[0]]
    help_text = subprocess.run([args.cli, "--help"], capture_output=True, text=True, check=True).stdout
    commands, options = words_of_help(help_text)
    check("--help lists the four commands", commands == {"make", "recover", "check", "repair"}, str(commands))
    check("--help lists the options", {"-r", "--recursive", "-k", "--keep", "--progress", "--no-progress", "-q", "--discard", "-h", "--help", "-V", "--version", "--"} <= options,
          str(options))
    for word in sorted(commands | options):
        # As its own word, written with plain ASCII hyphens that can be copied.
        found = re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", cli_page)
        check(f"moxshift-cli's page shows {word}", found is not None)
    for form in forms_of_help(help_text):
        check(f"moxshift-cli's page shows the form '{form}'", " ".join(form.split()) in cli_page)
    for topic, phrases in PROMISES:
        for phrase in phrases:
            check(f"moxshift-cli's page documents {topic}: {phrase!r}", phrase in cli_page)

    if args.window:
        check_window_page(check, rendered[args.pages[1]], args.window)

    return check.verdict("manual page")


# What moxshift's page must say, as rendered (whitespace folded), and must not.
WINDOW_PROMISES = ["Every selected file is processed", "EXIT STATUS", "2 A usage error",
                   "a file named \"--version\"", "message box"]
WINDOW_WRONG = ["Only the first file"]


def check_window_page(check, page, program):
    env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([program, "--help"], env=env, capture_output=True, text=True)
    check("moxshift --help succeeds without a display", done.returncode == 0, done.stderr)
    help_text = done.stdout
    options = options_of_help(help_text)
    expected = {"--make", "--recover", "--check", "--new-file", "-h", "--help", "-V", "--version", "--"}
    check("moxshift --help lists the options", expected <= options, str(options))
    for word in sorted(options):
        found = re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", page)
        check(f"moxshift's page shows {word}", found is not None)
    forms = forms_of_help(help_text)
    check("moxshift --help shows its usage forms", len(forms) >= 3, str(forms))
    for form in forms:
        check(f"moxshift's page shows the form '{form}'", " ".join(form.split()) in page)
    for phrase in WINDOW_PROMISES:
        check(f"moxshift's page says {phrase!r}", phrase in page)
    for phrase in WINDOW_WRONG:
        check(f"moxshift's page does not say {phrase!r}", phrase not in page)


if __name__ == "__main__":
    sys.exit(main())
