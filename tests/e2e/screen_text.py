#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the words on a screen capture with tesseract, for tests that drive the real window.

  screen_text.py text <png>            prints the words read, one line of the screen a line (the
                                       capture is read twice: as it is and with faint words darkened)
  screen_text.py find <png> <phrase>   prints "x y", the screen position of the phrase's centre;
                                       exits 1 when the phrase is not on the capture
  screen_text.py marks <png> <y> <x> <x_end>
                                       prints the centres "x y" of the marks (icons, buttons) on
                                       the row of pixels at height y from x to x_end, left to
                                       right: where buttons without words are

Phrases match whole words in a row, ignoring case, punctuation and the difference of I and l.
"""
import re
import subprocess
import sys

# How a capture is prepared before it is read: as it is; with light grey turned black, for the
# faint hints in empty fields; negated, for light words on the dark main buttons.
READINGS = {
    "plain": None,
    "faint": ["-colorspace", "Gray", "-threshold", "80%"],
    "negated": ["-colorspace", "Gray", "-negate", "-threshold", "50%"],
}


def words(png, reading="plain"):
    """The words read, each as (line key, text, left, top, width, height) in screen pixels."""
    image, prepared = png, None
    if READINGS[reading]:
        image = "stdin"
        prepared = subprocess.run(["convert", png, *READINGS[reading], "png:-"], check=True, capture_output=True).stdout
    tsv = subprocess.run(["tesseract", image, "stdout", "--psm", "11", "tsv"], input=prepared,
                         check=True, capture_output=True).stdout.decode("utf-8", "replace")
    found = []
    for row in tsv.splitlines()[1:]:
        cells = row.split("\t")
        if len(cells) < 12 or cells[0] != "5" or not cells[11].strip():
            continue
        key = tuple(int(c) for c in cells[1:5])
        left, top, width, height = (int(c) for c in cells[6:10])
        found.append((key, cells[11].strip(), left, top, width, height))
    return found


def plain(text):
    # A capital I and a small l look alike in the program's typeface ("AI" reads "Al").
    return re.sub(r"[^\w]", "", text.lower()).replace("l", "i")


def lines(found):
    """The words grouped by the line tesseract put them on, in reading order."""
    grouped = {}
    for word in found:
        grouped.setdefault(word[0], []).append(word)
    return list(grouped.values())


def find(found, phrase):
    wanted = [plain(w) for w in phrase.split() if plain(w)]
    for line in lines(found):
        texts = [plain(w[1]) for w in line]
        for start in range(len(line) - len(wanted) + 1):
            if texts[start:start + len(wanted)] == wanted:
                first, last = line[start], line[start + len(wanted) - 1]
                left, top = first[2], min(w[3] for w in line[start:start + len(wanted)])
                bottom = max(w[3] + w[5] for w in line[start:start + len(wanted)])
                return (left + last[2] + last[4]) // 2, (top + bottom) // 2
    return None


def marks(png, y, x_from, x_to):
    """Centres of the runs of columns, right of x_from, that differ from the background at row y."""
    band = 25
    pgm = subprocess.run(
        ["convert", png, "-crop", f"100000x{band}+0+{max(0, y - band // 2)}", "+repage", "-colorspace", "Gray",
         "-depth", "8", "pgm:-"], check=True, capture_output=True).stdout
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+\d+\s", pgm)
    width, height, pixels = int(header[1]), int(header[2]), pgm[header.end():]
    columns = [[pixels[r * width + c] for r in range(height)] for c in range(width)]
    # The background is what lies at x_from, beside the phrase the row was found by.
    background = sorted(columns[x_from])[height // 2]
    ink = [x_from <= c < x_to and max(abs(v - background) for v in columns[c]) > 60 for c in range(width)]
    found, start, gap = [], None, 0
    for c in range(width + 4):
        if c < width and ink[c]:
            start = c if start is None else start
            gap, last = 0, c
        elif start is not None:
            gap += 1
            if gap > 3:
                if last - start >= 4:
                    found.append(((start + last) // 2, y))
                start = None
    return found


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "text":
        for reading in ("plain", "faint"):
            for line in lines(words(sys.argv[2], reading)):
                print(" ".join(w[1] for w in line))
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "find":
        for reading in READINGS:
            position = find(words(sys.argv[2], reading), sys.argv[3])
            if position is not None:
                print(*position)
                return 0
        return 1
    if len(sys.argv) == 6 and sys.argv[1] == "marks":
        for position in marks(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])):
            print(*position)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
