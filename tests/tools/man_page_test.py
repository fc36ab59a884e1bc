#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""xwdtool(1) and `xwdtool --help` name the same options, and the page
renders without a warning. Usage: man_page_test.py XWDTOOL PAGE"""
import re
import subprocess
import sys


def help_options(xwdtool):
    text = subprocess.run([xwdtool, "--help"], check=True, capture_output=True, text=True).stdout
    options = set()
    for line in text.split("options:", 1)[1].splitlines():
        match = re.match(r"\s+(-[\w-]+(?:, -[\w-]+)?)", line)
        if match:
            options.update(o.strip() for o in match.group(1).split(","))
    return options


def page_options(page):
    lines = open(page, encoding="utf-8").read().splitlines()
    section = ""
    options = set()
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            section = line[3:].strip()
        elif section == "OPTIONS" and line == ".TP" and i + 1 < len(lines):
            item = lines[i + 1].replace("\\-", "-")
            options.update(re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", item))
    return options


def main():
    xwdtool, page = sys.argv[1], sys.argv[2]
    said, documented = help_options(xwdtool), page_options(page)
    failures = 0
    for option in sorted(said - documented):
        print(f"FAIL: --help has {option}, the manual page does not")
        failures += 1
    for option in sorted(documented - said):
        print(f"FAIL: the manual page has {option}, --help does not")
        failures += 1
    if len(said) < 10:
        print(f"FAIL: only {len(said)} options read from --help")
        failures += 1
    rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                              env={"MANWIDTH": "80", "PATH": "/usr/bin:/bin"})
    if rendered.returncode != 0 or rendered.stderr.strip():
        print(f"FAIL: man -l: {rendered.returncode} {rendered.stderr.strip()}")
        failures += 1
    print(f"{len(said)} options alike" if failures == 0 else f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
