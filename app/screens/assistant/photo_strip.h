// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A row of square thumbnails with rounded corners, read from a ThumbnailCache: a quiet
// placeholder shows while a thumbnail is decoded on the cache's workers, and the strip repaints
// when the cache says one of its own is ready. Without any picture it shows one placeholder with
// a glyph, so a cover never collapses.

#include "app/widgets/glyph_icon.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace zentu {

class ThumbnailCache;

class PhotoStrip : public QWidget {
  Q_OBJECT

 public:
  struct Shape {
    int side = 56;         // each picture is side × side
    int gap = 6;           // between two pictures
    int cornerRadius = 8;
  };

  // `emptyGlyph`: the mark on the lone placeholder when there is no picture; none: the strip
  // takes no room when empty.
  PhotoStrip(ThumbnailCache& thumbnails, std::vector<QString> paths, Shape shape, std::optional<Glyph> emptyGlyph,
             QWidget* parent = nullptr);

  const std::vector<QString>& paths() const { return _paths; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int _tileCount() const;

  ThumbnailCache& _thumbnails;
  std::vector<QString> _paths;
  Shape _shape;
  std::optional<Glyph> _emptyGlyph;
};

}  // namespace zentu
