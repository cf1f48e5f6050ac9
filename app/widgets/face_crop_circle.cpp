// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/face_crop_circle.h"

#include "app/widgets/face_crop_loader.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <cmath>

namespace zentu {

// Draws a face as a round picture, or a person figure when there is no crop, and loads that crop
// for a widget. A new face id starts a coroutine that fetches the crop, stores it and asks for a
// repaint, which draws whatever is stored at that moment. Loads may overlap: a counter raised at
// each start lets an answer recognise that it is out of date.
void paintFaceCircle(QPainter& painter, const QRectF& square, const QImage& crop, const QPalette& palette) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!crop.isNull()) {
    QPainterPath circle;
    circle.addEllipse(square);
    painter.setClipPath(circle, Qt::IntersectClip);
    // Stretched to the whole square: the crop's own aspect ratio is not kept.
    painter.drawImage(square, crop);
    painter.restore();
    return;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette.color(QPalette::Button));  // surface container high
  painter.drawEllipse(square);

  // A person figure 0.6 x the diameter: a head and the arc of the shoulders.
  const double figure = 0.6 * square.width();
  const QPointF centre = square.center();
  const QRectF box(centre.x() - figure / 2, centre.y() - figure / 2, figure, figure);
  painter.setBrush(palette.color(QPalette::PlaceholderText));  // on-surface variant
  const double head = figure * 0.42;
  painter.drawEllipse(QRectF(centre.x() - head / 2, box.top() + figure * 0.08, head, head));
  QPainterPath shoulders;
  const QRectF body(box.left() + figure * 0.12, box.top() + figure * 0.58, figure * 0.76, figure * 0.7);
  shoulders.moveTo(body.left(), body.top() + body.height() / 2);
  // Sweeps clockwise from the left end over the top, so only the upper half is drawn: at a
  // diameter of 100 the body starts at 54.8 and the arc ends at 75.8.
  shoulders.arcTo(body, 180, -180);
  shoulders.lineTo(body.left(), body.top() + body.height() / 2);
  painter.drawPath(shoulders.intersected([&] {
    QPainterPath clip;
    clip.addRect(box);
    return clip;
  }()));
  painter.restore();
}

FaceCropCircle::FaceCropCircle(DatabaseService& database, std::optional<qint64> faceId, double diameter,
                               QWidget* parent)
    : QWidget(parent), _database(database), _faceId(faceId), _diameter(diameter) {
  _applySize();
  _kickOff();
}

void FaceCropCircle::setFaceId(std::optional<qint64> faceId) {
  if (faceId == _faceId) return;
  _faceId = faceId;
  _kickOff();
}

void FaceCropCircle::setDiameter(double diameter) {
  if (diameter == _diameter) return;
  _diameter = diameter;
  _applySize();
  update();
}

QSize FaceCropCircle::sizeHint() const {
  // Rounded up so the circle is not cut off: 40.5 needs 41 pixels.
  const int side = static_cast<int>(std::ceil(_diameter));
  return {side, side};
}

void FaceCropCircle::_applySize() {
  setFixedSize(sizeHint());
  updateGeometry();
}

void FaceCropCircle::_kickOff() {
  // Raised before the check for no face, so that clearing the face also discards a load still
  // running.
  const quint64 generation = ++_generation;
  if (!_faceId) {
    _payload.reset();
    _loading = false;
    update();
    // Emitted before the call returns: during construction nobody can be connected yet, so ask
    // isLoading() as well.
    emit loadFinished();
    return;
  }
  _loading = true;
  // The values are parameters, not captures: the coroutine keeps its parameters, while captures
  // would die with the temporary lambda at the first suspension.
  [](FaceCropCircle* self, qint64 faceId, quint64 generation) -> QCoro::Task<void> {
    QPointer<FaceCropCircle> guard(self);
    FaceCrops crops = co_await loadFaceCrops(self->_database, {faceId});
    // The widget may be gone after the wait, so the guard is tested first. An outdated answer
    // leaves _loading set for the newer load.
    if (!guard || generation != guard->_generation) co_return;
    // A face that cannot be shown replaces an earlier crop with the placeholder.
    guard->_payload.reset();
    if (!crops.empty() && !crops.front().second.isNull()) guard->_payload = Payload{std::move(crops.front().second)};
    guard->_loading = false;
    guard->update();
    emit guard->loadFinished();
  }(this, *_faceId, generation);
}

void FaceCropCircle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintFaceCircle(painter, QRectF(0, 0, _diameter, _diameter), _payload ? _payload->image : QImage(), palette());
}

}  // namespace zentu
