#pragma once

// The stored rows of the results on display, read on a worker: a browse filter (a trip, a place)
// can hold every item of the library, and its rows would keep the UI thread for seconds. The
// first page comes first, so that the grid shows its first tiles at once; the rest follow a page
// at a time, each appended as it lands, the pages small enough that taking one in stays a short
// turn of the event loop. A new question (other results, the other part of the library) drops
// the rows of the last one at once, and the pages still read for it never show.

#include "app/models/library_part.h"
#include "app/screens/home/search_results_model.h"
#include "app/services/query/search_service.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace zentu {

class DatabaseService;

struct ResultRowsQuestion {
  std::vector<SearchResult> results;
  LibraryPart part = LibraryPart::publicPart;
  // Where else each handed-over photo is, by media id.
  std::map<qint64, QString> badges;
  bool operator==(const ResultRowsQuestion&) const = default;
};

class ResultRows : public QObject {
  Q_OBJECT
 public:
  static constexpr size_t kFirstPage = 200;
  static constexpr size_t kPage = 500;

  explicit ResultRows(DatabaseService& database, QObject* parent = nullptr);

  // Nothing happens when the question is the one asked already.
  void ask(ResultRowsQuestion question);
  const ResultRowsQuestion& asked() const { return _asked; }
  // The rows read so far, in the results' order; a result whose row is gone is left out.
  const std::vector<RankedResult>& rows() const { return _rows; }
  // Rows of the question asked are still to come.
  bool reading() const { return _readUpTo < _asked.results.size(); }
  // Counts the questions asked: rows of the same number only grow.
  quint64 generation() const { return _generation; }
  // The ids of the results in their order: those of the rows read, then those still unread.
  QList<qint64> ids() const;
  // The row read for the id, if any.
  std::optional<MediaItem> row(qint64 mediaId) const;
  // A row read anew (a photo turned) replaces the one shown.
  void replace(const MediaItem& item);

 signals:
  // Another question, or more rows of the same one.
  void changed();
  // The row at that place among rows() was read anew.
  void rowReplaced(int position);

 private:
  void _readNextPage();
  std::vector<RankedResult>::const_iterator _find(qint64 mediaId) const;

  DatabaseService& _database;
  ResultRowsQuestion _asked;
  std::vector<RankedResult> _rows;
  // The results whose rows are in; those after them are read or wait for their page.
  size_t _readUpTo = 0;
  quint64 _generation = 0;
};

}  // namespace zentu
