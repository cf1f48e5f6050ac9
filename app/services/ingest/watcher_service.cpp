// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/watcher_service.h"

#include "app/services/ingest/folder_paths.h"
#include "app/utils/one_shot_worker.h"
#include "app/utils/worker_pool.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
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
    case WatcherEventKind::moved:
      return QStringLiteral("moved");
    case WatcherEventKind::rescan:
      return QStringLiteral("rescan");
  }
  return {};
}

QString toString(WatcherEventKind kind) { return QStringLiteral("WatcherEventKind.") + kindName(kind); }

QString WatcherEvent::toString() const {
  QString text = QStringLiteral("WatcherEvent(") + zentu::toString(kind) + QStringLiteral(", ") + path;
  if (kind == WatcherEventKind::moved) text += QStringLiteral(", from ") + from;
  return text + u')';
}

namespace {

bool isFileKind(WatcherEventKind kind) {
  return kind == WatcherEventKind::created || kind == WatcherEventKind::modified || kind == WatcherEventKind::deleted;
}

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
          co_await runOnWorker([path] { return QFileInfo(path).isFile(); }, workerPool(), kPromptWorkPriority);
      co_return isFile;
    };
  }
}

WatcherService::~WatcherService() { _lifetime.end(); }

QCoro::Task<void> WatcherService::start(QStringList paths) {
  if (!_subscribed) {
    _subscribed = true;
    connect(&_transport, &FsEventTransport::rawEvent, this, &WatcherService::_onRaw);
  }
  _roots.clear();
  for (const QString& path : paths) _roots << QDir::cleanPath(path);
  _rootsToldGoneOnce.clear();
  // The host tells again what it cannot watch of the new set.
  _setUnwatched({});
  co_await _transport.start(std::move(paths));
}

QCoro::Task<void> WatcherService::stop() {
  co_await _transport.stop();
  _pending.clear();  // destroying the timers cancels them
  _rootsToldGoneOnce.clear();
  _returning.clear();
  _setUnwatched({});
}

