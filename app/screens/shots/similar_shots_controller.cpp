// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shots/similar_shots_controller.h"

#include "app/screens/shots/similar_shots_texts.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"
#include "app/utils/worker_outcome.h"
#include "shared/similar_shots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <exception>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zentu::shots {
namespace {

const QString kTag = QStringLiteral("similar-shots");

// The groups found, with the measures of their shots (their vectors left out): enough to pick
// the best again among the shots still there when the items are read back.
struct GroupedShots {
  std::vector<ShotGroup> groups;
  std::unordered_map<qint64, ShotView> measures;
};

GroupedShots groupFeatures(const std::vector<VisualFeatures>& features) {
  std::vector<ShotView> views;
  views.reserve(features.size());
  for (const VisualFeatures& f : features) views.push_back({f.mediaId, f.vector, f.sharpness, f.exposure, f.takenAt});
  GroupedShots grouped{groupSimilarShots(views), {}};
  std::unordered_set<qint64> inGroups;
  for (const ShotGroup& group : grouped.groups) inGroups.insert(group.ids.begin(), group.ids.end());
  for (ShotView view : views) {
    if (!inGroups.contains(view.id)) continue;
    view.vector = {};
    grouped.measures.emplace(view.id, view);
  }
  return grouped;
}

// The groups as shown: each with the items read back (an item gone meanwhile, or not of the part,
// leaves its group), kept while two or more are left, the best picked again when it went.
std::vector<ShownShotGroup> shownGroups(const GroupedShots& grouped, std::vector<MediaItem> items) {
  std::unordered_map<qint64, MediaItem> byId;
  for (MediaItem& item : items) {
    if (item.id) byId.emplace(*item.id, std::move(item));
  }
  std::vector<ShownShotGroup> shown;
  for (const ShotGroup& group : grouped.groups) {
    ShownShotGroup out;
    std::vector<ShotView> present;
    for (const qint64 id : group.ids) {
      const auto item = byId.find(id);
      if (item == byId.end()) continue;
      out.items.push_back(item->second);
      present.push_back(grouped.measures.at(id));
    }
    if (out.items.size() < 2) continue;
    out.bestId = group.best;
    if (!byId.contains(group.best)) out.bestId = present[bestShotIndex(present)].id;
    shown.push_back(std::move(out));
  }
  return shown;
}

// The files moved to the trash and those left where they were, by path.
struct TrashMoves {
  QStringList moved;
  QStringList failed;
};

TrashMoves moveEach(const QStringList& paths, const MoveToTrash& moveToTrash) {
  TrashMoves moves;
  for (const QString& path : paths) {
    bool moved = false;
    try {
      moved = moveToTrash(path);
    } catch (const std::exception& error) {
      logError(kTag, QStringLiteral("moving %1 to the trash failed: %2").arg(path, QString::fromUtf8(error.what())));
    }
    (moved ? moves.moved : moves.failed) << path;
  }
  return moves;
}

}  // namespace

bool moveToDesktopTrash(const QString& path) {
  // Qt makes the home trash inside the data folder but never that folder itself, and when it
  // cannot make the trash it takes the working folder for one: the file would land in a "files"
  // folder wherever the program was started.
  const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (dataFolder.isEmpty() || !QDir().mkpath(dataFolder)) {
    logError(kTag, QStringLiteral("%1 was not moved: there is no data folder for the trash").arg(path));
    return false;
  }
  QFile file(path);
  if (file.moveToTrash()) return true;
  logError(kTag, QStringLiteral("%1 could not be moved to the trash: %2").arg(path, file.errorString()));
  return false;
}

std::vector<MediaItem> ShownShotGroup::others() const {
  std::vector<MediaItem> out;
  for (const MediaItem& item : items) {
    if (item.id != bestId) out.push_back(item);
  }
  return out;
}

SimilarShotsController::SimilarShotsController(SimilarShotsInputs inputs, QObject* parent)
    : QObject(parent), _inputs(std::move(inputs)), _writes(_inputs.database) {
  connect(&_inputs.privateMode, &PrivateModeState::changed, this, [this] {
    // What the other part showed goes at once, before the part now shown is read.
    _groups.clear();
    _notMoved.clear();
    reload();
  });
}

LibraryPart SimilarShotsController::part() const {
  return _inputs.privateMode.isPrivate() ? LibraryPart::privatePart : LibraryPart::publicPart;
}

qint64 SimilarShotsController::shotCount() const {
  qint64 count = 0;
  for (const ShownShotGroup& group : _groups) count += static_cast<qint64>(group.items.size());
  return count;
}

void SimilarShotsController::reload() {
  const quint64 started = ++_reads;
  ++_readsInFlight;
  emit changed();
  _read(part(), started);
}

