// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/streamed_jpeg_photo.h"

#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "app/services/ingest/jpeg_row_decoder.h"
#include "shared/image_stats.h"
#include "shared/streamed_box.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace zentu {
namespace {

StreamedJpegResult streamFailure(const QString& reason) { return StreamedJpegResult{std::nullopt, reason}; }

// The whole factor the preview is reduced by.
int previewFactor(int uprightWidth, int uprightHeight, int previewLongSide, int previewShortSide) {
  const int longSide = std::max(uprightWidth, uprightHeight);
  const int shortSide = std::min(uprightWidth, uprightHeight);
  return std::max(1, std::min(longSide / std::max(1, previewLongSide), shortSide / std::max(1, previewShortSide)));
}

// The largest reduction the decoder's inverse transform can make (1, 2, 4 or 8) that leaves the
// upright picture at least as large as the preview asks: what the preview, the thumbnails and
// the measures are made from.
int decodeScale(int uprightWidth, int uprightHeight, int previewLongSide, int previewShortSide) {
  const int longSide = std::max(uprightWidth, uprightHeight);
  const int shortSide = std::min(uprightWidth, uprightHeight);
  int scale = 1;
  for (int next = 2; next <= 8; next *= 2) {
    // The decoder rounds a reduced side up.
    const int reducedLong = (longSide + next - 1) / next;
    const int reducedShort = (shortSide + next - 1) / next;
    if (reducedLong < previewLongSide || reducedShort < previewShortSide) break;
    scale = next;
  }
  return scale;
}

}  // namespace

qint64 streamedJpegHeldPixels(int width, int height, int previewLongSide, int previewShortSide) {
  const qint64 factor = previewFactor(width, height, previewLongSide, previewShortSide);
  const qint64 preview = std::max<qint64>(1, width / factor) * std::max<qint64>(1, height / factor);
  // The decoder's row and the running sums of the three box averages, each about a row of
  // pixels or two.
  return preview + 8 * static_cast<qint64>(width);
}

StreamedJpegResult readJpegPhotoStreamed(const QByteArray& jpeg, int orientation, int previewLongSide,
                                         int previewShortSide, qint64 maxPixels) {
  JpegRowDecoder decoder(jpeg);
  if (!decoder.isOpen()) return streamFailure(decoder.error());
  const int width = decoder.width();
  const int height = decoder.height();
  if (static_cast<qint64>(width) * height > maxPixels) {
    return streamFailure(QStringLiteral("image too large to decode: %1x%2 pixels, the limit is %3 pixels")
                       .arg(width)
                       .arg(height)
                       .arg(maxPixels));
  }

  try {
    const auto [uprightWidth, uprightHeight] = uprightSize(width, height, orientation);
    // A camera photo is decoded reduced in the inverse transform to about the preview's size:
    // decoding every pixel cost most of its indexing time. The measures' grids keep the sizes
    // the whole picture gives them (smaller than the reduced one), so their values differ from
    // the whole picture's by rounding only.
    decoder.setScale(decodeScale(uprightWidth, uprightHeight, previewLongSide, previewShortSide));
    if (!decoder.isOpen()) return streamFailure(decoder.error());
    const int rowsWidth = decoder.rowWidth();
    const int rowsHeight = decoder.rowCount();
    const auto [readWidth, readHeight] = uprightSize(rowsWidth, rowsHeight, orientation);
    const auto [blurWidth, blurHeight] = blurGridSize(uprightWidth, uprightHeight);
    std::optional<UprightBoxGrid> blur;
    if (blurWidth > 2 && blurHeight > 2) blur.emplace(rowsWidth, rowsHeight, orientation, blurWidth, blurHeight);
    UprightBoxGrid colours(rowsWidth, rowsHeight, orientation, kColorGridSide, kColorGridSide);
    const int factor = previewFactor(readWidth, readHeight, previewLongSide, previewShortSide);
    // A picture too small to reduce is its own preview: its rows are kept as they come, which
    // gives the bytes a reduction by 1 would (each pixel its own box) without summing a range
    // per pixel.
    std::optional<RowBoxReducer> reducer;
    RgbaImage whole;
    if (factor > 1) {
      reducer.emplace(rowsWidth, rowsHeight, std::max(1, rowsWidth / factor), std::max(1, rowsHeight / factor));
    } else {
      whole = RgbaImage(rowsWidth, rowsHeight);
    }

    std::vector<std::vector<std::pair<int, int>>> ranges{colours.rowRanges()};
    if (reducer) ranges.push_back(reducer->rowRanges());
    if (blur) ranges.push_back(blur->rowRanges());
    RowSums sums(rowsWidth, ranges);
    const std::size_t rowBytes = static_cast<std::size_t>(rowsWidth) * 4;
    const bool complete = decoder.readRows([&](int y, const std::uint8_t* rgba) {
      sums.assign(rgba);
      if (blur) blur->addRow(y, sums);
      colours.addRow(y, sums);
      if (reducer) {
        reducer->addRow(y, sums);
      } else {
        std::memcpy(whole.row(y), rgba, rowBytes);
      }
    });
    if (!complete) return streamFailure(decoder.error());

    StreamedJpegPhoto photo;
    photo.width = uprightWidth;
    photo.height = uprightHeight;
    photo.blurScore = blur ? laplacianVarianceOfGrid(blur->result().view()) : 0.0;
    photo.dominantColorsJson = QString::fromStdString(colorListJson(dominantColorsOfGrid(colours.result().view())));
    photo.preview = asRgba(applyExifOrientation(toQImage(reducer ? reducer->takeResult() : std::move(whole)), orientation));
    if (photo.preview.isNull()) return streamFailure(QStringLiteral("out of memory making the preview"));
    return StreamedJpegResult{std::move(photo), QString()};
  } catch (const std::exception& e) {
    // Out of memory, or sizes the box averages cannot hold: the whole-picture decoder decides.
    return streamFailure(QStringLiteral("cannot read the picture by rows: %1").arg(QString::fromLocal8Bit(e.what())));
  }
}

}  // namespace zentu
