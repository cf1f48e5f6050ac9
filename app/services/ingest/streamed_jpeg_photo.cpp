#include "app/services/ingest/streamed_jpeg_photo.h"

#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "app/services/ingest/jpeg_row_decoder.h"
#include "shared/image_stats.h"
#include "shared/streamed_box.h"

#include <algorithm>
#include <exception>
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
    const auto [blurWidth, blurHeight] = blurGridSize(uprightWidth, uprightHeight);
    std::optional<UprightBoxGrid> blur;
    if (blurWidth > 2 && blurHeight > 2) blur.emplace(width, height, orientation, blurWidth, blurHeight);
    UprightBoxGrid colours(width, height, orientation, kColorGridSide, kColorGridSide);
    const int factor = previewFactor(uprightWidth, uprightHeight, previewLongSide, previewShortSide);
    RowBoxReducer preview(width, height, std::max(1, width / factor), std::max(1, height / factor));

    std::vector<std::vector<std::pair<int, int>>> ranges{colours.rowRanges(), preview.rowRanges()};
    if (blur) ranges.push_back(blur->rowRanges());
    RowSums sums(width, ranges);
    const bool complete = decoder.readRows([&](int y, const std::uint8_t* rgba) {
      sums.assign(rgba);
      if (blur) blur->addRow(y, sums);
      colours.addRow(y, sums);
      preview.addRow(y, sums);
    });
    if (!complete) return streamFailure(decoder.error());

    StreamedJpegPhoto photo;
    photo.width = uprightWidth;
    photo.height = uprightHeight;
    photo.blurScore = blur ? laplacianVarianceOfGrid(blur->result().view()) : 0.0;
    photo.dominantColorsJson = QString::fromStdString(colorListJson(dominantColorsOfGrid(colours.result().view())));
    photo.preview = asRgba(applyExifOrientation(toQImage(preview.takeResult()), orientation));
    if (photo.preview.isNull()) return streamFailure(QStringLiteral("out of memory making the preview"));
    return StreamedJpegResult{std::move(photo), QString()};
  } catch (const std::exception& e) {
    // Out of memory, or sizes the box averages cannot hold: the whole-picture decoder decides.
    return streamFailure(QStringLiteral("cannot read the picture by rows: %1").arg(QString::fromLocal8Bit(e.what())));
  }
}

}  // namespace zentu
