#include "app/services/ingest/watcher_service.h"

#include "app/utils/one_shot_worker.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <limits>

namespace zentu {

QString kindName(WatcherEventKind kind) {
  switch (kind) {
    case WatcherEventKind::created:
      return QStringLiteral("created");
    case WatcherEventKind::modified:
      return QStringLiteral("modified");
    case WatcherEventKind::deleted:
      return QStringLiteral("deleted");
  }
  return {};
}

QString toString(WatcherEventKind kind) { return QStringLiteral("WatcherEventKind.") + kindName(kind); }

QString WatcherEvent::toString() const {
  return QStringLiteral("WatcherEvent(") + zentu::toString(kind) + QStringLiteral(", ") + path + u')';
}

namespace {

class SettleTimer final : public Timer {
 public:
  SettleTimer(qint64 delayMs, std::function<void()> fire) : _timer(new QTimer) {
    _timer->setSingleShot(true);
    _timer->setTimerType(Qt::PreciseTimer);
    // A plain lambda: a std::function slot makes Qt bind the timer's private-signal argument
    // through a null pointer (undefined behaviour the sanitizer run stops on).
    QObject::connect(_timer, &QTimer::timeout, _timer, [fire = std::move(fire)]() { fire(); });
    _timer->start(static_cast<int>(std::min<qint64>(delayMs, std::numeric_limits<int>::max())));
  }
  ~SettleTimer() override {
    // deleteLater: the handle may go while its own timeout slot runs.
    if (_timer) {
      _timer->stop();
      _timer->deleteLater();
    }
  }

 private:
  QPointer<QTimer> _timer;
};

}  // namespace

std::unique_ptr<Timer> SettleTimerSource::startSingleShot(qint64 delayMs, std::function<void()> fire) {
  return std::make_unique<SettleTimer>(delayMs, std::move(fire));
}

const QSet<QString>& WatcherService::imageExtensions() {
  static const QSet<QString> extensions = {
      QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("heic"),
      QStringLiteral("heif"), QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("tif"),
      QStringLiteral("tiff")};
  return extensions;
}

bool WatcherService::_isImagePath(const QString& path) {
  const qsizetype separator = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  const QString name = path.mid(separator + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot <= 0) return false;  // no extension, or only a leading dot
  return imageExtensions().contains(name.mid(dot + 1).toLower());
}

WatcherService::WatcherService(FsEventTransport& transport, TimerSource& timers, PathExists pathExists,
                               QObject* parent)
    : QObject(parent), _transport(transport), _timers(timers), _pathExists(std::move(pathExists)) {
  if (!_pathExists) {
    _pathExists = [](QString path) -> QCoro::Task<bool> {
      // Ahead of a scan's queued work: the change has already waited its 2 s.
      const bool isFile =
          co_await runOnWorker([path] { return QFileInfo(path).isFile(); }, QThreadPool::globalInstance(), kPromptWorkPriority);
      co_return isFile;
    };
  }
}

WatcherService::~WatcherService() { *_alive = false; }

QCoro::Task<void> WatcherService::start(QStringList paths) {
  if (!_subscribed) {
    _subscribed = true;
    connect(&_transport, &FsEventTransport::rawEvent, this, &WatcherService::_onRaw);
  }
  co_await _transport.start(std::move(paths));
}

QCoro::Task<void> WatcherService::stop() {
  co_await _transport.stop();
  _pending.clear();  // destroying the timers cancels them
}

void WatcherService::_onRaw(const QVariant& raw) {
  if (raw.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap map = raw.toMap();
  const QVariant pathValue = map.value(QStringLiteral("path"));
  const QVariant kindValue = map.value(QStringLiteral("kind"));
  if (pathValue.typeId() != QMetaType::QString || kindValue.typeId() != QMetaType::QString) return;
  const QString path = pathValue.toString();
  if (!_isImagePath(path)) return;
  const QString kindText = kindValue.toString();
  WatcherEventKind kind;
  if (kindText == QLatin1String("created")) {
    kind = WatcherEventKind::created;
  } else if (kindText == QLatin1String("modified")) {
    kind = WatcherEventKind::modified;
  } else if (kindText == QLatin1String("deleted")) {
    kind = WatcherEventKind::deleted;
  } else {
    return;
  }
  // The new timer replaces the old one, whose destruction cancels it: the 2 s run from the
  // last report.
  Pending& pending = _pending[path];
  pending.kind = kind;
  pending.timer = _timers.startSingleShot(kSettleMs, [this, path] { (void)_settle(path); });
}

QCoro::Task<void> WatcherService::_settle(QString path) {
  const auto found = _pending.find(path);
  if (found == _pending.end()) co_return;
  WatcherEventKind kind = found->second.kind;
  // The timer may go while its callback runs; the path was copied into this frame.
  _pending.erase(found);
  const std::shared_ptr<bool> alive = _alive;
  if (kind != WatcherEventKind::deleted) {
    const bool exists = co_await _pathExists(path);
    if (!*alive) co_return;
    if (!exists) kind = WatcherEventKind::deleted;
  }
  Q_EMIT settled(WatcherEvent{path, kind});
}

}  // namespace zentu
