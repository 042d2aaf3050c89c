#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The one-click commands that file managers offer, as installed:

    file_manager_test.py TREE     (TREE: what `cmake --install` wrote, with the window)

The desktop file's actions, the Dolphin service menus (share/kio/servicemenus) and
the Nemo actions (share/nemo/actions) each run `moxshift --make|--recover|--check
-- %F`: Make for every file, Recover and Check for MOX files, named in English and
in Korean as the window's buttons are. Each command's options are ones the
installed moxshift accepts.

What is validated, and by what: desktop-file-validate passes the desktop file
outright. It reads a service menu as a desktop entry too, and knows KDE's Type=Service
only as a type without MimeType and Actions, and all/allfiles (KDE's every file) as no
registered MIME type: those complaints, and only those, are allowed; anything else it
says fails the test. No tool checks a Nemo action, so this test reads it as Nemo does
(one [Nemo Action] group of keys Nemo knows), checks the values Nemo takes for
Selection, Extensions and Mimetypes, and checks the rest like the other two.
"""
import configparser
import os
import re
import shutil
import subprocess
import sys

from checks import Checks

APP = "io.github.drovask.moxshift"
MOX = "application/x-moxshift"
COMMANDS = {"make": ("Make", "만들기"), "recover": ("Recover", "복원하기"), "check": ("Check", "체크하기")}

# desktop-file-validate's complaints that a KDE service menu earns by being one.
KDE_SERVICE_MENU = [
    r'key "(MimeType|Actions)" is present in group "Desktop Entry", but the type is "Service" while this key is only valid for type "Application"',
    r'value "all/allfiles;" for key "MimeType" in group "Desktop Entry" contains value "all/allfiles" which is an invalid MIME type: "all" is an unregistered media type',
]

NEMO_KEYS = {"Name", "Comment", "Exec", "Icon-Name", "Selection", "Extensions", "Mimetypes", "Dependencies",
             "Conditions", "Separator", "Quote", "EscapeSpaces", "Stock-Id", "Active", "Terminal"}
NEMO_SELECTIONS = {"s", "m", "any", "none", "notnone"}


def read(path):
    parser = configparser.RawConfigParser(delimiters=("=",), comment_prefixes=("#",), strict=True)
    parser.optionxform = str  # keys keep their case
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser


def command_of(exec_line):
    """The command an Exec runs, as make/recover/check, when it is one of ours."""
    found = re.fullmatch(r"moxshift --(make|recover|check) -- %F", exec_line)
    return found.group(1) if found else None


def validate(check, path, allowed=()):
    done = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    said = [line for line in (done.stdout + done.stderr).splitlines() if line.strip()]
    rest = [line for line in said if not any(re.search(pattern, line) for pattern in allowed)]
    check(f"desktop-file-validate: {os.path.basename(path)}", not rest, "\n".join(rest))
    if not allowed:
        check(f"desktop-file-validate passes {os.path.basename(path)}", done.returncode == 0, str(done.returncode))


def check_action(check, where, group, command, icon_key=None):
    english, korean = COMMANDS[command]
    check(f"{where}: named in English", english in group.get("Name", ""), group.get("Name", ""))
    check(f"{where}: named in Korean", korean in group.get("Name[ko]", ""), group.get("Name[ko]", ""))
    if icon_key:
        check(f"{where}: the window's icon", group.get(icon_key) == APP, group.get(icon_key, ""))


def check_options(check, program, command):
    """moxshift takes the command's options: with --help among them it shows the help."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([program, f"--{command}", "--help", "--"], env=env, capture_output=True, text=True)
    check(f"moxshift takes --{command}", done.returncode == 0 and done.stdout.startswith("Usage: moxshift"),
          f"status {done.returncode}: {done.stderr.strip()}")


def main():
    tree = sys.argv[1]
    if not shutil.which("desktop-file-validate"):
        print("SKIPPED: desktop-file-validate is not installed")
        return 77
    check = Checks()
    share = os.path.join(tree, "share")
    program = os.path.join(tree, "bin", "moxshift")
    found = {}  # (where, command) for every command offered

    # The desktop file's actions: a launcher's or a dock's menu.
    desktop = os.path.join(share, "applications", f"{APP}.desktop")
    validate(check, desktop)
    entry = read(desktop)
    actions = [a for a in entry["Desktop Entry"].get("Actions", "").split(";") if a]
    check("the desktop file lists three actions", sorted(actions) == sorted(COMMANDS), str(actions))
    for action in actions:
        group = entry[f"Desktop Action {action}"]
        command = command_of(group.get("Exec", ""))
        check(f"desktop action {action} runs moxshift --{action} -- %F", command == action, group.get("Exec", ""))
        if command:
            check_action(check, f"desktop action {action}", group, command)
            found[("desktop", command)] = None

    # Dolphin: every file gets Make, MOX files Recover and Check, at the menu's top level.
    menus = os.path.join(share, "kio", "servicemenus")
    names = sorted(os.listdir(menus)) if os.path.isdir(menus) else []
    check("Dolphin service menus are installed", len(names) == 2, str(names))
    for name in names:
        path = os.path.join(menus, name)
        validate(check, path, KDE_SERVICE_MENU)
        menu = read(path)
        head = menu["Desktop Entry"]
        check(f"{name}: Type=Service", head.get("Type") == "Service", head.get("Type", ""))
        check(f"{name}: X-KDE-Priority=TopLevel", head.get("X-KDE-Priority") == "TopLevel", head.get("X-KDE-Priority", ""))
        types = [t for t in head.get("MimeType", "").split(";") if t]
        for action in [a for a in head.get("Actions", "").split(";") if a]:
            group = menu[f"Desktop Action {action}"]
            command = command_of(group.get("Exec", ""))
            check(f"{name} {action} runs one of moxshift's commands", command == action, group.get("Exec", ""))
            if not command:
                continue
            check_action(check, f"{name} {action}", group, command, "Icon")
            want = ["all/allfiles"] if command == "make" else [MOX]
            check(f"{name} {action} is offered for {want[0]}", types == want, str(types))
            found[("dolphin", command)] = None

    # Nemo (Cinnamon): the same three, for the same files.
    nemo = os.path.join(share, "nemo", "actions")
    names = sorted(os.listdir(nemo)) if os.path.isdir(nemo) else []
    check("Nemo actions are installed", len(names) == 3 and all(n.endswith(".nemo_action") for n in names), str(names))
    for name in names:
        action = read(os.path.join(nemo, name))
        check(f"{name}: one [Nemo Action] group", action.sections() == ["Nemo Action"], str(action.sections()))
        if "Nemo Action" not in action:
            continue
        group = action["Nemo Action"]
        unknown = sorted(k for k in group if re.sub(r"\[[A-Za-z_@]+\]$", "", k) not in NEMO_KEYS)
        check(f"{name}: only keys Nemo knows", not unknown, str(unknown))
        check(f"{name}: Selection Nemo takes", group.get("Selection", "").lower() in NEMO_SELECTIONS,
              group.get("Selection", ""))
        check(f"{name}: depends on moxshift", group.get("Dependencies") == "moxshift;", group.get("Dependencies", ""))
        command = command_of(group.get("Exec", ""))
        check(f"{name} runs one of moxshift's commands", command is not None, group.get("Exec", ""))
        if not command:
            continue
        check_action(check, name, group, command, "Icon-Name")
        if command == "make":
            check(f"{name}: for every file but folders", group.get("Extensions") == "nodirs;" and
                  "Mimetypes" not in group, str(dict(group)))
        else:
            check(f"{name}: for MOX files", group.get("Mimetypes") == f"{MOX};" and "Extensions" not in group,
                  str(dict(group)))
        found[("nemo", command)] = None

    for where in ("desktop", "dolphin", "nemo"):
        for command in COMMANDS:
            check(f"{where} offers {command}", (where, command) in found)
    for command in COMMANDS:
        check_options(check, program, command)
    return check.verdict("file manager")


if __name__ == "__main__":
    sys.exit(main())
