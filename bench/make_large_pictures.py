#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes the very large pictures the scan memory bench indexes: PNG files of WIDTH x HEIGHT
(8-bit RGB), written row by row with zlib so that the whole picture is never in memory here.

    make_large_pictures.py OUT_DIR COUNT WIDTH HEIGHT

The pictures are coloured stripes and gradients; each copy carries a text chunk of its own, so
every file has its own content (and identity) while the pixels are the same. Nothing is
downloaded; the time this takes is no part of any figure.
"""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def picture(width, height):
    # A few dozen row patterns, repeated in bands: quick to make, and a real picture to decode.
    patterns = []
    for t in range(48):
        row = bytearray(1 + 3 * width)  # the filter byte (none), then RGB
        for x in range(width):
            row[1 + 3 * x] = (x * 255 // width + 5 * t) & 255
            row[2 + 3 * x] = (t * 5 + (x >> 6)) & 255
            row[3 + 3 * x] = (255 - x * 255 // width) & 255
        patterns.append(bytes(row))
    compressor = zlib.compressobj(1)
    parts = [b"\x89PNG\r\n\x1a\n", chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))]
    pending = []
    pending_size = 0
    for y in range(height):
        data = compressor.compress(patterns[(y // 64) % len(patterns)])
        if data:
            pending.append(data)
            pending_size += len(data)
        if pending_size >= 1 << 20:
            parts.append(chunk(b"IDAT", b"".join(pending)))
            pending, pending_size = [], 0
    pending.append(compressor.flush())
    parts.append(chunk(b"IDAT", b"".join(pending)))
    return b"".join(parts)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    out, count, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(out, exist_ok=True)
    body = picture(width, height)
    end = chunk(b"IEND", b"")
    for n in range(count):
        copy = chunk(b"tEXt", b"Comment\x00copy %d" % n)
        with open(os.path.join(out, "large_%02d.png" % n), "wb") as f:
            f.write(body + copy + end)


if __name__ == "__main__":
    main()
