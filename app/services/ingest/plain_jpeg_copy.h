// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The picture of a small JPEG photo, copied as it is stored, without its metadata: what a photo
// that already fits its display thumbnail keeps as that thumbnail. Encoding such a picture
// again cost more than decoding it, gave a file of no more detail, and moved its colours by
// a second round of compression.

#include <QByteArray>

#include <optional>

namespace zentu {

// The bytes of a baseline (or extended sequential, Huffman-coded) 8-bit JPEG of one or three
// components, from its start to the end of its first picture, with every application segment
// left out except the two that say how to read its colours (JFIF and Adobe), and every
// comment: no EXIF, XMP, colour profile or maker data, nothing after the picture's end. None
// for other kinds of JPEG (progressive, arithmetic-coded, 12-bit, CMYK) and for bytes whose
// markers do not hold together (cut short, no picture).
std::optional<QByteArray> plainJpegCopy(const QByteArray& jpeg);

}  // namespace zentu
