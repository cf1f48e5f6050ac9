#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the package's Debian changelog from the project's git history.

    make_changelog.py REPOSITORY BASE_VERSION TOP_VERSION MAINTAINER OUTPUT

One entry a day with commits, newest first: its version is the one a build of that day's last
commit carries (BASE_VERSION+<commits>.<hash>; the newest entry TOP_VERSION, this build's own),
its date that commit's, its lines the subjects of the day's commits. Nothing depends on when or
where it runs, so two builds of one commit write the same file.
"""
import datetime
import subprocess
import sys
import textwrap


def commits(repository: str) -> list[tuple[str, int, str]]:
    """(short hash, commit time, subject) of every commit, oldest first."""
    out = subprocess.run(["git", "-C", repository, "log", "--reverse", "--format=%h%x00%ct%x00%s", "--abbrev=7"],
                         check=True, capture_output=True, text=True).stdout
    return [(h, int(t), s) for h, t, s in (line.split("\0", 2) for line in out.splitlines() if line)]


def entries(history: list[tuple[str, int, str]], base: str, top: str) -> list[tuple[str, int, list[str]]]:
    days: list[tuple[str, int, list[str]]] = []
    current_day = None
    for count, (short, when, subject) in enumerate(history, start=1):
        day = datetime.datetime.fromtimestamp(when, datetime.timezone.utc).date()
        if day != current_day:
            days.append(("", 0, []))
            current_day = day
        subjects = days[-1][2]
        days[-1] = (f"{base}+{count}.{short}", when, subjects + [subject])
    if days:
        days[-1] = (top, days[-1][1], days[-1][2])
    return list(reversed(days))


def bullet(subject: str) -> str:
    # Indented continuation lines keep a long subject inside its item.
    return "\n".join(textwrap.wrap(subject.strip() or "(no subject)", width=76, initial_indent="  * ",
                                   subsequent_indent="    ", break_on_hyphens=False))


def main() -> int:
    repository, base, top, maintainer, output = sys.argv[1:6]
    text = []
    for version, when, subjects in entries(commits(repository), base, top):
        date = datetime.datetime.fromtimestamp(when, datetime.timezone.utc).strftime("%a, %d %b %Y %H:%M:%S +0000")
        text.append(f"zentu ({version}) stable; urgency=medium\n\n"
                    + "\n".join(bullet(s) for s in subjects)
                    + f"\n\n -- {maintainer}  {date}\n")
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
