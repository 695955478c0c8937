#!/usr/bin/env python3
"""Keeps each manual page in step with its program's --help text.

What --help names must be in the page: its options (in OPTIONS, or in COMMANDS where a command
takes them), its commands, its TINTORA_ variables (in ENVIRONMENT) and its exit statuses; and
the page lists no option, command or exit status that --help does not know. The page may say
more than --help about the environment (the simulator's finer settings, the XDG folders).

Usage: check_manpages.py PROGRAM PAGE [PROGRAM PAGE ...]
"""

import re
import subprocess
import sys

OPTION = re.compile(r"(?:^|[\s\[|,(])(--?[A-Za-z][A-Za-z-]*)")
VARIABLE = re.compile(r"\bTINTORA_[A-Z_]+\b")


def help_text(program):
    done = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise SystemExit(f"{program} --help ended with status {done.returncode}: {done.stderr}")
    return done.stdout


def from_help(text):
    """Options, commands, variables and exit statuses that a --help text names."""
    options = set(OPTION.findall(text))
    commands = set()
    in_commands = False
    for line in text.splitlines():
        if line.rstrip() == "Commands:":
            in_commands = True
            continue
        if in_commands and not line.strip():
            in_commands = False
        match = re.match(r"  ([a-z][a-z-]*)\b", line) if in_commands else None
        if match:
            commands.add(match.group(1))
    statuses = set()
    match = re.search(r"Exit status:(.*?)(?:\n\n|\Z)", text, re.S)
    if match:
        statuses = set(re.findall(r"(?:^|;)\s*(\d+)\b", match.group(1)))
    return options, commands, set(VARIABLE.findall(text)), statuses


def plain(roff):
    """The words of a roff line without its macro, fonts and escapes."""
    roff = re.sub(r"^\.[A-Za-z]+\s*", "", roff)
    roff = re.sub(r"\\f[BIRP]", "", roff)
    return roff.replace("\\-", "-").replace('"', "")


def sections(page):
    """Section name -> list of lines (roff, as written)."""
    found = {}
    current = None
    for line in page.splitlines():
        if line.startswith(".SH "):
            current = line[4:].strip().strip('"')
            found[current] = []
        elif current is not None:
            found[current].append(line)
    return found


def tagged(lines):
    """The first word of each .TP item's tag line."""
    words = []
    for before, line in zip(lines, lines[1:]):
        if before.strip() == ".TP":
            text = plain(line).split()
            if text:
                words.append(text[0])
    return words


def from_page(page):
    parts = sections(page)
    for needed in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                   "FILES", "EXAMPLES"):
        if needed not in parts:
            raise SystemExit(f"the page has no {needed} section")
    options = set()
    for name in ("OPTIONS", "COMMANDS"):
        for line in parts.get(name, []):
            options.update(OPTION.findall(plain(line)))
    commands = set(tagged(parts.get("COMMANDS", [])))
    variables = set(VARIABLE.findall(" ".join(plain(l) for l in parts["ENVIRONMENT"])))
    statuses = set(tagged(parts["EXIT STATUS"]))
    return options, commands, variables, statuses


def compare(program, page_path):
    with open(page_path, encoding="utf-8") as page:
        documented = from_page(page.read())
    named = from_help(help_text(program))
    problems = []
    for kind, in_help, in_page, both_ways in zip(
            ("option", "command", "environment variable", "exit status"), named, documented,
            (True, True, False, bool(named[3]))):
        for missing in sorted(in_help - in_page):
            problems.append(f"{page_path}: --help names the {kind} {missing}, the page does not")
        if both_ways:
            for extra in sorted(in_page - in_help):
                problems.append(f"{page_path}: the page names the {kind} {extra}, --help does not")
    if not named[0]:
        problems.append(f"{program} --help names no option at all")
    return problems


def main(arguments):
    if not arguments or len(arguments) % 2:
        raise SystemExit(__doc__)
    problems = []
    for program, page in zip(arguments[::2], arguments[1::2]):
        problems += compare(program, page)
    for problem in problems:
        print("FAIL:", problem, file=sys.stderr)
    if problems:
        return 1
    print("manual pages and --help agree")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
