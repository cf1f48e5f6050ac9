// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The "Sideways photos" section of the Settings page: it runs the rotation probe over the library
// in batches (each call probes at most one batch), lists the suspects with a preview already
// turned, and for each one applies the turn ("Fix") or marks the photo as right ("Looks right").
// The loop runs only while the section exists: going away asks it to stop, and a batch that
// returns to a section that has gone ends it.

#include "app/models/media_item.h"
#include "app/services/library/choice_writes.h"

#include <QFrame>
#include <QImage>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zentu {

class ButtonBusyIcon;
class DatabaseService;

struct RotationProbeCounts {
  qint64 probed = 0;
  qint64 suspects = 0;
};

class SidewaysPhotoSection : public QWidget {
  Q_OBJECT

 public:
  static inline const QString kFixFailed =
      QStringLiteral("Couldn't fix this photo right now. Its original isn't reachable \u2014 try again later.");
  static constexpr int kFixFailedMs = 4000;
  static constexpr int kNoticeMs = 4000;
  static constexpr int kPreviewSide = 72;

  struct Inputs {
    DatabaseService& database;
    // Probes the next batch; a failure is thrown.
    std::function<QCoro::Task<RotationProbeCounts>()> runRotationProbe;
    // Turns a photo by clockwise quarter turns; true when it was turned.
    std::function<QCoro::Task<bool>(qint64 mediaId, int quarterTurns)> rotationFix;
    std::function<void(const QString&, int)> showNotice;
    // Drops a thumbnail file's cached picture, after its photo was turned; none: nothing.
    std::function<void(const QString&)> evictThumbnail;
  };

  explicit SidewaysPhotoSection(Inputs inputs, QWidget* parent = nullptr);
  ~SidewaysPhotoSection() override;

  bool checking() const { return _checking; }
  qint64 checked() const { return _checked; }
  qint64 toGo() const { return _toGo; }
  const std::vector<MediaItem>& suspects() const { return _suspects; }
  QString statusText() const;
  // How many reads of the list (run on a worker) have landed in the section.
  int listReads() const { return _listReads; }

  // "Check for sideways photos": the batch loop.
  QCoro::Task<void> check();
  // "Stop checking": takes effect after the batch that runs.
  void requestStop() { *_stop = true; }
  QCoro::Task<void> fix(qint64 mediaId);
  void looksRight(qint64 mediaId);

  // The preview of a thumbnail: cropped to a square of `side`, turned clockwise by `quarterTurns`;
  // a null image when the file cannot be read.
  static QImage preview(const QString& thumbnailPath, int quarterTurns, int side);

 private:
  QCoro::Task<void> _reload();
  void _render();
  QWidget* _suspectRow(const MediaItem& item);

  Inputs _inputs;
  ChoiceWrites _choices;
  bool _checking = false;
  // Shared with a running loop, which may outlive the section.
  std::shared_ptr<bool> _stop = std::make_shared<bool>(false);
  qint64 _checked = 0;
  qint64 _toGo = 0;
  std::vector<MediaItem> _suspects;
  // Each suspect's clockwise quarter turns to fix it, read with the list.
  std::unordered_map<qint64, int> _turns;
  quint64 _reloads = 0;
  int _listReads = 0;
  QPushButton* _button;
  ButtonBusyIcon* _busy;
  QLabel* _status;
  QVBoxLayout* _rows;
};

}  // namespace zentu
