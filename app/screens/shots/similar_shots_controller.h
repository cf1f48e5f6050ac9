// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The state and the actions of the Similar shots page, without widgets. The groups are those of
// the part of the library that private mode shows, never both: the features are read for that
// part, grouped on a worker, and their items read back from the store within that part; when
// private mode changes, what was shown goes at once and the other part is read.
//
// Moving a group's others to the trash asks first, naming the count; then each file goes to the
// desktop's trash on a worker (never deleted in place), and the rows of those that went leave the
// library as a file removed on disk does (deleteMediaAt, with its cached thumbnails). A file that
// could not be moved stays, with its row, and the page names it.

#include "app/models/library_part.h"
#include "app/models/media_item.h"
#include "app/models/visual_features.h"
#include "app/services/library/ordered_library_writes.h"
#include "app/widgets/notice_sink.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace zentu {

class DatabaseService;
class PrivateModeState;

namespace shots {

// Every item of the part that has features, by capture time, read off the UI thread.
using ReadShotFeatures = std::function<QCoro::Task<std::vector<VisualFeatures>>(LibraryPart part)>;
// Moves the file to the desktop's trash; true once it is there. Runs on a worker.
using MoveToTrash = std::function<bool(const QString& path)>;
// The file moved to the trash as the desktop does it (QFile::moveToTrash: the freedesktop trash
// on Linux, under XDG_DATA_HOME or the file's own volume).
bool moveToDesktopTrash(const QString& path);

struct SimilarShotsInputs {
  DatabaseService& database;
  PrivateModeState& privateMode;
  ReadShotFeatures readFeatures;
  MoveToTrash moveToTrash = moveToDesktopTrash;
  // Where removed items' cached thumbnails are deleted from; empty: their stored paths only.
  QString thumbnailsFolder;
  // Called after items left the library.
  std::function<void()> onLibraryChanged;
  // Asks a yes/no question (title, text, the yes button's text): true only for yes.
  std::function<QCoro::Task<bool>(QString title, QString text, QString confirmText)> confirm;
  TimedNoticeSink showNotice;
};

// A group as the page shows it: its items by capture time and which of them is the best.
struct ShownShotGroup {
  std::vector<MediaItem> items;
  qint64 bestId = 0;

  // The items but the best one.
  std::vector<MediaItem> others() const;
  bool operator==(const ShownShotGroup&) const = default;
};

class SimilarShotsController : public QObject {
  Q_OBJECT

 public:
  explicit SimilarShotsController(SimilarShotsInputs inputs, QObject* parent = nullptr);

  // The part shown: private while private mode is on, public otherwise.
  LibraryPart part() const;
  const std::vector<ShownShotGroup>& groups() const { return _groups; }
  qint64 shotCount() const;
  // The groups asked for are still being read (none shown yet, or ones of an earlier read).
  bool loading() const { return _readsInFlight > 0; }
  bool readFailed() const { return _readFailed; }
  // Files are being moved to the trash, or their rows removed.
  bool moving() const { return _moving; }
  // The file names the last move left where they were; empty when every file went.
  const QStringList& notMoved() const { return _notMoved; }

  // Reads the groups of the part shown again; a read overtaken by a later one is dropped.
  void reload();
  // The question, then the group's others to the trash and out of the library, then the groups
  // read again. The group is the one shown at `index` when this is called.
  QCoro::Task<void> moveOthersToTrash(int index);
  // The same, started without waiting.
  void requestMoveOthersToTrash(int index);

 signals:
  void changed();

 private:
  QCoro::Task<void> _read(LibraryPart part, quint64 started);

  SimilarShotsInputs _inputs;
  OrderedLibraryWrites _writes;
  std::vector<ShownShotGroup> _groups;
  quint64 _reads = 0;
  int _readsInFlight = 0;
  bool _readFailed = false;
  bool _moving = false;
  QStringList _notMoved;
};

}  // namespace shots
}  // namespace zentu
