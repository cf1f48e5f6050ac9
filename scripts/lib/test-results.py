#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Counts the test cases GoogleTest ran and skipped, from the JSON reports each test program
writes, and refuses a skip the README does not explain.

CTest counts programs, and a program whose every case skipped passes, so a missing tool could
silently turn a whole suite off. Each program writes its report (tests/CMakeLists.txt); this
reads them all after a run.

Usage: test-results.py REPORTS_DIR README [--strict]
With --strict (CI), a skipped case that the README's "Tests that may skip" list does not name
fails the run.
"""
import json
import pathlib
import re
import sys

SECTION = "### Tests that may skip"


def allowed_skips(readme: pathlib.Path) -> set[str]:
    """The case names (Suite.Name, `*` allowed at the end) listed under SECTION."""
    names, inside = set(), False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            inside = line.strip() == SECTION
            continue
        match = re.match(r"^- `([^`]+)`", line) if inside else None
        if match:
            names.add(match.group(1))
    return names


def is_allowed(case: str, allowed: set[str]) -> bool:
    return any(case == name or (name.endswith("*") and case.startswith(name[:-1])) for name in allowed)


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    reports, readme = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    strict = "--strict" in sys.argv[3:]
    ran, skipped, unreadable = 0, [], []
    for report in sorted(reports.glob("*.json")):
        try:
            data = json.loads(report.read_text(encoding="utf-8"))
        except (OSError, ValueError) as error:
            unreadable.append(f"{report.name}: {error}")
            continue
        for suite in data.get("testsuites", []):
            for case in suite.get("testsuite", []):
                if case.get("status") != "RUN":
                    continue  # a disabled case
                name = f"{suite.get('name')}.{case.get('name')}"
                if case.get("result") == "SKIPPED":
                    skipped.append((report.stem, name))
                else:
                    ran += 1
    print(f"test cases: {ran} ran, {len(skipped)} skipped")
    allowed = allowed_skips(readme)
    unexplained = [(program, name) for program, name in skipped if not is_allowed(name, allowed)]
    for program, name in skipped:
        mark = "" if is_allowed(name, allowed) else "  (not in the README's list)"
        print(f"  skipped: {program}: {name}{mark}")
    for line in unreadable:
        print(f"  unreadable report: {line}")
    if strict and (unexplained or unreadable):
        print(f"{len(unexplained)} skipped case(s) the README does not explain "
              f"under \"{SECTION}\"; a skip in CI is a failure", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
