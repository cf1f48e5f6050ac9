// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/detail_panel_host.h"

#include "app/screens/home/media_detail_format.h"

#include "app/services/cloud/analytics_service.h"
#include "app/utils/timer_source.h"
#include "app/services/ingest/rotation_correction_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/viewed_mark.h"
#include "app/utils/log.h"

#include <QJsonObject>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>

namespace zentu {
namespace {

const QString kDetailPanelHostTag = QStringLiteral("detail panel");
const QString kPhotoKitMediaSource = QStringLiteral("photokit");

// What the panel says when the desktop has no application for the item's file.
QString openFailureText(const MediaItem& item) {
  return item.mediaType == QLatin1String("video") ? QStringLiteral("No app is set up to play this video.")
                                                  : QStringLiteral("No app is set up to open this photo.");
}

QString panelKey(const MediaItem& item) {
  return item.id ? QStringLiteral("id:%1").arg(*item.id) : QStringLiteral("path:") + item.filePath;
}

// Black at a quarter opacity over the results, which closes the panel when tapped.
class Scrim final : public QWidget {
 public:
  explicit Scrim(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("detailPanelScrim")); }
  std::function<void()> onTap;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor shade = palette().color(QPalette::Shadow);
    shade.setAlphaF(0.25);
    painter.fillRect(rect(), shade);
  }
  // Every pointer event stops here; a press closes the panel.
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (onTap) onTap();
  }
};

}  // namespace

// ---- DetailPanelController

DetailPanelController::DetailPanelController(DatabaseService& database, SystemShell& shell, TimerSource& timers,
                                             ClipboardWriter clipboard, RotationCorrectionService* rotation,
                                             AnalyticsService* analytics, DetailPanelHooks hooks, QObject* parent)
    : QObject(parent),
      _database(database),
      _choices(database, {}),
      _shell(shell),
      _timers(timers),
      _clipboard(std::move(clipboard)),
      _rotation(rotation),
      _analytics(analytics),
      _hooks(std::move(hooks)),
      _panelWidth(database.getDetailPanelWidth(kDefaultWidth, kMaxWidth, kMinWidth)) {}

// A width dragged less than 300 ms before the controller goes is not saved.
DetailPanelController::~DetailPanelController() = default;

std::optional<MediaItem> DetailPanelController::_rowOf(qint64 mediaId) const {
  if (_hooks.knownRow) {
    if (std::optional<MediaItem> known = _hooks.knownRow(mediaId)) return known;
  }
  return _database.getMediaById(mediaId);
}

void DetailPanelController::open(const QList<qint64>& mediaIds, int index, std::optional<qint64> highlightStartMs) {
  if (index < 0 || index >= mediaIds.size()) return;
  const qint64 wanted = mediaIds.at(index);
  const std::optional<MediaItem> item = _rowOf(wanted);
  if (!item) return;
  _ids = mediaIds;
  _highlightStartMs = highlightStartMs;
  markViewedOffThread(_database, wanted);
  _select(*item);
}

void DetailPanelController::_select(const MediaItem& item) {
  _selected = item;
  _openFailed = false;
  emit selectionChanged();
}

void DetailPanelController::close() {
  if (!_selected) return;
  _selected.reset();
  _highlightStartMs.reset();
  _openFailed = false;
  emit selectionChanged();
  emit closed();
}

void DetailPanelController::step(int delta) {
  if (!_selected) return;
  if (_hooks.stepFrom && _selected->id) {
    if (const std::optional<qint64> next = _hooks.stepFrom(*_selected->id, delta)) {
      if (const std::optional<MediaItem> item = _rowOf(*next)) {
        _select(*item);
        return;
      }
    }
  }
  // The list as Home shows it now: a search typed or new items indexed since the panel opened
  // change what the arrows walk through.
  if (_hooks.navigableIds) _ids = _hooks.navigableIds();
  const auto count = static_cast<qint64>(_ids.size());
  const qint64 at = _selected->id ? _ids.indexOf(*_selected->id) : -1;
  // An item no longer listed steps to the first one; from a listed one the steps go on past the
  // rows that are gone, round to where they began at most.
  const qint64 first = at < 0 ? 0 : at + delta;
  const qint64 direction = at < 0 ? 1 : delta;
  for (qint64 tried = 0; tried < count; ++tried) {
    const qint64 position = (((first + direction * tried) % count) + count) % count;
    if (position == at) return;
    if (const std::optional<MediaItem> item = _rowOf(_ids.at(position))) {
      // Only the selection moves: no viewed mark, and the highlight stays.
      _select(*item);
      return;
    }
  }
}

