// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/watcher_status_pill.h"

#include "app/utils/style_roles.h"
#include "app/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>

#include <variant>

namespace zentu {

// Boils index events, folder coverage, the online state and the scan flags down to the one look
// that a status pill shows. The model keeps these inputs as separate fields; its handlers store a
// new value and emit changed, while look, text and toolTip are worked out from the fields at each
// call. The pill answers changed by reading all three again in _sync. An index event makes the
// status active, and a single-shot timer later returns it to idle.
WatcherStatusPillModel::WatcherStatusPillModel(WatcherIndexEventChannel* indexEvents, OnlineChannel* onlineChanges,
                                               bool initiallyOnline, qint64 activePeriodMs, TimerSource& timers,
                                               QObject* parent)
    : QObject(parent), _timers(timers), _activePeriodMs(activePeriodMs), _online(initiallyOnline) {
  setInputs(indexEvents, onlineChanges);
}

// The timer handle goes first, so that a pending expiry never reaches a model being destroyed.
WatcherStatusPillModel::~WatcherStatusPillModel() { _activeTimer.reset(); }

// Can be called again to swap channels. A channel that is unchanged and still connected is left
// alone, so its connections and folder count survive; a null channel just disconnects. The last
// known online state is kept, since none is read from the new channel.
void WatcherStatusPillModel::setInputs(WatcherIndexEventChannel* indexEvents, OnlineChannel* onlineChanges) {
  if (indexEvents != _indexEvents || !_indexConnection) {
    disconnect(_indexConnection);
    disconnect(_coverageConnection);
    _indexEvents = indexEvents;
    _unwatchedFolders = 0;
    if (indexEvents != nullptr) {
      _indexConnection = connect(indexEvents, &WatcherIndexEventChannel::indexed, this, &WatcherStatusPillModel::_onEvent);
      _coverageConnection = connect(indexEvents, &WatcherIndexEventChannel::coverageChanged, this,
                                    &WatcherStatusPillModel::_onCoverageChanged);
      // The signal only tells of later changes, so the present count is read once here.
      _unwatchedFolders = static_cast<int>(indexEvents->unwatchedFolders().size());
    }
  }
  if (onlineChanges != _onlineChanges || !_onlineConnection) {
    disconnect(_onlineConnection);
    _onlineChanges = onlineChanges;
    if (onlineChanges != nullptr) {
      _onlineConnection =
          connect(onlineChanges, &OnlineChannel::changed, this, &WatcherStatusPillModel::_onOnlineChanged);
    }
  }
}

// The order of the tests is the priority. With two unwatched folders and a scan running the look
// is active; it turns to partlyWatched when the scan ends, and to offline whenever the connection
// is lost.
WatcherStatusPillModel::Look WatcherStatusPillModel::look() const {
  if (!_online) return Look::offline;
  if (_status == Status::active || _scanning || _checkingLibrary) return Look::active;
  if (_unwatchedFolders > 0) return Look::partlyWatched;
  return _contents == Contents::items ? Look::idle : Look::empty;
}

namespace {

// Whole minutes, any remainder dropped: 90,000 ms would give 1.
constexpr qint64 kRescanMinutes = kUnwatchedFolderRescanMs / 60'000;

}  // namespace

QString WatcherStatusPillModel::text() const {
  switch (look()) {
    case Look::offline:
      return QStringLiteral("Offline");
    case Look::active:
      // An active look with an idle status and no scan can only come from the library check; when
      // indexing and the check overlap, the indexing text wins.
      if (_status == Status::idle && !_scanning) return QStringLiteral("Checking your library\u2026");
      return QStringLiteral("Indexing new photos\u2026");
    case Look::partlyWatched:
      return QStringLiteral("Some folders checked every %1 min").arg(kRescanMinutes);
    case Look::empty:
      return _contents == Contents::noFolders ? QStringLiteral("Add a folder to start")
                                              : QStringLiteral("Nothing indexed yet");
    case Look::idle:
      break;
  }
  return QStringLiteral("Folders up to date");
}

QString WatcherStatusPillModel::toolTip() const {
  if (look() != Look::partlyWatched) return QString();
  // The verb is part of this piece so that it agrees with the number: "1 folder is checked", "3
  // folders are checked".
  const QString folders = _unwatchedFolders == 1 ? QStringLiteral("1 folder is")
                                                 : QStringLiteral("%1 folders are").arg(_unwatchedFolders);
  return QStringLiteral("The system's limit on watched folders (fs.inotify.max_user_watches) is reached: %1 "
                        "checked for new and changed photos every %2 minutes instead of as they change.")
      .arg(folders)
      .arg(kRescanMinutes);
}

// Only changes that reached the library count; skipped, failed and in-between steps do not.
void WatcherStatusPillModel::_onEvent(const WatcherIndexEvent& event) {
  const bool counted = std::holds_alternative<WatcherIndexAdded>(event) ||
                       std::holds_alternative<WatcherIndexUpdated>(event) ||
                       std::holds_alternative<WatcherIndexRemoved>(event) ||
                       std::holds_alternative<WatcherIndexMoved>(event);
  if (!counted) return;
  // Dropping the handle cancels the pending expiry, so each counted event starts the period
  // afresh. With a period of 3000 ms, events at 0 and 2000 ms lead to idle at 5000 ms, not at
  // 3000.
  _activeTimer.reset();
  _status = Status::active;
  emit changed();
  _activeTimer = _timers.startSingleShot(_activePeriodMs, [this] {
    // This need not change the look: a scan or library check still in progress keeps it active.
    _status = Status::idle;
    emit changed();
  });
}

void WatcherStatusPillModel::setScanning(bool scanning) {
  // Setting the same value again emits nothing, which spares the pill a needless restyle.
  if (scanning == _scanning) return;
  _scanning = scanning;
  emit changed();
}

void WatcherStatusPillModel::setCheckingLibrary(bool checking) {
  if (checking == _checkingLibrary) return;
  _checkingLibrary = checking;
  emit changed();
}

void WatcherStatusPillModel::setContents(Contents contents) {
  if (contents == _contents) return;
  _contents = contents;
  emit changed();
}

void WatcherStatusPillModel::_onOnlineChanged(bool online) {
  _online = online;
  emit changed();
}

void WatcherStatusPillModel::_onCoverageChanged(const QStringList& unwatchedFolders) {
  // The signal carries the full list, so the count is replaced, not added to.
  _unwatchedFolders = static_cast<int>(unwatchedFolders.size());
  emit changed();
}

namespace {

// The leading icon, drawn in the text colour the theme gives the pill: a check circle, a
// crossed-out cloud, a turning arc while indexing, or an empty ring while nothing is indexed.
class PillIcon final : public QWidget {
 public:
  explicit PillIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    _spin.setInterval(50);
    connect(&_spin, &QTimer::timeout, this, [this] {
      // 30 degrees every 50 ms makes a full turn in 12 steps, or 600 ms.
      _angle = (_angle + 30) % 360;
      update();
    });
  }

