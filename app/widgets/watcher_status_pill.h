// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small capsule that tells whether live indexing of the watched folders keeps up: "Folders up
// to date" when nothing happened lately and the library holds items (without folders it asks for
// one, and with folders but no items it says nothing is indexed yet), "Indexing new photos…"
// while a scan of the folders runs and until a short while after each change the watcher brought
// into the library, and "Offline" while the cloud service cannot be reached, which overrides
// both. While the start checks the library (a pass over every item, after the window is up) and
// nothing is being indexed, it says "Checking your library…". It speaks of the folders, not of the index as a whole: beside it the readiness banner
// says how much of the library search can already judge, and "Index up to date" next to "Search
// works for 0 of 306 photos" read as a contradiction. When the system's limit on watched folders
// left some folders unwatched, the quiet state says that they are checked periodically instead,
// and its tooltip says why. It has no actions.

#include "app/utils/timer_source.h"
#include "app/utils/event_channels.h"

#include <QFrame>
#include <QMetaObject>
#include <QPointer>

#include <memory>

class QLabel;

namespace zentu {

// The pill's state, apart from its look, so that it runs on virtual time in tests.
class WatcherStatusPillModel : public QObject {
  Q_OBJECT
 public:
  enum class Status { idle, active };
  enum class Look { offline, idle, active, partlyWatched, empty };
  // What the library holds, for the quiet state: an index of nothing is never "up to date".
  enum class Contents { noFolders, noItems, items };

  static constexpr qint64 kDefaultActivePeriodMs = 2000;

  // Either channel may be null (no events of that kind). The timer source must outlive the model.
  WatcherStatusPillModel(WatcherIndexEventChannel* indexEvents, OnlineChannel* onlineChanges, bool initiallyOnline,
                         qint64 activePeriodMs, TimerSource& timers, QObject* parent = nullptr);
  ~WatcherStatusPillModel() override;

  // New inputs while the state lives on: a subscription is replaced only when its channel is a
  // different one, so an active period in progress survives a rebuild with the same channels.
  void setInputs(WatcherIndexEventChannel* indexEvents, OnlineChannel* onlineChanges);
  // A scan of the folders under way: the index is not up to date until it ends.
  void setScanning(bool scanning);
  // Until told, the library is taken to hold items.
  void setContents(Contents contents);
  // The start's check of the library (its pass over every item) under way, once the window is up:
  // "Checking your library…" unless indexing is to be told.
  void setCheckingLibrary(bool checking);

  Status status() const { return _status; }
  bool online() const { return _online; }
  int unwatchedFolders() const { return _unwatchedFolders; }
  Look look() const;
  QString text() const;
  // Why the pill looks as it does, where its text alone cannot say; empty otherwise.
  QString toolTip() const;

 Q_SIGNALS:
  void changed();

 private:
  void _onEvent(const WatcherIndexEvent& event);
  void _onOnlineChanged(bool online);
  void _onCoverageChanged(const QStringList& unwatchedFolders);

  TimerSource& _timers;
  qint64 _activePeriodMs;
  QPointer<WatcherIndexEventChannel> _indexEvents;
  QPointer<OnlineChannel> _onlineChanges;
  QMetaObject::Connection _indexConnection;
  QMetaObject::Connection _coverageConnection;
  QMetaObject::Connection _onlineConnection;
  std::unique_ptr<Timer> _activeTimer;
  Status _status = Status::idle;
  bool _scanning = false;
  bool _checkingLibrary = false;
  Contents _contents = Contents::items;
  bool _online;
  int _unwatchedFolders = 0;
};

// The capsule over a model. The model is shared with whoever made it and must outlive the pill.
class WatcherStatusPill : public QFrame {
  Q_OBJECT
 public:
  explicit WatcherStatusPill(WatcherStatusPillModel& model, QWidget* parent = nullptr);

 private:
  void _sync();

  WatcherStatusPillModel& _model;
  QWidget* _icon;
  QLabel* _text;
};

}  // namespace zentu