bool DetailPanelController::handleKey(QEvent::Type type, int key, bool autoRepeat) {
  if (!_selected || type != QEvent::KeyPress || autoRepeat) return false;
  switch (key) {
    case Qt::Key_Escape:
      close();
      return true;
    case Qt::Key_Left:
      step(-1);
      return true;
    case Qt::Key_Right:
      step(+1);
      return true;
    default:
      return false;
  }
}

bool DetailPanelController::handleKeyEvent(QKeyEvent* event) {
  // Alt+Left goes back, as Escape does, rather than stepping to the previous item.
  if (isBackRequest(*event)) {
    if (!_selected) return false;
    close();
    return true;
  }
  return handleKey(event->type(), event->key(), event->isAutoRepeat());
}

bool DetailPanelController::navigateBack() {
  if (_selected) {
    close();
    return true;
  }
  return _hooks.navigateBack && _hooks.navigateBack();
}

double DetailPanelController::panelWidthIn(double windowWidth) const {
  if (isWideLayout(windowWidth)) return _panelWidth;
  return std::clamp(_panelWidth, 0.0, std::max(windowWidth, 0.0));
}

void DetailPanelController::onSplitterDrag(double deltaX) {
  const double width = std::clamp(_panelWidth - deltaX, double(kMinWidth), double(kMaxWidth));
  if (width == _panelWidth) return;
  _panelWidth = width;
  emit panelWidthChanged();
}

void DetailPanelController::onSplitterDragEnd() {
  // Replacing the handle cancels the previous timer: only the last of several drags is written.
  _widthSave = _timers.startSingleShot(kWidthSaveDelayMs, [this] {
    const int width = static_cast<int>(std::lround(_panelWidth));
    _choices.save([width](DatabaseService& library) { library.setDetailPanelWidth(width); });
  });
}

bool DetailPanelController::_isAiIntegrationEnabled() const {
  if (_hooks.isAiIntegrationEnabled) return _hooks.isAiIntegrationEnabled();
  return _database.isAiIntegrationEnabled();
}

MediaDetailPanelInputs DetailPanelController::panelInputs() const {
  MediaDetailPanelInputs inputs;
  if (!_selected) return inputs;
  const MediaItem item = *_selected;
  inputs.item = item;
  if (item.id) {
    inputs.caption = _database.getCaption(*item.id);
    // The place with the most photos, as the place list shows it first.
    const std::vector<LocationRecord> places = _database.getLocationsForMedia(*item.id);
    if (!places.empty()) inputs.place = media_detail::placeText(places.front());
    if (const std::optional<RecognisedText> read = _database.getRecognisedText(*item.id); read && !read->words.empty()) {
      inputs.recognisedText = recognisedPlainText(read->words);
    }
  }
  // The panel may be rebuilt after the controller is gone (teardown order): every action
  // checks that it is still there.
  QPointer<DetailPanelController> self(const_cast<DetailPanelController*>(this));
  auto bind = [self](auto action) {
    return [self, action] {
      if (self) action(*self);
    };
  };
  inputs.onClose = bind([](DetailPanelController& c) { c.close(); });
  inputs.onOpenInPreview = bind([item](DetailPanelController& c) { c.openInPreview(item); });
  inputs.onRevealInFinder = bind([item](DetailPanelController& c) { c.revealInFinder(item); });
  inputs.onCopyPath = bind([item](DetailPanelController& c) { c.copyPath(item); });
  inputs.onOpenAiSettings = bind([](DetailPanelController& c) { c.openAiSettings(); });
  if (item.id && _hooks.canFindSimilar && _hooks.canFindSimilar(item)) {
    inputs.onFindSimilar = bind([item](DetailPanelController& c) { emit c.findSimilarRequested(item); });
  }
  if (_rotation && item.id && item.mediaType == QStringLiteral("image")) {
    inputs.onRotate = bind([item](DetailPanelController& c) { c.rotate(item); });
  }
  inputs.isCloudEnabled = _hooks.isCloudEnabled;
  inputs.isAiIntegrationEnabled = [self] { return self && self->_isAiIntegrationEnabled(); };
  if (item.id && item.mediaType == QStringLiteral("video")) {
    for (const TranscriptSegmentRecord& segment : _database.getTranscriptForMedia(*item.id)) {
      inputs.transcript.push_back({segment.startMs, segment.endMs, segment.text, segment.language});
    }
  }
  inputs.highlightStartMs = _highlightStartMs;
  if (item.id && _hooks.otherDevices) inputs.otherDevices = _hooks.otherDevices(*item.id);
  inputs.showNotice = _hooks.showNotice;
  if (_openFailed) inputs.openFailure = openFailureText(item);
  return inputs;
}

