// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Event sources that the shell hands to screens. A screen subscribes to a channel instead of to
// the service behind it, so it is built and tested without that service, and the shell decides
// what feeds it (the watcher's index updater, the API client's reachability).

#include "app/models/caption_event.h"
#include "app/models/watcher_index_event.h"

#include <QObject>
#include <QStringList>

namespace zentu {

// How often the watcher rescans the folders it cannot watch: its policy, which the pill states.
inline constexpr qint64 kUnwatchedFolderRescanMs = 5 * 60'000;

// Outcomes of live index updates of the watched folders, and how much of them is watched.
class WatcherIndexEventChannel : public QObject {
  Q_OBJECT
 public:
  explicit WatcherIndexEventChannel(QObject* parent = nullptr) : QObject(parent) {}

  // The folders past the system's watch limit, whose changes periodic rescans find instead.
  const QStringList& unwatchedFolders() const { return _unwatched; }
  void setUnwatchedFolders(const QStringList& folders) {
    if (folders == _unwatched) return;
    _unwatched = folders;
    Q_EMIT coverageChanged(_unwatched);
  }

 Q_SIGNALS:
  void indexed(const zentu::WatcherIndexEvent& event);
  void coverageChanged(const QStringList& unwatchedFolders);

 private:
  QStringList _unwatched;
};

// Reachability of the cloud service: the new value each time it changes.
class OnlineChannel : public QObject {
  Q_OBJECT
 public:
  explicit OnlineChannel(QObject* parent = nullptr) : QObject(parent) {}

 Q_SIGNALS:
  void changed(bool online);
};

// The application-wide broadcast of caption events: cloud sync and entity extraction listen.
class CaptionEventChannel : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  void add(const CaptionEvent& event) { Q_EMIT captionEvent(event); }

 Q_SIGNALS:
  void captionEvent(const zentu::CaptionEvent& event);
};

}  // namespace zentu
