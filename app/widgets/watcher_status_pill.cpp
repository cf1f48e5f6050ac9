#include "app/widgets/watcher_status_pill.h"

#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>

#include <variant>

namespace zentu {

WatcherStatusPillModel::WatcherStatusPillModel(WatcherIndexEventChannel* indexEvents, OnlineChannel* onlineChanges,
                                               bool initiallyOnline, qint64 activePeriodMs, TimerSource& timers,
                                               QObject* parent)
    : QObject(parent), _timers(timers), _activePeriodMs(activePeriodMs), _online(initiallyOnline) {
  setInputs(indexEvents, onlineChanges);
}

// The timer handle goes first, so that a pending expiry never reaches a model being destroyed.
WatcherStatusPillModel::~WatcherStatusPillModel() { _activeTimer.reset(); }

void WatcherStatusPillModel::setInputs(WatcherIndexEventChannel* indexEvents, OnlineChannel* onlineChanges) {
  if (indexEvents != _indexEvents || !_indexConnection) {
    disconnect(_indexConnection);
    _indexEvents = indexEvents;
    if (indexEvents != nullptr) {
      _indexConnection = connect(indexEvents, &WatcherIndexEventChannel::indexed, this, &WatcherStatusPillModel::_onEvent);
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

WatcherStatusPillModel::Look WatcherStatusPillModel::look() const {
  if (!_online) return Look::offline;
  return _status == Status::active ? Look::active : Look::idle;
}

QString WatcherStatusPillModel::text() const {
  switch (look()) {
    case Look::offline:
      return QStringLiteral("Offline");
    case Look::active:
      return QStringLiteral("Indexing new photos\u2026");
    case Look::idle:
      break;
  }
  return QStringLiteral("Index up to date");
}

// Only changes that reached the library count; skipped, failed and in-between steps do not.
void WatcherStatusPillModel::_onEvent(const WatcherIndexEvent& event) {
  const bool counted = std::holds_alternative<WatcherIndexAdded>(event) ||
                       std::holds_alternative<WatcherIndexUpdated>(event) ||
                       std::holds_alternative<WatcherIndexRemoved>(event);
  if (!counted) return;
  _activeTimer.reset();
  _status = Status::active;
  emit changed();
  _activeTimer = _timers.startSingleShot(_activePeriodMs, [this] {
    _status = Status::idle;
    emit changed();
  });
}

void WatcherStatusPillModel::_onOnlineChanged(bool online) {
  _online = online;
  emit changed();
}

namespace {

// The leading icon, drawn in the text colour the theme gives the pill: a check circle, a
// crossed-out cloud, or a turning arc while indexing.
class PillIcon final : public QWidget {
 public:
  explicit PillIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    _spin.setInterval(50);
    connect(&_spin, &QTimer::timeout, this, [this] {
      _angle = (_angle + 30) % 360;
      update();
    });
  }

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
        p.drawArc(QRectF(2, 2, 10, 10), _angle * 16, 270 * 16);
        break;
      }
      case WatcherStatusPillModel::Look::idle: {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
        QPainterPath tick;
        tick.moveTo(4.3, 7.2);
        tick.lineTo(6.2, 9.1);
        tick.lineTo(9.8, 5.3);
        p.drawPath(tick);
        break;
      }
      case WatcherStatusPillModel::Look::offline: {
        p.setPen(QPen(colour, 1.5));
        QPainterPath cloud;
        cloud.addEllipse(QRectF(2, 5, 6, 6));
        cloud.addEllipse(QRectF(5, 3, 7, 7));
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
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(&_model, &WatcherStatusPillModel::changed, this, &WatcherStatusPill::_sync);
  _sync();
}

// The capsule's colours come from the theme through the surface and tone marks.
void WatcherStatusPill::_sync() {
  const WatcherStatusPillModel::Look look = _model.look();
  const char* surface = style::kContainerHigh;
  const char* tone = style::kToneMuted;
  if (look == WatcherStatusPillModel::Look::offline) {
    surface = style::kErrorContainer;
    tone = style::kToneError;
  } else if (look == WatcherStatusPillModel::Look::active) {
    surface = style::kTertiaryContainer;
    tone = style::kToneTertiary;
  }
  setProperty(style::kSurface, surface);
  setProperty("pillLook", static_cast<int>(look));
  for (QWidget* w : {static_cast<QWidget*>(_text), _icon}) {
    w->setProperty(style::kTone, tone);
    w->style()->unpolish(w);
    w->style()->polish(w);
  }
  style()->unpolish(this);
  style()->polish(this);
  static_cast<PillIcon*>(_icon)->setLook(look);
  _text->setText(_model.text());
}

}  // namespace zentu