void DetailPanelController::openInPreview(const MediaItem& item) {
  // A photo-library item has no file on this platform.
  if (item.source == kPhotoKitMediaSource) return;
  [](DetailPanelController* self, MediaItem item) -> QCoro::Task<void> {
    QPointer<DetailPanelController> guard(self);
    const bool opened = co_await self->_shell.openFile(item.filePath);
    // Said only while the panel still shows that file.
    if (!guard || !guard->_selected || guard->_selected->filePath != item.filePath) co_return;
    if (guard->_openFailed == !opened) co_return;
    guard->_openFailed = !opened;
    emit guard->openFailureChanged();
  }(this, item);
}

void DetailPanelController::revealInFinder(const MediaItem& item) {
  if (item.source == kPhotoKitMediaSource) return;
  _shell.revealFile(item.filePath);
}

void DetailPanelController::copyPath(const MediaItem& item) {
  if (_clipboard) _clipboard(item.filePath);
  if (_hooks.showNotice) _hooks.showNotice(QStringLiteral("Path copied"), kPathCopiedNoticeMs);
}

void DetailPanelController::openAiSettings() {
  close();
  emit openAiSettingsRequested();
}

void DetailPanelController::rotate(const MediaItem& item) {
  if (!item.id || !_rotation) return;
  [](DetailPanelController* self, MediaItem item) -> QCoro::Task<void> {
    QPointer<DetailPanelController> guard(self);
    try {
      const bool rotated = co_await self->_rotation->apply(*item.id, 1);
      if (!guard) co_return;
      if (!rotated) {
        if (guard->_hooks.showNotice) {
          guard->_hooks.showNotice(QStringLiteral("Couldn't rotate this photo right now. Its original isn't "
                                                  "reachable — try again once the photo is available."),
                                   kRotateFailedNoticeMs);
        }
        emit guard->rotationFinished(false);
        co_return;
      }
      if (guard->_analytics) {
        guard->_analytics->track(QStringLiteral("rotation_correction_applied"),
                                 QJsonObject{{QStringLiteral("source"), QStringLiteral("detail_panel")}});
      }
      const std::optional<MediaItem> fresh = guard->_database.getMediaById(*item.id);
      // The thumbnail was rendered anew, under its new name or again under one seen before:
      // both are read from their files next time, here and in the grids.
      for (const std::optional<QString>& path : {item.thumbnailPath, fresh ? fresh->thumbnailPath : std::nullopt}) {
        if (path) QPixmapCache::remove(*path);
      }
      if (fresh) emit guard->photoRotated(item, *fresh);
      // The user may have moved on meanwhile: then nothing visible changes.
      if (fresh && guard->_selected && guard->_selected->id == item.id) {
        guard->_selected = fresh;
        emit guard->selectedItemRefreshed();
      }
      emit guard->rotationFinished(true);
    } catch (const std::exception& error) {
      logError(kDetailPanelHostTag, QStringLiteral("rotating %1 failed: %2").arg(*item.id).arg(QString::fromUtf8(error.what())));
    } catch (...) {
      logError(kDetailPanelHostTag, QStringLiteral("rotating %1 failed").arg(*item.id));
    }
  }(this, item);
}

// ---- DetailPanelSplitter

DetailPanelSplitter::DetailPanelSplitter(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("detailPanelSplitter"));
  setFixedWidth(kWidth);
  setCursor(Qt::SplitHCursor);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void DetailPanelSplitter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The outline-variant colour of the theme.
  painter.fillRect(QRectF((width() - 1) / 2.0, 0, 1, height()), palette().color(QPalette::Mid));
}

void DetailPanelSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _lastX = event->globalPosition().x();
  event->accept();
}

void DetailPanelSplitter::mouseMoveEvent(QMouseEvent* event) {
  if (!_lastX) return;
  const double x = event->globalPosition().x();
  const double delta = x - *_lastX;
  _lastX = x;
  if (delta != 0) emit dragUpdate(delta);
}

void DetailPanelSplitter::mouseReleaseEvent(QMouseEvent* event) {
  if (!_lastX || event->button() != Qt::LeftButton) return;
  _lastX.reset();
  emit dragEnd();
}

// ---- DetailPanelHost