QCoro::Task<void> SimilarShotsController::_read(LibraryPart readPart, quint64 started) {
  QPointer<SimilarShotsController> guard(this);
  std::vector<ShownShotGroup> shown;
  bool failed = false;
  try {
    std::vector<VisualFeatures> features;
    if (_inputs.readFeatures) {
      std::vector<VisualFeatures> read = co_await _inputs.readFeatures(readPart);
      features = std::move(read);
    }
    // 100,000 shots take about a second to compare: never on the UI thread.
    GroupedShots grouped = co_await runOnWorkerRethrowing(
        [features = std::move(features)] { return groupFeatures(features); }, kPromptWorkPriority);
    if (!guard) co_return;
    std::vector<qint64> ids;
    for (const ShotGroup& group : grouped.groups) ids.insert(ids.end(), group.ids.begin(), group.ids.end());
    std::vector<MediaItem> items = co_await useLibraryOffThread(
        _inputs.database, [ids = std::move(ids), readPart](DatabaseService& store) {
          return store.getMediaByIdsIn(ids, readPart);
        },
        OffThreadLibrary{.priority = kPromptWorkPriority});
    shown = shownGroups(grouped, std::move(items));
  } catch (const std::exception& error) {
    failed = true;
    logError(kTag, QStringLiteral("reading similar shots failed: ") + QString::fromUtf8(error.what()));
  }
  if (!guard) co_return;
  --_readsInFlight;
  // A read overtaken by a later one (private mode changed, shots moved) is dropped.
  if (started == _reads) {
    _groups = std::move(shown);
    _readFailed = failed;
  }
  emit changed();
}

void SimilarShotsController::requestMoveOthersToTrash(int index) {
  [](QPointer<SimilarShotsController> self, int at) -> QCoro::Task<void> {
    try {
      co_await self->moveOthersToTrash(at);
    } catch (const std::exception& error) {
      logError(kTag, QStringLiteral("moving shots to the trash failed: ") + QString::fromUtf8(error.what()));
    }
  }(this, index);
}

QCoro::Task<void> SimilarShotsController::moveOthersToTrash(int index) {
  if (_moving || index < 0 || static_cast<size_t>(index) >= _groups.size() || !_inputs.confirm) co_return;
  const LibraryPart shownPart = part();
  const std::vector<MediaItem> others = _groups[static_cast<size_t>(index)].others();
  if (others.empty()) co_return;
  const auto count = static_cast<qint64>(others.size());
  QPointer<SimilarShotsController> guard(this);
  const bool confirmed = co_await _inputs.confirm(moveTitle(count), moveQuestion(count), kMoveButton);
  // Private mode changed while the question was up: the group asked about is not of the part
  // shown now, and nothing of it is touched.
  if (!guard || !confirmed || part() != shownPart) co_return;
  _moving = true;
  _notMoved.clear();
  emit changed();

  std::vector<qint64> ids;
  for (const MediaItem& item : others) ids.push_back(*item.id);
  TrashMoves moves;
  try {
    // Only what is still of the part shown goes: a folder made private meanwhile keeps its files.
    const std::vector<MediaItem> still = co_await useLibraryOffThread(
        _inputs.database, [ids = std::move(ids), shownPart](DatabaseService& store) {
          return store.getMediaByIdsIn(ids, shownPart);
        },
        OffThreadLibrary{.priority = kPromptWorkPriority});
    // In the order shown, so that the files left behind are named in that order.
    std::unordered_set<qint64> stillShown;
    for (const MediaItem& item : still) stillShown.insert(*item.id);
    QStringList paths;
    for (const MediaItem& item : others) {
      if (stillShown.contains(*item.id)) paths << item.filePath;
    }
    TrashMoves done = co_await runOnWorkerRethrowing(
        [paths = std::move(paths), move = _inputs.moveToTrash] { return moveEach(paths, move); },
        kPromptWorkPriority);
    moves = std::move(done);
  } catch (const std::exception& error) {
    logError(kTag, QStringLiteral("moving shots to the trash failed: ") + QString::fromUtf8(error.what()));
  }
  if (!guard) co_return;
  // Named only while their part is still the one shown: a private name never reaches the public page.
  if (part() == shownPart) {
    for (const QString& path : moves.failed) _notMoved << QFileInfo(path).fileName();
  }

  const auto finish = [guard, moved = static_cast<qint64>(moves.moved.size())](std::exception_ptr refusal) {
    if (!guard) return;
    SimilarShotsController& self = *guard;
    self._moving = false;
    if (refusal) {
      try {
        std::rethrow_exception(refusal);
      } catch (const std::exception& error) {
        logError(kTag, QStringLiteral("removing shots moved to the trash failed: ") + QString::fromUtf8(error.what()));
      }
      if (self._inputs.showNotice) self._inputs.showNotice(kNotRemovedText, kNoticeMs);
    } else if (moved > 0 && self._inputs.showNotice) {
      self._inputs.showNotice(movedText(moved), kNoticeMs);
    }
    if (moved > 0 && self._inputs.onLibraryChanged) self._inputs.onLibraryChanged();
    self.reload();
  };
  if (moves.moved.isEmpty()) {
    finish(nullptr);
    co_return;
  }
  // The rows go as those of files removed on disk do, on the page's line of writes: they land
  // even when the page is closed meanwhile.
  _writes.write(
      [moved = moves.moved, thumbnails = _inputs.thumbnailsFolder](DatabaseService& store) {
        store.deleteMediaAt(moved, thumbnails);
      },
      finish);
}

}  // namespace zentu::shots
