#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every source file of the project names its licence in an SPDX line near its top.

    spdx.py [REPOSITORY_ROOT]         lists the source files without the line; fails if any
    spdx.py --add [REPOSITORY_ROOT]   adds the line where it is missing

Source files are the tracked C++ files, scripts (Python, shell, JavaScript, CMake) and every
tracked file that starts with "#!". The line goes first, or right after a "#!" line.
"""
import pathlib
import subprocess
import sys

IDENTIFIER = "SPDX-License-Identifier: GPL-3.0-or-later"
SLASH_COMMENTS = {".cpp", ".h", ".mjs", ".js"}
HASH_COMMENTS = {".py", ".sh", ".bash", ".cmake"}
# Looked for in the first lines only, so that a file quoting it further down does not count.
HEAD_LINES = 3


def comment_for(path: pathlib.Path, text: str) -> str | None:
    if path.suffix in SLASH_COMMENTS:
        return "// "
    if path.suffix in HASH_COMMENTS or path.name == "CMakeLists.txt" or text.startswith("#!"):
        return "# "
    return None


def tracked_files(root: pathlib.Path) -> list[pathlib.Path]:
    names = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], check=True,
                           capture_output=True).stdout.decode().split("\0")
    return [root / name for name in names if name]


def main() -> int:
    arguments = sys.argv[1:]
    add = "--add" in arguments
    arguments = [a for a in arguments if a != "--add"]
    root = pathlib.Path(arguments[0] if arguments else ".").resolve()
    missing = []
    for path in tracked_files(root):
        try:
            text = path.read_text(encoding="utf-8")
        except (UnicodeDecodeError, FileNotFoundError, IsADirectoryError):
            continue  # binary data, or a file deleted but not yet staged
        comment = comment_for(path, text)
        if comment is None or IDENTIFIER in "\n".join(text.splitlines()[:HEAD_LINES]):
            continue
        missing.append(path.relative_to(root))
        if add:
            line = f"{comment}{IDENTIFIER}\n"
            if text.startswith("#!"):
                first, _, rest = text.partition("\n")
                text = f"{first}\n{line}{rest}"
            else:
                text = line + text
            path.write_text(text, encoding="utf-8")
    if add:
        print(f"added the SPDX line to {len(missing)} file(s)")
        return 0
    for name in missing:
        print(f"no SPDX line: {name}")
    if missing:
        print(f'{len(missing)} source file(s) without "{IDENTIFIER}" in their first lines '
              f"(scripts/lib/spdx.py --add adds it)", file=sys.stderr)
        return 1
    print("every source file names its licence")
    return 0


if __name__ == "__main__":
    sys.exit(main())