  // The timer runs only in the active look, so a resting pill causes no repaints. The angle is
  // kept, so a repeated active look carries on from where the arc stood.
  void setLook(WatcherStatusPillModel::Look look) {
    _look = look;
    if (look == WatcherStatusPillModel::Look::active) {
      _spin.start();
    } else {
      _spin.stop();
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = palette().color(foregroundRole());
    switch (_look) {
      case WatcherStatusPillModel::Look::active: {
        p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arc angles in sixteenths of a degree, hence the factor 16; the arc spans 270
        // degrees and leaves a quarter open, which makes the turning visible.
        p.drawArc(QRectF(2, 2, 10, 10), _angle * 16, 270 * 16);
        break;
      }
      case WatcherStatusPillModel::Look::idle: {
        p.setPen(QPen(colour, 1.5));
        p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
        QPainterPath tick;
        tick.moveTo(4.3, 7.2);
        tick.lineTo(6.2, 9.1);
        tick.lineTo(9.8, 5.3);
        p.drawPath(tick);
        break;
      }
      case WatcherStatusPillModel::Look::empty: {
        p.setPen(QPen(colour, 1.5));
        p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
        break;
      }
      case WatcherStatusPillModel::Look::partlyWatched: {
        // A warning triangle with its mark.
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath triangle;
        triangle.moveTo(7, 1.5);
        triangle.lineTo(12.8, 12);
        triangle.lineTo(1.2, 12);
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(QPointF(7, 5.2), QPointF(7, 8.2));
        // The round cap of the pen turns this single point into a dot.
        p.drawPoint(QPointF(7, 10.2));
        break;
      }
      case WatcherStatusPillModel::Look::offline: {
        p.setPen(QPen(colour, 1.5));
        QPainterPath cloud;
        cloud.addEllipse(QRectF(2, 5, 6, 6));
        cloud.addEllipse(QRectF(5, 3, 7, 7));
        // Merges the two overlapping ellipses into one outline; otherwise their inner edges would
        // show through the cloud.
        p.drawPath(cloud.simplified());
        p.drawLine(QPointF(1.5, 1.5), QPointF(12.5, 12.5));
        break;
      }
    }
  }

 private:
  WatcherStatusPillModel::Look _look = WatcherStatusPillModel::Look::idle;
  QTimer _spin;
  int _angle = 0;
};

}  // namespace

WatcherStatusPill::WatcherStatusPill(WatcherStatusPillModel& model, QWidget* parent)
    : QFrame(parent), _model(model), _icon(new PillIcon(this)), _text(plainLabel(QString(), this)) {
  setObjectName(QStringLiteral("watcherStatusPill"));
  _text->setObjectName(QStringLiteral("watcherStatusPillText"));
  _text->setProperty(style::kTextStyle, style::kLabelMedium);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 4, 12, 4);
  row->setSpacing(6);
  row->addWidget(_icon);
  row->addWidget(_text);
  // Maximum lets the pill shrink but never grow wider than its content needs.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(&_model, &WatcherStatusPillModel::changed, this, &WatcherStatusPill::_sync);
  // The model signals only changes, so the first state has to be fetched here.
  _sync();
}

// One capsule in every state: its text says the state, and only a failure (offline) takes the
// error colour for its text and icon.
void WatcherStatusPill::_sync() {
  const WatcherStatusPillModel::Look look = _model.look();
  const char* tone = look == WatcherStatusPillModel::Look::offline ? style::kToneError : style::kToneMuted;
  setProperty(style::kSurface, style::kContainerHigh);
  setProperty("pillLook", static_cast<int>(look));
  for (QWidget* w : {static_cast<QWidget*>(_text), _icon}) {
    w->setProperty(style::kTone, tone);
    // Qt style sheets match property selectors when a widget is polished, so without this round
    // the old tone would stay on screen. Text and icon carry the tone themselves and are each done
    // in turn.
    w->style()->unpolish(w);
    w->style()->polish(w);
  }
  style()->unpolish(this);
  style()->polish(this);
  // The cast holds because the constructor always creates _icon as a PillIcon.
  static_cast<PillIcon*>(_icon)->setLook(look);
  _text->setText(_model.text());
  setToolTip(_model.toolTip());
}

}  // namespace zentu
