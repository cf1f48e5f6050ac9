#pragma once

// The displayed search results as the grid's list model. A ranked result pairs one search hit
// with its stored row; the rows of a list of hits are read with one query, and a hit whose row is
// gone is left out. The model reads the rows where they were read (a filter's can be every item of
// the library: a copy of them would double the page's memory); the thumbnail each tile shows is
// worked out when its row comes in, its texts the first time they are asked for (a screen shows a
// few dozen), so painting only reads them.

#include "app/models/media_item.h"
#include "app/services/query/search_service.h"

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
    MediaIdRole = Qt::UserRole + 1,  // qint64
    ThumbnailPathRole,               // QString, empty without one
    IsVideoRole,                     // bool
    FrameTimeTextRole,               // QString "m:ss", empty without a frame time
    SnippetRole,                     // QString without its bold marks, empty without a snippet
    DateTextRole,                    // QString: the date, else the file's base name
    DurationTextRole,                // QString "m:ss", empty unless a video with a duration
    SelectedRole,                    // bool
    FilePathRole,                    // QString
    BadgeRole,                       // QString: on which other devices the photo also is, or empty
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
  QHash<QString, QList<int>> _rowsByThumbnail;
  std::optional<qint64> _selectedId;
};

}  // namespace zentu