void WatcherService::_onRaw(const QVariant& raw) {
  if (raw.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap map = raw.toMap();
  const QVariant pathValue = map.value(QStringLiteral("path"));
  const QVariant kindValue = map.value(QStringLiteral("kind"));
  if (pathValue.typeId() != QMetaType::QString || kindValue.typeId() != QMetaType::QString) return;
  const QString path = pathValue.toString();
  const QString kindText = kindValue.toString();
  if (kindText == QLatin1String("unwatched")) {
    _addUnwatched(path);
    _settleLater(path, WatcherEventKind::rescan);
    return;
  }
  if (kindText == QLatin1String("rescan")) {
    _settleLater(path, WatcherEventKind::rescan);
    return;
  }
  if (map.value(QStringLiteral("folder")).toBool()) {
    const QVariant fromValue = map.value(QStringLiteral("from"));
    const bool created = kindText == QLatin1String("created");
    if (created && fromValue.typeId() == QMetaType::QString && !fromValue.toString().isEmpty()) {
      _move(fromValue.toString(), path);
      return;
    }
    if (const QString clean = QDir::cleanPath(path); created && _roots.contains(clean)) {
      _awaitQuiet(clean);
      return;
    }
    if (_putsOffReturn(path)) return;
    if (kindText == QLatin1String("deleted") && !_awaitsTheOtherWatch(path)) {
      _settleLater(path, WatcherEventKind::rescan);
    }
    // A folder that appears is reported entry by entry.
    return;
  }
  // Any file a copy writes there tells that it goes on, whether or not it is a photo.
  if (_putsOffReturn(path) || !_isImagePath(path)) return;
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
  _settleLater(path, kind);
}

bool WatcherService::_awaitsTheOtherWatch(const QString& folder) {
  const QString path = QDir::cleanPath(folder);
  if (!_roots.contains(path)) return false;
  // Where the enclosing root's watches do not reach, the root's own report is the only one.
  for (const QString& unwatched : _unwatched) {
    if (isUnderOrAt(path, QDir::cleanPath(unwatched))) return false;
  }
  const bool enclosed = std::any_of(_roots.cbegin(), _roots.cend(),
                                    [&](const QString& root) { return root != path && isUnderOrAt(path, root); });
  if (!enclosed) return false;
  if (_rootsToldGoneOnce.remove(path)) return false;
  _rootsToldGoneOnce.insert(path);
  return true;
}

void WatcherService::_awaitQuiet(const QString& root) {
  if (!_returning.contains(root)) {
    // Back, it is no longer half told gone.
    _rootsToldGoneOnce.remove(root);
    // What was settling there (its departure too) is looked at by the rescan, and so are the
    // roots within it that came back before it.
    for (auto it = _pending.begin(); it != _pending.end();) {
      const QString clean = QDir::cleanPath(it->first);
      if (isUnderOrAt(clean, root)) {
        _returning.remove(clean);
        it = _pending.erase(it);
      } else {
        ++it;
      }
    }
    _returning.insert(root);
  }
  Pending& pending = _pending[root];
  pending.kind = WatcherEventKind::rescan;
  pending.timer = _timers.startSingleShot(kReturnQuietMs, [this, root] { (void)_settle(root); });
}

bool WatcherService::_putsOffReturn(const QString& path) {
  if (_returning.isEmpty()) return false;
  const QString clean = QDir::cleanPath(path);
  QStringList holding;
  for (const QString& root : std::as_const(_returning)) {
    if (isUnderOrAt(clean, root)) holding << root;
  }
  for (const QString& root : holding) _awaitQuiet(root);
  return !holding.isEmpty();
}

void WatcherService::_settleLater(QString path, WatcherEventKind kind) {
  if (_putsOffReturn(path)) return;
  if (isFileKind(kind) && _pending.size() >= static_cast<size_t>(kPendingBudget) && !_pending.contains(path)) {
    // Past the budget the folder stands for its files: whatever they are once it is quiet.
    path = folderOf(path);
    kind = WatcherEventKind::rescan;
  }
  // The new timer replaces the old one, whose destruction cancels it: the 2 s run from the
  // last report.
  Pending& pending = _pending[path];
  pending.kind = kind;
  pending.timer = _timers.startSingleShot(kSettleMs, [this, path] { (void)_settle(path); });
}

void WatcherService::_move(const QString& from, const QString& to) {
  // The folder's removal under its old name, reported just before, is this move.
  _pending.erase(from);
  _rootsToldGoneOnce.remove(QDir::cleanPath(from));
  // A root back and moved on is no longer where its rescan would look; a move within one puts it
  // off, as any change there does.
  if (_returning.remove(QDir::cleanPath(from))) _pending.erase(QDir::cleanPath(from));
  (void)_putsOffReturn(from);
  (void)_putsOffReturn(to);
  std::vector<std::pair<QString, WatcherEventKind>> renamed;
  for (auto it = _pending.begin(); it != _pending.end();) {
    if (const std::optional<QString> path = renamedPath(it->first, from, to)) {
      renamed.emplace_back(*path, it->second.kind);
      it = _pending.erase(it);
    } else {
      ++it;
    }
  }
  // Emitted before the paths below it settle under their new names.
  Q_EMIT settled(WatcherEvent{to, WatcherEventKind::moved, from});
  for (const auto& [path, kind] : renamed) _settleLater(path, kind);
  QStringList unwatched;
  for (const QString& folder : _unwatched) {
    unwatched << (folder == from ? to : renamedPath(folder, from, to).value_or(folder));
  }
  if (unwatched != _unwatched) _setUnwatched(unwatched);
}

void WatcherService::_addUnwatched(const QString& folder) {
  for (const QString& known : _unwatched) {
    if (isUnderOrAt(folder, known)) return;
  }
  QStringList folders;
  for (const QString& known : _unwatched) {
    if (!isUnderOrAt(known, folder)) folders << known;
  }
  folders << folder;
  folders.sort();
  _setUnwatched(folders);
}

void WatcherService::_setUnwatched(QStringList folders) {
  if (folders == _unwatched) return;
  _unwatched = std::move(folders);
  if (_unwatched.isEmpty()) {
    _unwatchedTimer.reset();
  } else if (!_unwatchedTimer) {
    _unwatchedTimer = _timers.startSingleShot(kUnwatchedRescanMs, [this] { _rescanUnwatched(); });
  }
  Q_EMIT coverageChanged(_unwatched);
}

void WatcherService::_rescanUnwatched() {
  // A new period first: the handle that fired is replaced, which the timers allow.
  _unwatchedTimer = _timers.startSingleShot(kUnwatchedRescanMs, [this] { _rescanUnwatched(); });
  const QStringList folders = _unwatched;
  for (const QString& folder : folders) {
    // Within a root that came back, the root's own rescan looks at it once it is complete.
    const QString clean = QDir::cleanPath(folder);
    if (std::any_of(_returning.cbegin(), _returning.cend(), [&](const QString& root) { return isUnderOrAt(clean, root); })) {
      continue;
    }
    Q_EMIT settled(WatcherEvent{folder, WatcherEventKind::rescan});
  }
}

QCoro::Task<void> WatcherService::_settle(QString path) {
  const auto found = _pending.find(path);
  if (found == _pending.end()) co_return;
  WatcherEventKind kind = found->second.kind;
  // The timer may go while its callback runs; the path was copied into this frame.
  _pending.erase(found);
  _returning.remove(path);
  const OwnerLifetime::Watch alive = _lifetime.watch();
  if (kind == WatcherEventKind::created || kind == WatcherEventKind::modified) {
    const bool exists = co_await _pathExists(path);
    if (!alive) co_return;
    if (!exists) kind = WatcherEventKind::deleted;
  }
  Q_EMIT settled(WatcherEvent{path, kind});
}

}  // namespace zentu
