#!/usr/bin/env python3
"""Writes the manual page pixcomp(1) from the tool's own help, so that the page cannot drift from
the tool: help2man turns `pixcomp --help` into the page, and a COMMANDS section made here from
`pixcomp COMMAND --help` of every command that the top-level help lists is included in it, with
the fixed sections of pixcomp.h2m.

Usage: write_manual.py --tool PIXCOMP --help2man HELP2MAN --version VERSION --library TEXT
                       --include FIXED.h2m --output pixcomp.1
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# A row of an option or command table: two spaces, the tag, two or more spaces, its text.
TABLE_ROW = re.compile(r"^  (\S.*?)  +(\S.*)$")
# A further usage line under a command's "Usage:" line.
USAGE_ALTERNATIVE = re.compile(r"^  or:  (\S.*)$")
# A row of the top-level Commands: table: a name as long as its column leaves one space.
COMMAND_ROW = re.compile(r"^  ([a-z][a-z0-9-]*) +\S")


def fail(message):
    sys.exit(f"write_manual.py: {message}")


def run_help(tool, arguments, environment):
    result = subprocess.run([tool, *arguments, "--help"], capture_output=True, text=True,
                            env=environment, check=False)
    if result.returncode != 0:
        fail(f"{' '.join([tool, *arguments, '--help'])} exited {result.returncode}: "
             f"{result.stderr.strip()}")
    return result.stdout


def commands_of(top_help):
    """The command names of the "Commands:" table of the top-level help, in its order."""
    lines = top_help.splitlines()
    if "Commands:" not in lines:
        fail("the tool's help has no Commands: table")
    names = []
    for line in lines[lines.index("Commands:") + 1:]:
        row = COMMAND_ROW.match(line)
        if row is None:
            break
        names.append(row.group(1))
    if not names:
        fail("the tool's Commands: table is empty")
    return names


def escape(text):
    """Text as roff reads it literally: backslashes and hyphens escaped, and a line that would
    start with a control character kept as text."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def roff_of_help(help_text):
    """A command's help as roff: prose paragraphs filled, table rows as tagged paragraphs with
    their continuation lines, and an indented line under prose kept on a line of its own."""
    out = []
    state = "start"  # "prose", "row" or "start" (after a blank line)
    for line in help_text.splitlines():
        if not line.strip():
            state = "start"
            continue
        row = TABLE_ROW.match(line)
        alternative = USAGE_ALTERNATIVE.match(line)
        if alternative is not None and state == "prose":
            # Another form of the command, on a line of its own under its Usage: line.
            out += [".br", escape("or: " + alternative.group(1))]
        elif not line.startswith(" "):
            if state != "prose":
                out.append(".PP")
            out.append(escape(line))
            state = "prose"
        elif row is not None and len(line) - len(line.lstrip()) == 2:
            out += [".TP", f"\\fB{escape(row.group(1))}\\fR", escape(row.group(2))]
            state = "row"
        elif state == "row":
            out.append(escape(line.strip()))
        else:
            if state == "start":
                out.append(".PP")
            out += [".br", escape(line.strip())]
            state = "prose"
    return out


def main():
    parser = argparse.ArgumentParser()
    for option in ("--tool", "--help2man", "--version", "--library", "--include", "--output"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()

    # The page describes an installed tool, not this build: the library it names is the one the
    # installed tool finds by default.
    environment = dict(os.environ, PIXCOMP_LIBRARY=options.library)
    section = ["[COMMANDS]"]
    for command in commands_of(run_help(options.tool, [], environment)):
        section.append(f'.SS "pixcomp {command}"')
        section += roff_of_help(run_help(options.tool, [command], environment))

    with tempfile.NamedTemporaryFile("w", suffix=".h2m", delete=False) as commands:
        commands.write("\n".join(section) + "\n")
    try:
        result = subprocess.run(
            [options.help2man, "--no-info", "--section=1", f"--version-string={options.version}",
             "--name=merge, flip and inspect PNG images with libpixcomp",
             f"--include={options.include}", f"--include={commands.name}",
             f"--output={options.output}", options.tool],
            env=environment, capture_output=True, text=True, check=False)
    finally:
        os.unlink(commands.name)
    if result.returncode != 0:
        fail(f"help2man failed: {result.stderr.strip()}")


if __name__ == "__main__":
    main()
