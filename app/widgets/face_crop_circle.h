// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One stored face as a small round picture: the face's box, with a margin, cut out of the
// thumbnail of the photo it was found in. People lists use it for a person's representative
// face; without a face, or for a face the store will not show (a private folder, no thumbnail),
// it shows a person placeholder.

#include <QImage>
#include <QWidget>

#include <optional>

class QPainter;

namespace zentu {

class DatabaseService;

// The round face picture in `square`: the crop stretched to it and cut to a circle, or for a null
// crop the placeholder (a person figure on the surface container high colour of `palette`).
void paintFaceCircle(QPainter& painter, const QRectF& square, const QImage& crop, const QPalette& palette);

class FaceCropCircle : public QWidget {
  Q_OBJECT

 public:
  // The store must outlive the widget.
  FaceCropCircle(DatabaseService& database, std::optional<qint64> faceId, double diameter,
                 QWidget* parent = nullptr);

  // A different face starts a new load; the crop on screen stays until the new one is ready.
  void setFaceId(std::optional<qint64> faceId);
  // Only repaints: the loaded crop is kept.
  void setDiameter(double diameter);

  std::optional<qint64> faceId() const { return _faceId; }
  double diameter() const { return _diameter; }
  bool isLoading() const { return _loading; }
  // Whether a crop is shown rather than the placeholder, and the size of the picture kept for it.
  bool hasCrop() const { return _payload.has_value(); }
  QSize cropSize() const { return _payload ? _payload->image.size() : QSize(); }

  QSize sizeHint() const override;

 signals:
  // A load has ended, with a crop or without one.
  void loadFinished();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The decoded thumbnail and the face's box in its normalised coordinates.
  struct Payload {
    // The face's part of the thumbnail.
    QImage image;
  };

  void _kickOff();
  void _applySize();

  DatabaseService& _database;
  std::optional<qint64> _faceId;
  double _diameter;
  std::optional<Payload> _payload;
  bool _loading = false;
  // Counts the loads, so that only the latest one's answer is kept.
  quint64 _generation = 0;
};

}  // namespace zentu
