// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/search_results_model.h"

#include "app/screens/home/home_texts.h"
#include "app/screens/home/search_texts.h"
#include "app/widgets/thumbnail_cache.h"
#include "app/services/library/database_service.h"
#include "app/utils/release_on_worker.h"
#include "app/widgets/plain_text.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <tuple>
#include <utility>

namespace zentu {

// Rows are looked up by id, so the order the database returns them in doesn't matter. Since hits
// without a row are skipped, a position in the answer may differ from the one in `results`: hits
// 7, 8, 9 with 8 gone give 7 at 0 and 9 at 1.
std::vector<RankedResult> rankResults(DatabaseService& database, const std::vector<SearchResult>& results) {
  if (results.empty()) return {};
  std::vector<qint64> ids;
  ids.reserve(results.size());
  for (const SearchResult& result : results) ids.push_back(result.mediaId);
  QHash<qint64, MediaItem> rows;
  for (MediaItem& item : database.getMediaByIds(ids)) {
    if (item.id) rows.insert(*item.id, std::move(item));
  }
  std::vector<RankedResult> ranked;
  ranked.reserve(results.size());
  for (const SearchResult& result : results) {
    const auto row = rows.constFind(result.mediaId);
    if (row == rows.cend()) continue;
    // The row is copied, not moved, because several hits may name the same media id. The values
    // follow the field order of RankedResult.
    ranked.push_back({*row, result.frameTimestampMs, result.transcriptSnippet, result.transcriptStartMs, std::nullopt});
  }
  return ranked;
}

// With thumbnail `/t/a.jpg`, file hash `h1` and a frame at 1500 ms the path tried is
// `/t/h1_frames/1500.jpg`. The test for the file reads the disk, so the model calls this when a
// row comes in or is replaced, not while painting.
QString displayThumbnailPath(const RankedResult& result) {
  const QString thumbnail = result.item.thumbnailPath.value_or(QString());
  if (result.isVideo() && result.frameTimeMs && !thumbnail.isEmpty()) {
    const QString frame = QFileInfo(thumbnail).dir().filePath(result.item.fileHash + QStringLiteral("_frames/") +
                                                              QString::number(*result.frameTimeMs) + QStringLiteral(".jpg"));
    if (QFileInfo::exists(frame)) return frame;
  }
  return thumbnail;
}

namespace {

// The tile's tooltip: its file, then what set it apart in the results (where in a video it
// matched, the spoken words that matched, the other devices that have it), a line each.
QString toolTipText(const RankedResult& result, const QString& snippet) {
  const QString& badge = result.badge.value_or(QString());
  QStringList lines{result.item.filePath};
  if (const std::optional<QString> match = search_texts::matchNotice(result.snippetTimeMs, result.frameTimeMs)) lines << *match;
  if (!snippet.isEmpty()) lines << u'\u201c' + snippet + u'\u201d';
  if (!badge.isEmpty()) lines << badge;
  return lines.join(u'\n');
}

// Gives `_rows` something to point at before the first showRows, so that it is never null and
// needs no check.
const std::vector<RankedResult>& noRows() {
  static const std::vector<RankedResult> none;
  return none;
}

}  // namespace

SearchResultsModel::SearchResultsModel(ThumbnailCache& thumbnails, QTimeZone zone, QObject* parent)
    : QAbstractListModel(parent), _thumbnails(thumbnails), _zone(std::move(zone)), _rows(&noRows()) {
  connect(&_thumbnails, &ThumbnailCache::ready, this, &SearchResultsModel::_onThumbnailReady);
}

void SearchResultsModel::showRows(const std::vector<RankedResult>& rows) {
  beginResetModel();
  // The exchange leaves the three tables empty, as `_addShown(0)` needs, and hands the old ones,
  // which may be huge, to releaseOnWorker instead of freeing them in place.
  releaseOnWorker(std::make_tuple(std::exchange(_shown, {}), std::exchange(_texts, {}), std::exchange(_rowsByThumbnail, {})));
  // Only the address is kept: the vector may grow but must stay the same object.
  _rows = &rows;
  _days.clear();
  _daysOfRows = 0;
  _addShown(0);
  endResetModel();
}

// With 200 rows shown and 260 read, rows 200 to 259 are announced. The rows already shown must
// have kept their places, since the paths and texts are stored by row number.
void SearchResultsModel::showAppended() {
  const size_t first = _shown.size();
  // Nothing new must mean no announcement: beginInsertRows needs a last row not before the first.
  if (_rows->size() <= first) return;
  beginInsertRows(QModelIndex(), static_cast<int>(first), static_cast<int>(_rows->size() - 1));
  _addShown(first);
  endInsertRows();
}

void SearchResultsModel::rowReplaced(int row) {
  if (row < 0 || row >= rowCount() || _rowAt(static_cast<size_t>(row)) == nullptr) return;
  const auto at = static_cast<size_t>(row);
  // The old path is still needed to take the row off its list, so this comes before `_shown` is
  // overwritten.
  if (!_shown[at].isEmpty()) _rowsByThumbnail[_shown[at]].removeAll(row);
  _shown[at] = displayThumbnailPath((*_rows)[at]);
  // The texts are worked out again when next asked for.
  _texts.remove(at);
  if (!_shown[at].isEmpty()) _rowsByThumbnail[_shown[at]].append(row);
  // Its date may be another: the days are worked out anew when next asked for.
  if (at < _daysOfRows) {
    _days.clear();
    _daysOfRows = 0;
  }
  // Without a list of roles, views take every role of the row as changed.
  emit dataChanged(index(row), index(row));
}

// Between a new question of the rows' reader and the model's reset, the rows shown may be gone.
const RankedResult* SearchResultsModel::_rowAt(size_t row) const {
  // Both sizes count: `_rows` is longer when rows were read but not yet announced, `_shown` when
  // the reader has dropped its rows.
  return row < _shown.size() && row < _rows->size() ? &(*_rows)[row] : nullptr;
}

// The row must exist, which data() checks first. The reference points into the hash and holds only
// until `_texts` next changes, so callers use it at once.
const SearchResultsModel::Texts& SearchResultsModel::_textsOf(size_t row) const {
  if (const auto known = _texts.constFind(row); known != _texts.cend()) return *known;
  const RankedResult& result = (*_rows)[row];
  const MediaItem& item = result.item;
  Texts texts;
  // Without a date the tile shows the file's name, `/p/a.jpg` as `a.jpg`.
  texts.date = home::formatRecentDate(item.metadata, _zone).value_or(QFileInfo(item.filePath).fileName());
  texts.duration = home::videoDurationText(item);
  if (result.isVideo()) {
    if (result.frameTimeMs) texts.frameTime = search_texts::formatTimestamp(*result.frameTimeMs);
    if (result.snippet) texts.snippet = search_texts::stripBoldTags(*result.snippet);
  }
  return *_texts.insert(row, std::move(texts));
}

// `first` must equal the size of `_shown`: paths are pushed at the end, and only then does each
// one's place match its row number.
void SearchResultsModel::_addShown(size_t first) {
  for (size_t row = first; row < _rows->size(); ++row) {
    QString thumbnail = displayThumbnailPath((*_rows)[row]);
    // Filed by path before the string is moved away below.
    if (!thumbnail.isEmpty()) _rowsByThumbnail[thumbnail].append(static_cast<int>(row));
    _shown.push_back(std::move(thumbnail));
  }
}

// Goes on from where the last call stopped: with 200 rows counted and 260 shown, only 60 are read.
// `_days` and `_daysOfRows` must be reset together, or rows would be counted twice or left out.
std::vector<PhotoGridSection> SearchResultsModel::daySections() const {
  for (; _daysOfRows < _shown.size() && _daysOfRows < _rows->size(); ++_daysOfRows) {
    _days.append(home::recentDay((*_rows)[_daysOfRows].item.metadata, _zone));
  }
  return _days.sections();
}

void SearchResultsModel::setSelectedId(std::optional<qint64> id) {
  if (id == _selectedId) return;
  _selectedId = id;
  // Covers all rows instead of looking for the old and new ones; an id may stand on several rows,
  // and only SelectedRole is named as changed.
  if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
  // Counts the rows announced to the views, not those the reader holds by now.
  return parent.isValid() ? 0 : static_cast<int>(_shown.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const auto row = static_cast<size_t>(index.row());
  const RankedResult* shown = _rowAt(row);
  if (shown == nullptr) return {};
  const RankedResult& result = *shown;
  switch (role) {
    case MediaIdRole:
      return result.item.id ? QVariant::fromValue(*result.item.id) : QVariant();
    case ThumbnailPathRole:
      return _shown[row];
    case IsVideoRole:
      return result.isVideo();
    case FrameTimeTextRole:
      return _textsOf(row).frameTime;
    case SnippetRole:
      return _textsOf(row).snippet;
    case Qt::DisplayRole:
    case DateTextRole:
      return _textsOf(row).date;
    case DurationTextRole:
      return _textsOf(row).duration;
    case Qt::ToolTipRole:
      return plainToolTip(toolTipText(result, _textsOf(row).snippet));
    case PlaceholderRole:
      return false;
    case FilePathRole:
      return result.item.filePath;
    case BadgeRole:
      return result.badge.value_or(QString());
    case SelectedRole:
      // Without the has_value test, an item with no id would equal an empty selection and show as
      // selected.
      return result.item.id.has_value() && result.item.id == _selectedId;
    default:
      return {};
  }
}

// The path is unchanged; the signal only makes views paint the tile again now that its picture is
// loaded. A path can belong to several rows, such as two hits in one video that both fall back to
// its thumbnail.
void SearchResultsModel::_onThumbnailReady(const QString& path) {
  const auto it = _rowsByThumbnail.constFind(path);
  if (it == _rowsByThumbnail.cend()) return;
  for (int row : *it) emit dataChanged(index(row), index(row), {ThumbnailPathRole});
}

}  // namespace zentu
