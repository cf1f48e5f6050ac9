#pragma once

// The application's side of the folder watcher: takes the host's raw change reports and turns
// them into settled, image-only change events, one per path, after the path has been quiet for
// 2 s. A burst of reports for one file (an editor writing in steps, a copy that grows) gives a
// single event, and the last kind reported wins; a file gone by then is reported deleted.

#include "app/utils/timer_source.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

namespace zentu {

enum class WatcherEventKind { created, modified, deleted };

// "WatcherEventKind." + name.
QString toString(WatcherEventKind kind);
// The bare name: "created", "modified" or "deleted".
QString kindName(WatcherEventKind kind);

struct WatcherEvent {
  QString path;  // absolute, exactly as the host reported it
  WatcherEventKind kind = WatcherEventKind::created;

  // "WatcherEvent(" + kind + ", " + path + ")".
  QString toString() const;
  bool operator==(const WatcherEvent&) const = default;
};

// The service's link to the host. rawEvent carries each report as the host sent it (a map
// with "path" and "kind", unchecked).
class FsEventTransport : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual QCoro::Task<void> start(QStringList paths) = 0;
  virtual QCoro::Task<void> stop() = 0;

 Q_SIGNALS:
  void rawEvent(const QVariant& event);
};

// Settling timers on the event loop. Precise: a coarse timer may fire up to 5 % late, which
// on 2 s is a tenth of the half second a change may take from settling to its row.
class SettleTimerSource final : public TimerSource {
 public:
  std::unique_ptr<Timer> startSingleShot(qint64 delayMs, std::function<void()> fire) override;
};

class WatcherService : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kSettleMs = 2000;
  // Whether a file (not a folder) is at the path now.
  using PathExists = std::function<QCoro::Task<bool>(QString path)>;

  // The transport and the timers must outlive the service. Without `pathExists`, the file
  // system is asked on a worker thread.
  WatcherService(FsEventTransport& transport, TimerSource& timers, PathExists pathExists = {},
                 QObject* parent = nullptr);
  ~WatcherService() override;

  // Listens to the host (from the first call on, for the service's whole life), then asks it to
  // watch `paths`, replacing what it watched.
  QCoro::Task<void> start(QStringList paths);
  // Asks the host to stop, then drops every path still settling.
  QCoro::Task<void> stop();

  // Lower case, without the dot.
  static const QSet<QString>& imageExtensions();
  static bool _isImagePath(const QString& path);

  int pendingCount() const { return static_cast<int>(_pending.size()); }

 Q_SIGNALS:
  void settled(const WatcherEvent& event);

 private:
  struct Pending {
    WatcherEventKind kind;
    std::unique_ptr<Timer> timer;
  };

  void _onRaw(const QVariant& raw);
  QCoro::Task<void> _settle(QString path);

  FsEventTransport& _transport;
  TimerSource& _timers;
  PathExists _pathExists;
  bool _subscribed = false;
  std::map<QString, Pending> _pending;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace zentu

Q_DECLARE_METATYPE(zentu::WatcherEvent)
