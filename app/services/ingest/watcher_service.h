// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application's side of the folder watcher: takes the host's raw change reports and turns
// them into settled, image-only change events, one per path, after the path has been quiet for
// 2 s. A burst of reports for one file (an editor writing in steps, a copy that grows) gives a
// single event, and the last kind reported wins; a file gone by then is reported deleted.
//
// Folders: a folder removed or moved away settles as a rescan of its path (its rows go, by the
// files no longer there; a private folder's wait for it); a folder renamed within a watched tree gives a move at once, and the
// paths settling below its old name settle under the new one. A watched root inside another
// (a private folder in a public one) is told gone by both watches, in either order and not
// always within the settling time: it settles as a rescan once both told it, so that the
// enclosing one's report of a rename comes first as a move; its own report alone would settle
// as a rescan that lets the folder's rows go before the move could carry them.
//
// A watched root that comes back (moved back, or made again by a copy that may take minutes)
// settles as one rescan of it, once nothing was reported at or below it for kReturnQuietMs:
// every report there until then puts the rescan off and is left to it, as is what was still
// settling there, so that a copy in progress is not compared with the library half done (one
// that pauses longer is: what it writes later then settles file by file).
//
// A folder the host could not watch (the system's watch limit) is rescanned when reported and
// then every kUnwatchedRescanMs until the next start or stop; so is one whose changes the host
// lost.
//
// At most kPendingBudget paths settle one by one: in a storm of changes, a further file settles
// as a rescan of its folder, so that what waits is held as folders, not as files.

#include "app/utils/event_channels.h"
#include "app/utils/owner_lifetime.h"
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

// created, modified, deleted: of one photo file. moved: a folder renamed, with everything in
// it (path is its new path, from its old one). rescan: the files under a folder, whichever
// they are now, are to be compared with the library.
enum class WatcherEventKind { created, modified, deleted, moved, rescan };

// "WatcherEventKind." + name.
QString toString(WatcherEventKind kind);
// The bare name: "created", "modified", "deleted", "moved" or "rescan".
QString kindName(WatcherEventKind kind);

struct WatcherEvent {
  QString path;  // absolute, exactly as the host reported it
  WatcherEventKind kind = WatcherEventKind::created;
  QString from = {};  // a moved folder's old path

  // "WatcherEvent(" + kind + ", " + path + ")", and ", from " + from for a move.
  QString toString() const;
  bool operator==(const WatcherEvent&) const = default;
};

// The service's link to the host. rawEvent carries each report as the host sent it (a map
// with "path" and "kind", and for folders "folder" and "from"; unchecked).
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
  // A copy pauses longer between its files (a slow disk, a large file opened) than one file's
  // writes do.
  static constexpr qint64 kReturnQuietMs = 10'000;
  static constexpr qint64 kUnwatchedRescanMs = kUnwatchedFolderRescanMs;
  static constexpr int kPendingBudget = 1000;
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
  // Asks the host to stop, then drops every path still settling and the unwatched folders.
  QCoro::Task<void> stop();

  // Lower case, without the dot.
  static const QSet<QString>& imageExtensions();
  static bool _isImagePath(const QString& path);

  int pendingCount() const { return static_cast<int>(_pending.size()); }
  // The folders the host could not watch since the last start, none below another.
  const QStringList& unwatchedFolders() const { return _unwatched; }

 Q_SIGNALS:
  void settled(const WatcherEvent& event);
  void coverageChanged(const QStringList& unwatchedFolders);

 private:
  struct Pending {
    WatcherEventKind kind;
    std::unique_ptr<Timer> timer;
  };

  void _onRaw(const QVariant& raw);
  void _settleLater(QString path, WatcherEventKind kind);
  void _move(const QString& from, const QString& to);
  // A root inside another told gone by one of the two watches that see it go: wait for the other.
  bool _awaitsTheOtherWatch(const QString& folder);
  // A root reported created: it came back.
  void _awaitQuiet(const QString& root);
  // The report lies at or below a root that came back: its rescan is put off, and stands for it.
  bool _putsOffReturn(const QString& path);
  void _addUnwatched(const QString& folder);
  void _setUnwatched(QStringList folders);
  void _rescanUnwatched();
  QCoro::Task<void> _settle(QString path);

  FsEventTransport& _transport;
  TimerSource& _timers;
  PathExists _pathExists;
  bool _subscribed = false;
  std::map<QString, Pending> _pending;
  QStringList _roots;  // as last started, clean
  QSet<QString> _rootsToldGoneOnce;
  QSet<QString> _returning;  // roots back, whose rescan waits for quiet (clean)
  QStringList _unwatched;
  std::unique_ptr<Timer> _unwatchedTimer;
  OwnerLifetime _lifetime;
};

}  // namespace zentu

Q_DECLARE_METATYPE(zentu::WatcherEvent)
