// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/plain_jpeg_copy.h"

namespace zentu {
namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;
constexpr unsigned char kBaselineFrame = 0xC0;
constexpr unsigned char kExtendedFrame = 0xC1;
constexpr unsigned char kHuffmanTables = 0xC4;
constexpr unsigned char kArithmeticConditioning = 0xCC;
constexpr unsigned char kJfif = 0xE0;
constexpr unsigned char kAdobe = 0xEE;
constexpr unsigned char kComment = 0xFE;

bool isRestart(unsigned char marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Every start-of-frame marker (the C0 to CF range less the tables and the reserved one): the
// kind of coding the picture uses.
bool isFrame(unsigned char marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != kHuffmanTables && marker != 0xC8 &&
         marker != kArithmeticConditioning;
}

bool isApplication(unsigned char marker) { return marker >= 0xE0 && marker <= 0xEF; }

}  // namespace

std::optional<QByteArray> plainJpegCopy(const QByteArray& jpeg) {
  const qsizetype size = jpeg.size();
  const auto at = [&jpeg](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
  if (size < 4 || at(0) != kMarker || at(1) != kStartOfImage) return std::nullopt;

  QByteArray copy;
  copy.reserve(size);
  copy.append(jpeg.constData(), 2);
  bool sawFrame = false;
  bool sawScan = false;
  qsizetype p = 2;
  while (p + 1 < size) {
    if (at(p) != kMarker) return std::nullopt;
    // Fill bytes may come before any marker.
    while (p + 1 < size && at(p + 1) == kMarker) ++p;
    if (p + 1 >= size) return std::nullopt;
    const unsigned char marker = at(p + 1);
    if (marker == kEndOfImage) {
      if (!sawScan) return std::nullopt;
      copy.append(jpeg.constData() + p, 2);
      return copy;
    }
    // A restart outside a scan, a second start of image, a byte that is no marker.
    if (isRestart(marker) || marker == kStartOfImage || marker == 0x00 || marker == 0x01) return std::nullopt;
    if (p + 3 >= size) return std::nullopt;
    const qsizetype length = (static_cast<qsizetype>(at(p + 2)) << 8) | at(p + 3);
    if (length < 2 || p + 2 + length > size) return std::nullopt;
    const char* segment = jpeg.constData() + p;
    const QByteArrayView payload(segment + 4, length - 2);

    bool keep = true;
    if (isFrame(marker)) {
      // Precision, height, width, component count: 6 bytes.
      if (marker != kBaselineFrame && marker != kExtendedFrame) return std::nullopt;
      if (sawFrame || payload.size() < 6) return std::nullopt;
      const int precision = static_cast<unsigned char>(payload[0]);
      const int components = static_cast<unsigned char>(payload[5]);
      if (precision != 8 || (components != 1 && components != 3)) return std::nullopt;
      sawFrame = true;
    } else if (marker == kArithmeticConditioning) {
      return std::nullopt;
    } else if (isApplication(marker)) {
      // JFIF tells a YCbCr picture, Adobe's segment whether three components are RGB: the rest
      // is metadata.
      keep = (marker == kJfif && payload.startsWith(QByteArrayView("JFIF\0", 5))) ||
             (marker == kAdobe && payload.startsWith(QByteArrayView("Adobe")));
    } else if (marker == kComment) {
      keep = false;
    } else if (marker == kStartOfScan && !sawFrame) {
      return std::nullopt;
    }
    if (keep) copy.append(segment, 2 + length);
    p += 2 + length;
    if (marker != kStartOfScan) continue;

    // The coded data runs to the next marker: a 0xFF in it is followed by a stuffed zero, a
    // restart marker or a fill byte.
    qsizetype end = p;
    while (end + 1 < size) {
      if (at(end) != kMarker) {
        ++end;
        continue;
      }
      const unsigned char next = at(end + 1);
      if (next == 0x00 || isRestart(next)) {
        end += 2;
      } else if (next == kMarker) {
        ++end;
      } else {
        break;
      }
    }
    if (end + 1 >= size) return std::nullopt;  // cut short: no marker after the data
    copy.append(jpeg.constData() + p, end - p);
    p = end;
    sawScan = true;
  }
  return std::nullopt;
}

}  // namespace zentu
