#include "app/screens/home/search_results_model.h"

#include "app/screens/home/home_texts.h"
#include "app/screens/home/search_texts.h"
#include "app/screens/home/thumbnail_cache.h"
#include "app/services/library/database_service.h"
#include "app/utils/release_on_worker.h"
#include "app/widgets/plain_text.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <tuple>

namespace zentu {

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
    ranked.push_back({*row, result.frameTimestampMs, result.transcriptSnippet, result.transcriptStartMs, std::nullopt});
  }
  return ranked;
}

QString displayThumbnailPath(const RankedResult& result) {
  const QString thumbnail = result.item.thumbnailPath.value_or(QString());
  if (result.isVideo() && result.frameTimeMs && !thumbnail.isEmpty()) {
    const QString frame = QFileInfo(thumbnail).dir().filePath(result.item.fileHash + QStringLiteral("_frames/") +
                                                              QString::number(*result.frameTimeMs) + QStringLiteral(".jpg"));
    if (QFileInfo::exists(frame)) return frame;
  }
  return thumbnail;
}

SearchResultsModel::SearchResultsModel(ThumbnailCache& thumbnails, QTimeZone zone, QObject* parent)
    : QAbstractListModel(parent), _thumbnails(thumbnails), _zone(std::move(zone)) {
  connect(&_thumbnails, &ThumbnailCache::ready, this, &SearchResultsModel::_onThumbnailReady);
}

void SearchResultsModel::setResults(std::vector<RankedResult> results) {
  if (results == _results) return;
  beginResetModel();
  releaseOnWorker(std::make_tuple(std::exchange(_results, std::move(results)), std::exchange(_shown, {}),
                                  std::exchange(_rowsByThumbnail, {})));
  _addShown(0);
  endResetModel();
}

void SearchResultsModel::appendResults(std::vector<RankedResult> results) {
  if (results.empty()) return;
  const size_t first = _results.size();
  beginInsertRows(QModelIndex(), static_cast<int>(first), static_cast<int>(first + results.size() - 1));
  _results.insert(_results.end(), std::make_move_iterator(results.begin()), std::make_move_iterator(results.end()));
  _addShown(first);
  endInsertRows();
}

void SearchResultsModel::reserve(size_t count) {
  _results.reserve(count);
  _shown.reserve(count);
}

void SearchResultsModel::replaceResult(int row, RankedResult result) {
  if (row < 0 || row >= rowCount()) return;
  const auto at = static_cast<size_t>(row);
  const QString before = _shown[at].thumbnailPath;
  if (!before.isEmpty()) _rowsByThumbnail[before].removeAll(row);
  _results[at] = std::move(result);
  _shown[at] = Shown{displayThumbnailPath(_results[at]), std::nullopt};
  if (!_shown[at].thumbnailPath.isEmpty()) _rowsByThumbnail[_shown[at].thumbnailPath].append(row);
  emit dataChanged(index(row), index(row));
}

const SearchResultsModel::Texts& SearchResultsModel::_textsOf(size_t row) const {
  std::optional<Texts>& texts = _shown[row].texts;
  if (texts) return *texts;
  const RankedResult& result = _results[row];
  const MediaItem& item = result.item;
  texts.emplace();
  texts->date = home::formatRecentDate(item.metadata, _zone).value_or(QFileInfo(item.filePath).fileName());
  if (result.isVideo()) {
    const std::optional<qint64> duration = item.durationMs ? item.durationMs : item.metadata.durationMs;
    if (duration && *duration > 0) texts->duration = search_texts::formatTimestamp(*duration);
    if (result.frameTimeMs) texts->frameTime = search_texts::formatTimestamp(*result.frameTimeMs);
    if (result.snippet) texts->snippet = search_texts::stripBoldTags(*result.snippet);
  }
  return *texts;
}

void SearchResultsModel::_addShown(size_t first) {
  for (size_t row = first; row < _results.size(); ++row) {
    Shown shown{displayThumbnailPath(_results[row]), std::nullopt};
    if (!shown.thumbnailPath.isEmpty()) _rowsByThumbnail[shown.thumbnailPath].append(static_cast<int>(row));
    _shown.push_back(std::move(shown));
  }
}

void SearchResultsModel::setSelectedId(std::optional<qint64> id) {
  if (id == _selectedId) return;
  _selectedId = id;
  if (!_results.empty()) emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_results.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto row = static_cast<size_t>(index.row());
  const RankedResult& result = _results[row];
  switch (role) {
    case MediaIdRole:
      return result.item.id ? QVariant::fromValue(*result.item.id) : QVariant();
    case ThumbnailPathRole:
      return _shown[row].thumbnailPath;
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
      return plainToolTip(result.item.filePath);
    case FilePathRole:
      return result.item.filePath;
    case BadgeRole:
      return result.badge.value_or(QString());
    case SelectedRole:
      return result.item.id.has_value() && result.item.id == _selectedId;
    default:
      return {};
  }
}

void SearchResultsModel::_onThumbnailReady(const QString& path) {
  const auto it = _rowsByThumbnail.constFind(path);
  if (it == _rowsByThumbnail.cend()) return;
  for (int row : *it) emit dataChanged(index(row), index(row), {ThumbnailPathRole});
}

}  // namespace zentu
