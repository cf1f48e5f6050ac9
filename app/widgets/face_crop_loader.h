// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading the small round pictures of faces: each face's box read from the store and its part of
// the photo's thumbnail decoded and cut, all off the UI thread; and a bounded cache of the crops
// of a long list, which loads only the faces its rows ask for as they are painted.

#include <QHash>
#include <QImage>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <utility>
#include <vector>

namespace zentu {

class DatabaseService;

// Faces and their crops; a null image for a face the store will not show (no such face, a
// private folder, no thumbnail) or whose thumbnail cannot be read.
using FaceCrops = std::vector<std::pair<qint64, QImage>>;

// The crops of these faces, in their order. The boxes are read through a store of the worker's
// own, the thumbnails decoded on a worker; with `largestSide` above 0 a crop is scaled down to
// fit a square of that many pixels (it is stretched to its square when painted). A face that
// fails is logged and has no crop; the others are read all the same.
QCoro::Task<FaceCrops> loadFaceCrops(DatabaseService& store, std::vector<qint64> faceIds, int largestSide = 0);

// The crops a long list paints, as small images: the last `capacity` faces painted are kept, and
// a face asked for and not kept is loaded with the others asked for in the same turn of the event
// loop. Faces asked for long ago wait behind newer ones, and are forgotten past a bound: a list
// scrolled quickly loads the rows where it stops, and asks again for a row it paints again.
class FaceCropCache : public QObject {
  Q_OBJECT
 public:
  using Load = std::function<QCoro::Task<FaceCrops>(std::vector<qint64> faceIds)>;
  // A menu of 400 pixels shows about ten faces: twenty screens of them.
  static constexpr size_t kCapacity = 200;
  // Faces read by one worker task.
  static constexpr size_t kBatch = 8;
  static constexpr size_t kWaitingAtMost = 64;

  explicit FaceCropCache(Load load, size_t capacity = kCapacity, QObject* parent = nullptr);

  // The face's crop when it is kept (a null image: the face has none to show); otherwise none,
  // and the face is loaded unless it is on its way.
  std::optional<QImage> crop(qint64 faceId);
  size_t keptCount() const { return _kept.size(); }

 signals:
  // A face asked for has come in, with a crop or without one.
  void cropReady(qint64 faceId);

 private:
  void _startNext();
  void _keep(qint64 faceId, QImage crop);

  Load _load;
  size_t _capacity;
  // Most recently painted first, and where each face stands in it.
  std::list<std::pair<qint64, QImage>> _kept;
  QHash<qint64, std::list<std::pair<qint64, QImage>>::iterator> _where;
  // Most recently asked first.
  std::deque<qint64> _waiting;
  std::vector<qint64> _loading;
  bool _startQueued = false;
};

}  // namespace zentu
