// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/sideways_photo_section.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/utils/style_roles.h"
#include "app/utils/worker_pool.h"
#include "app/widgets/busy_spinner.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/plain_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTransform>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace zentu {
namespace {

// Lets the user search the library for sideways photos and lists each suspect with a turned
// preview and buttons to fix or keep it. check() runs the probe round by round; after each round
// _reload() fetches the backlog, the suspects and their turns on a worker, and fix() ends in the
// same reload. _render() rebuilds button, status and rows from the fields, so the fields are
// changed first. The section may be destroyed while a coroutine is suspended, so each one holds a
// QPointer and tests it before touching members again.
const QString kSidewaysTag = QStringLiteral("sideways");

// The rounded square a preview shows in: the picture, or light grey without one.
QPixmap roundedPreview(const QImage& picture, int side) {
  QPixmap canvas(side, side);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, side, side), 8, 8);
  // Has to precede the drawing: the corners outside the outline then keep the transparent fill.
  painter.setClipPath(clip);
  if (picture.isNull()) {
    painter.fillRect(QRect(0, 0, side, side), QColor(0xDD, 0xDD, 0xDD));
  } else {
    painter.drawImage(QRect(0, 0, side, side), picture);
  }
  return canvas;
}

}  // namespace

// Gives a square picture turned clockwise by quarterTurns, or a null image when the file can't be
// read. It runs on a worker, so it stays with QImage; pixmaps are left to the UI thread.
QImage SidewaysPhotoSection::preview(const QString& thumbnailPath, int quarterTurns, int side) {
  QImageReader reader(thumbnailPath);
  // An orientation tag in the file is not applied, so the turns below start from the pixels as
  // stored.
  reader.setAutoTransform(false);
  QImage image = reader.read();
  if (image.isNull()) return {};
  // The centred square is cut first, so scaling doesn't distort it and a quarter turn keeps its
  // size. A 400 by 300 picture gives a square of 300 starting at x 50, y 0.
  const int square = std::min(image.width(), image.height());
  image = image.copy((image.width() - square) / 2, (image.height() - square) / 2, square, square)
              .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // In C++ the remainder of a negative number is negative or zero; adding 4 brings it into 0 to 3,
  // so -1 becomes 3 and 5 becomes 1.
  const int turns = ((quarterTurns % 4) + 4) % 4;
  if (turns != 0) image = image.transformed(QTransform().rotate(90.0 * turns));
  return image;
}

