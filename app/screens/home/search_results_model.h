// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The displayed search results as the grid's list model. A ranked result pairs one search hit
// with its stored row; the rows of a list of hits are read with one query, and a hit whose row is
// gone is left out. The model reads the rows where they were read (a filter's can be every item of
// the library: a copy of them would double the page's memory); the thumbnail each tile shows is
// worked out when its row comes in, its texts the first time they are asked for (a screen shows a
// few dozen), so painting only reads them.

#include "app/models/media_item.h"
#include "app/screens/home/day_sections.h"
#include "app/services/query/search_service.h"
#include "app/widgets/photo_grid_roles.h"

#include <QAbstractListModel>
#include <QHash>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace zentu {

class DatabaseService;
class ThumbnailCache;

struct RankedResult {
  MediaItem item;
  std::optional<qint64> frameTimeMs;
  // The transcript words that matched, with <b> marks around the matched ones.
  std::optional<QString> snippet;
  std::optional<qint64> snippetTimeMs;
  // Where else the photo is ("On this device and your iPhone"), for handed-over photos.
  std::optional<QString> badge;

  bool isVideo() const { return item.mediaType == QStringLiteral("video"); }
  bool operator==(const RankedResult&) const = default;
};

// The rows of `results` in their order, read with one getMediaByIds call.
std::vector<RankedResult> rankResults(DatabaseService& database, const std::vector<SearchResult>& results);

// The matching frame's own thumbnail for a video hit with a frame time, when that file exists
// (<thumbnail folder>/<file hash>_frames/<ms>.jpg); else the item's thumbnail; empty without one.
QString displayThumbnailPath(const RankedResult& result);

class SearchResultsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    MediaIdRole = photo_grid::MediaIdRole,              // qint64
    ThumbnailPathRole = photo_grid::ThumbnailPathRole,  // QString, empty without one
    IsVideoRole = photo_grid::IsVideoRole,              // bool
    FrameTimeTextRole = Qt::UserRole + 4,               // QString "m:ss", empty without a frame time
    SnippetRole,                                        // QString without its bold marks, empty without a snippet
    SelectedRole,                                       // bool
    FilePathRole,                                       // QString
    BadgeRole,  // QString: on which other devices the photo also is, or empty
    DateTextRole = photo_grid::DateTextRole,          // QString: the date, else the file's base name
    DurationTextRole = photo_grid::DurationTextRole,  // QString "m:ss", empty unless a video with a duration
    PlaceholderRole = photo_grid::PlaceholderRole,    // bool: never, every row shown is read
  };

  explicit SearchResultsModel(ThumbnailCache& thumbnails, QTimeZone zone = QTimeZone::systemTimeZone(),
                              QObject* parent = nullptr);

  // Shows `rows`, read in place and never copied: they belong to their reader, which keeps them
  // while they are shown and only adds to them until they are shown anew.
  void showRows(const std::vector<RankedResult>& rows);
  // Shows the rows added at the end of those shown.
  void showAppended();
  // The row at that place was read anew.
  void rowReplaced(int row);
  void setSelectedId(std::optional<qint64> id);
  // The rows read; the first rowCount() of them are shown.
  const std::vector<RankedResult>& results() const { return *_rows; }
  ThumbnailCache& thumbnails() const { return _thumbnails; }
  // The rows shown by day, in their order; the days of rows added since the last call are
  // worked out now (only a grid by day asks).
  std::vector<PhotoGridSection> daySections() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Texts {
    QString date;
    QString duration;
    QString frameTime;
    QString snippet;
  };
  const Texts& _textsOf(size_t row) const;
  // Shows the rows from `first` on, which are new.
  void _addShown(size_t first);
  // The row shown at that place, if its reader still has it.
  const RankedResult* _rowAt(size_t row) const;
  void _onThumbnailReady(const QString& path);

  ThumbnailCache& _thumbnails;
  QTimeZone _zone;
  const std::vector<RankedResult>* _rows;
  // The thumbnail of each row shown.
  std::vector<QString> _shown;
  // The texts of the rows asked for so far, by row: a screen shows a few dozen of a million.
  mutable QHash<size_t, Texts> _texts;
  mutable DaySections _days;
  mutable size_t _daysOfRows = 0;
  QHash<QString, QList<int>> _rowsByThumbnail;
  std::optional<qint64> _selectedId;
};

}  // namespace zentu
