#include "app/widgets/face_crop_circle.h"

#include "app/services/library/database_service.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"
#include "shared/face_crop.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <cmath>

namespace zentu {
namespace {

const QString kFaceCropTag = QStringLiteral("face crop");

// The face's part (its box with the margin) of the first frame of the picture file, or a null
// image when it cannot be read or decoded. Only that part is kept: a list of thousands of people
// holding each one's whole thumbnail took hundreds of megabytes.
QImage readFaceCrop(const QString& path, const FaceCropInfo& box) {
  QImageReader reader(path);
  reader.setAutoTransform(false);  // face boxes are stored against the thumbnail as written
  const QImage image = reader.read();
  if (image.isNull()) return image;
  const NormalizedRect crop = cropRect(box.bboxX, box.bboxY, box.bboxW, box.bboxH);
  const QRectF source(crop.left * image.width(), crop.top * image.height(), crop.width * image.width(),
                      crop.height * image.height());
  return image.copy(source.toAlignedRect().intersected(image.rect()));
}

}  // namespace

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
  const int side = static_cast<int>(std::ceil(_diameter));
  return {side, side};
}

void FaceCropCircle::_applySize() {
  setFixedSize(sizeHint());
  updateGeometry();
}

void FaceCropCircle::_kickOff() {
  const quint64 generation = ++_generation;
  if (!_faceId) {
    _payload.reset();
    _loading = false;
    update();
    emit loadFinished();
    return;
  }
  _loading = true;
  [](FaceCropCircle* self, qint64 faceId, quint64 generation) -> QCoro::Task<void> {
    QPointer<FaceCropCircle> guard(self);
    std::optional<Payload> payload;
    try {
      const std::optional<FaceCropInfo> info = self->_database.getFaceCropInfo(faceId);
      if (info && QFileInfo(info->thumbnailPath).isFile()) {
        QImage image = co_await runOnWorker([box = *info] { return readFaceCrop(box.thumbnailPath, box); });
        if (!guard) co_return;
        if (!image.isNull()) payload = Payload{std::move(image)};
      }
    } catch (const std::exception& error) {
      logError(kFaceCropTag, QStringLiteral("face %1: %2").arg(faceId).arg(QString::fromUtf8(error.what())));
    } catch (...) {
      logError(kFaceCropTag, QStringLiteral("face %1: unknown failure").arg(faceId));
    }
    if (!guard || generation != guard->_generation) co_return;
    // A face that cannot be shown replaces an earlier crop with the placeholder.
    guard->_payload = std::move(payload);
    guard->_loading = false;
    guard->update();
    emit guard->loadFinished();
  }(this, *_faceId, generation);
}

void FaceCropCircle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!_payload) {
    _paintPlaceholder(painter);
    return;
  }
  const QImage& image = _payload->image;
  const QRectF square(0, 0, _diameter, _diameter);
  QPainterPath circle;
  circle.addEllipse(square);
  painter.setClipPath(circle);
  // Stretched to the whole square: the crop's own aspect ratio is not kept.
  painter.drawImage(square, image);
}

void FaceCropCircle::_paintPlaceholder(QPainter& painter) const {
  const QRectF square(0, 0, _diameter, _diameter);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(QPalette::Button));  // surface container high
  painter.drawEllipse(square);

  // A person figure 0.6 x the diameter: a head and the arc of the shoulders.
  const double figure = 0.6 * _diameter;
  const QPointF centre = square.center();
  const QRectF box(centre.x() - figure / 2, centre.y() - figure / 2, figure, figure);
  painter.setBrush(palette().color(QPalette::PlaceholderText));  // on-surface variant
  const double head = figure * 0.42;
  painter.drawEllipse(QRectF(centre.x() - head / 2, box.top() + figure * 0.08, head, head));
  QPainterPath shoulders;
  const QRectF body(box.left() + figure * 0.12, box.top() + figure * 0.58, figure * 0.76, figure * 0.7);
  shoulders.moveTo(body.left(), body.top() + body.height() / 2);
  shoulders.arcTo(body, 180, -180);
  shoulders.lineTo(body.left(), body.top() + body.height() / 2);
  painter.drawPath(shoulders.intersected([&] {
    QPainterPath clip;
    clip.addRect(box);
    return clip;
  }()));
}

}  // namespace zentu