// Members are initialised in the order of their declaration, so _inputs has to be declared before
// _choices, which is built from it.
SidewaysPhotoSection::SidewaysPhotoSection(Inputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _choices(_inputs.database, _inputs.showNotice) {
  setObjectName(QStringLiteral("sidewaysSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  QLabel* title = plainLabel(QStringLiteral("Sideways photos"), this);
  title->setObjectName(QStringLiteral("sidewaysTitle"));
  title->setProperty(style::kTextStyle, style::kTitleLarge);  // a section heading of its page
  column->addWidget(title);
  QLabel* intro = plainLabel(
      QStringLiteral("Some photos are saved sideways because the camera could not tell which way was up. Zentu can spot "
                     "many of these from the faces in your photos and fix how they show up in search."),
      this);
  intro->setObjectName(QStringLiteral("sidewaysIntro"));
  intro->setProperty(style::kTextStyle, style::kBodyMedium);
  intro->setProperty(style::kTone, style::kToneMuted);
  intro->setWordWrap(true);
  column->addWidget(intro);
  auto* row = new QHBoxLayout();
  row->setSpacing(12);
  _button = new QPushButton(this);
  _button->setObjectName(QStringLiteral("sidewaysCheck"));
  _button->setProperty(style::kKind, style::kTonal);
  _busy = new ButtonBusyIcon(_button);
  row->addWidget(_button);
  _status = plainLabel(QString(), this);
  _status->setObjectName(QStringLiteral("sidewaysStatus"));
  _status->setProperty(style::kTextStyle, style::kBodyMedium);
  row->addWidget(_status, 1);
  column->addLayout(row);
  _rows = new QVBoxLayout();
  _rows->setSpacing(8);
  column->addLayout(_rows);
  connect(_button, &QPushButton::clicked, this, [this] {
    if (_checking) {
      requestStop();
    } else {
      check();
    }
  });
  // Not awaited: the read goes on by itself, and the _render() at its end gives the button its
  // first caption and the list its rows.
  _reload();
}

// A running check() holds its own share of the flag, so it can still read this after the members
// are gone.
SidewaysPhotoSection::~SidewaysPhotoSection() { *_stop = true; }

// The first case that fits wins: with 5 photos to check and 2 suspects it says "5 photos to
// check", and the suspects are counted only once the backlog is empty.
QString SidewaysPhotoSection::statusText() const {
  if (_checking) return QStringLiteral("Checked %1 so far \u00B7 %2 to go").arg(_checked).arg(_toGo);
  if (_toGo > 0) return QStringLiteral("%1 photos to check").arg(_toGo);
  // Every photo was looked at, but the ones it flagged still wait for the user's answer.
  if (_suspects.size() == 1) return QStringLiteral("1 photo to review");
  if (!_suspects.empty()) return QStringLiteral("%1 photos to review").arg(_suspects.size());
  return QStringLiteral("All caught up");
}

// The backlog's count passes over every row (seconds on a library of a million items), so the
// section reads it, with the suspects and their turns, on a worker; the section shows what it
// had meanwhile. Only the latest read lands, so an older one finishing late cannot undo it.
QCoro::Task<void> SidewaysPhotoSection::_reload() {
  QPointer<SidewaysPhotoSection> guard(this);
  const quint64 generation = ++_reloads;
  struct Read {
    qint64 toGo = 0;
    std::vector<MediaItem> suspects;
    std::vector<int> turns;
  };
  // The function runs off the UI thread, so it touches only the library and its own result; the
  // fields are set after the await.
  Read read = co_await useLibraryOffThread(_inputs.database, [](DatabaseService& library) {
    Read result;
    result.toGo = library.countRotationProbeBacklog();
    result.suspects = library.getRotationSuspects();
    for (const MediaItem& item : result.suspects) {
      // The stored state is one more than the quarter turns, so 3 means two turns. One entry is
      // pushed per suspect, which keeps both lists in step by index.
      result.turns.push_back(library.getRotationProbeState(item.id.value_or(0)) - 1);
    }
    return result;
  });
  // The guard is tested first, because _reloads is itself a member.
  if (!guard || generation != _reloads) co_return;
  _toGo = read.toGo;
  _suspects = std::move(read.suspects);
  _turns.clear();
  // Keyed by id, so a row still finds its turns after looksRight() has shortened the list and
  // shifted the indexes.
  for (std::size_t i = 0; i < _suspects.size(); ++i) _turns[_suspects[i].id.value_or(0)] = read.turns[i];
  ++_listReads;
  _render();
}

void SidewaysPhotoSection::_render() {
  _button->setText(_checking ? QStringLiteral("Stop checking") : QStringLiteral("Check for sideways photos"));
  _busy->setRunning(_checking);
  // During a check this is the stop button, so it stays enabled even when the backlog has reached
  // 0.
  _button->setEnabled(_checking || _toGo > 0 || !_suspects.empty());
  _status->setText(statusText());
  // The rows are made anew each time, so every call also starts reading the previews again.
  clearLayout(_rows);
  for (const MediaItem& item : _suspects) _rows->addWidget(_suspectRow(item));
}

QWidget* SidewaysPhotoSection::_suspectRow(const MediaItem& item) {
  const qint64 id = item.id.value_or(0);
  auto* row = new QFrame(this);
  row->setObjectName(QStringLiteral("sidewaysSuspect%1").arg(id));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* picture = new QLabel(row);
  picture->setObjectName(QStringLiteral("sidewaysPreview"));
  picture->setFixedSize(kPreviewSide, kPreviewSide);
  // The grey square holds the place while the picture is read, and stays if there is none or it
  // can't be read.
  picture->setPixmap(roundedPreview(QImage(), kPreviewSide));
  // The turns came with the list; the picture is read off the UI thread.
  const auto known = _turns.find(id);
  const int turns = known == _turns.end() ? 0 : known->second;
  picture->setProperty("quarterTurns", turns);
  if (item.thumbnailPath) {
    // The lambda object is gone at the end of this statement while its coroutine is still
    // suspended. Captures would go with it, so the values are passed as parameters, which the
    // coroutine's frame keeps.
    [](QPointer<QLabel> label, QString path, int quarterTurns) -> QCoro::Task<void> {
      const QImage image = co_await QtConcurrent::run(workerPool(), [path, quarterTurns] {
        return SidewaysPhotoSection::preview(path, quarterTurns, kPreviewSide);
      });
      // A _render() in the meantime may have removed the label.
      if (label && !image.isNull()) label->setPixmap(roundedPreview(image, kPreviewSide));
    }(picture, *item.thumbnailPath, turns);
  }
  layout->addWidget(picture);
  QLabel* text = plainLabel(QStringLiteral("This photo looks sideways. Fix turns it the way the preview shows."), row);
  text->setProperty(style::kTextStyle, style::kBodyMedium);
  text->setWordWrap(true);
  layout->addWidget(text, 1);
  auto* right = new QPushButton(QStringLiteral("Looks right"), row);
  right->setObjectName(QStringLiteral("sidewaysLooksRight"));
  right->setProperty(style::kKind, style::kText);
  auto* fixButton = new QPushButton(QStringLiteral("Fix"), row);
  fixButton->setObjectName(QStringLiteral("sidewaysFix"));
  fixButton->setProperty(style::kKind, style::kFilled);
  layout->addWidget(right);
  layout->addWidget(fixButton);
  // The id is passed by value: looksRight() clears the rows, this one included, before its last
  // use of the id.
  connect(right, &QPushButton::clicked, this, [this, id] { looksRight(id); });
  connect(fixButton, &QPushButton::clicked, this, [this, id] { fix(id); });
  return row;
}

// Probes until a round finds nothing, the stop flag is set, the probe throws or the section is
// gone. Rounds of 50, 20 and 0 photos bring _checked to 50, 70 and 70, and the third ends the
// loop.
QCoro::Task<void> SidewaysPhotoSection::check() {
  if (_checking || !_inputs.runRotationProbe) co_return;
  QPointer<SidewaysPhotoSection> guard(this);
  // The flag and the probe are copied into the coroutine's frame, as the members may go while it
  // is suspended.
  const std::shared_ptr<bool> stop = _stop;
  const auto probe = _inputs.runRotationProbe;
  // Set before the first suspension, so that a second call returns at once and a click on the
  // button asks for a stop.
  _checking = true;
  *stop = false;
  _checked = 0;
  _render();
  qint64 total = 0;
  while (!*stop) {
    RotationProbeCounts counts;
    try {
      RotationProbeCounts answered = co_await probe();
      counts = answered;
    } catch (...) {
      logInfo(kSidewaysTag, QStringLiteral("the rotation probe failed: ") + describeFailure(std::current_exception()));
      // Leaves the loop but not the coroutine, since _checking must still be cleared below.
      break;
    }
    // The total is a local and can be added to before the guard is tested; _checked can't.
    total += counts.probed;
    if (!guard) co_return;
    _checked = total;
    co_await _reload();
    if (!guard) co_return;
    // Tested after the reload, so even the empty last round refreshes the list the notice below
    // depends on.
    if (counts.probed == 0) break;
  }
  if (!guard) co_return;
  _checking = false;
  _render();
  // No notice while suspects remain, as "None look sideways" would contradict the list.
  if (_suspects.empty() && _inputs.showNotice) {
    _inputs.showNotice(total > 0 ? QStringLiteral("Checked %1 photos. None look sideways.").arg(total)
                                 : QStringLiteral("Nothing new to check right now."),
                       kNoticeMs);
  }
}

QCoro::Task<void> SidewaysPhotoSection::fix(qint64 mediaId) {
  const int state = _inputs.database.getRotationProbeState(mediaId);
  // Only states from 2 up carry a turn: 2 is one quarter turn, 4 is three. The same state - 1
  // turned the preview, so the fix matches what was shown.
  if (state < 2 || !_inputs.rotationFix) co_return;
  QPointer<SidewaysPhotoSection> guard(this);
  const bool fixed = co_await _inputs.rotationFix(mediaId, state - 1);
  if (!guard) co_return;
  if (fixed) {
    // Read after the fix, so the path is the one stored now; a picture cached under it could still
    // show the old turn.
    const std::optional<MediaItem> item = _inputs.database.getMediaById(mediaId);
    if (item && item->thumbnailPath && _inputs.evictThumbnail) _inputs.evictThumbnail(*item->thumbnailPath);
  } else if (_inputs.showNotice) {
    _inputs.showNotice(kFixFailed, kFixFailedMs);
  }
  // Done after a failure too, so the list follows the database either way.
  co_await _reload();
}

void SidewaysPhotoSection::looksRight(qint64 mediaId) {
  // Off the list at once; stored on the library's write line.
  std::erase_if(_suspects, [mediaId](const MediaItem& item) { return item.id == mediaId; });
  _render();
  // State 1 lies below the 2 that fix() asks for, so the photo has no turn left to apply.
  _choices.save([mediaId](DatabaseService& library) { library.setRotationProbeState(mediaId, 1); },
                [this] { _reload(); });
}

}  // namespace zentu
