// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Drawing shared by the photo tiles of the grid and the rows of the recents list: the cached
// thumbnail (never decoded here), the broken-image mark and a video's marks.

#include <QPalette>
#include <QRect>
#include <QString>

class QPainter;

namespace zentu {

class ThumbnailCache;

// The cached thumbnail of `thumbnailPath` filling `area`; nothing while it is decoded (the
// caller's placeholder shows), the broken-image mark when there is no readable thumbnail.
void paintThumbnail(QPainter* painter, const QRect& area, const QPalette& palette, ThumbnailCache& cache,
                    const QString& thumbnailPath, qreal devicePixelRatio, int cornerRadius);
// A picture frame crossed out, in the outline colour.
void paintBrokenImage(QPainter* painter, const QRect& area, const QPalette& palette);
// The play mark of a video at the lower left of its picture.
void paintPlayMark(QPainter* painter, const QRect& picture, const QPalette& palette);
// A short text ("1:05") on a dark chip at the lower right of the picture.
void paintCornerLabel(QPainter* painter, const QRect& picture, const QPalette& palette, const QString& text);

}  // namespace zentu