DetailPanelHost::DetailPanelHost(DatabaseService& database, MediaLoaderService& loader, SystemShell& shell,
                                 TimerSource& timers, ClipboardWriter clipboard, RotationCorrectionService* rotation,
                                 AnalyticsService* analytics, DetailPanelHooks hooks, QWidget* parent)
    : QWidget(parent),
      _controller(new DetailPanelController(database, shell, timers, std::move(clipboard), rotation, analytics,
                                            std::move(hooks), this)),
      _loader(loader),
      _splitter(new DetailPanelSplitter(this)),
      _scrim(new Scrim(this)) {
  setObjectName(QStringLiteral("detailPanelHost"));
  // The body takes the keyboard focus when an item opens, so Escape and the arrows reach it.
  setFocusPolicy(Qt::StrongFocus);
  static_cast<Scrim*>(_scrim)->onTap = [this] { _controller->close(); };
  _splitter->hide();
  _scrim->hide();
  connect(_splitter, &DetailPanelSplitter::dragUpdate, _controller, &DetailPanelController::onSplitterDrag);
  connect(_splitter, &DetailPanelSplitter::dragEnd, _controller, &DetailPanelController::onSplitterDragEnd);
  connect(_controller, &DetailPanelController::panelWidthChanged, this, &DetailPanelHost::_relayout);
  connect(_controller, &DetailPanelController::selectedItemRefreshed, this, &DetailPanelHost::_syncPanel);
  connect(_controller, &DetailPanelController::openFailureChanged, this, &DetailPanelHost::_syncPanel);
  connect(_controller, &DetailPanelController::closed, this, &DetailPanelHost::closed);
  connect(_controller, &DetailPanelController::selectionChanged, this, [this] {
    const bool opened = _panel == nullptr && _controller->selected();
    _syncPanel();
    if (opened) {
      // After the panel is laid out, so that the keys reach it at once.
      QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
    }
  });
}

void DetailPanelHost::setMainColumn(QWidget* column) {
  if (_mainColumn) _mainColumn->deleteLater();
  _mainColumn = column;
  if (column) {
    column->setParent(this);
    column->lower();
    column->show();
  }
  _relayout();
}

void DetailPanelHost::_syncPanel() {
  const std::optional<MediaItem>& selected = _controller->selected();
  if (!selected) {
    _dropPanel();
    _panelKey.clear();
    _relayout();
    return;
  }
  const QString key = panelKey(*selected);
  if (_panel && key == _panelKey) {
    _panel->setInputs(_controller->panelInputs());
  } else {
    // Another item gets a panel of its own, which loads its original anew.
    _dropPanel();
    _panel = new MediaDetailPanel(_loader, _controller->panelInputs(), this);
    _panelKey = key;
    _panel->show();
  }
  _relayout();
}

// The panel goes at once from the screen and is deleted later: a close often comes from one of
// its own buttons, inside that button's signal.
void DetailPanelHost::_dropPanel() {
  if (!_panel) return;
  _panel->hide();
  _panel->setParent(nullptr);
  _panel->deleteLater();
  _panel = nullptr;
}

void DetailPanelHost::_relayout() {
  const int w = width();
  const int h = height();
  const int windowWidth = window()->width();
  if (!_panel) {
    _splitter->hide();
    _scrim->hide();
    if (_mainColumn) _mainColumn->setGeometry(0, 0, w, h);
    return;
  }
  // Over the results the panel never reaches past the page either, beside the navigation.
  const int panelWidth = std::min(static_cast<int>(std::lround(_controller->panelWidthIn(windowWidth))), w);
  if (DetailPanelController::isWideLayout(windowWidth)) {
    _scrim->hide();
    const int mainWidth = std::max(0, w - DetailPanelSplitter::kWidth - panelWidth);
    if (_mainColumn) _mainColumn->setGeometry(0, 0, mainWidth, h);
    _splitter->setGeometry(mainWidth, 0, DetailPanelSplitter::kWidth, h);
    _splitter->show();
    _panel->setProperty("overlay", false);
    _panel->setGeometry(w - panelWidth, 0, panelWidth, h);
  } else {
    _splitter->hide();
    if (_mainColumn) _mainColumn->setGeometry(0, 0, w, h);
    _scrim->setGeometry(0, 0, w, h);
    _scrim->show();
    _scrim->raise();
    // Raised over the scrim, attached to the top, right and bottom edges.
    _panel->setProperty("overlay", true);
    _panel->setGeometry(w - panelWidth, 0, panelWidth, h);
  }
  _panel->raise();
}

void DetailPanelHost::keyPressEvent(QKeyEvent* event) {
  if (_controller->handleKeyEvent(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void DetailPanelHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _relayout();
}

}  // namespace zentu
