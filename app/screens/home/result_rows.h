// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stored rows of the results on display, read on a worker: a browse filter (a trip, a place)
// can hold every item of the library, and its rows would keep the UI thread for seconds. The
// first page comes first, so that the grid shows its first tiles at once; more are read a page at
// a time as the grid comes near the last row read (readMore), each appended as it lands, the pages
// small enough that taking one in stays a short turn of the event loop. The rows held thus grow
// with what the user looks through, never with the number of results: a place holding a tenth of
// a million items once kept a row for each (more than 100 MB). A new question (other results, the
// other part of the library) drops the rows of the last one at once, and the pages still read for
// it never show.
//
// A question is asked at every change of the page's roads, and its results can be a million: it
// is handed over shared and told from the last by the identity of its parts. Results of a few
// hundred are narrowed and compared at once; larger ones on a worker, the rows shown kept until
// the worker tells they differ (unless they surely do: another part of the library, another
// number of results), and an answer for a question asked since dropped.

#include "app/models/library_part.h"
#include "app/screens/home/displayed_results.h"
#include "app/screens/home/search_results_model.h"
#include "app/services/library/database_service.h"
#include "app/services/query/search_service.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace zentu {

struct ResultRowsQuestion {
  DisplayedResults results;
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

  // Results of up to this number are narrowed and compared on the UI thread: a pass over them
  // costs microseconds.
  static constexpr size_t kComparedAtOnce = kPage;

  // Nothing happens when the question is the one asked already, or when its results are those
  // shown.
  void ask(ResultRowsQuestion question);
  const ResultRowsQuestion& asked() const { return _asked; }
  // The results whose rows are read, narrowed; empty while a worker narrows them.
  const std::vector<SearchResult>& results() const;
  // The rows read so far, in the results' order; a result whose row is gone is left out.
  const std::vector<RankedResult>& rows() const { return _rows; }
  // Rows asked for are still to come.
  bool reading() const { return !_results || _pageInFlight; }
  // Some results' rows are not read yet.
  bool hasUnread() const { return _results && _readUpTo < _results->size(); }
  // Reads another page of rows after those read (or asked for already).
  void readMore();
  // The results whose rows are stored, and the videos among them: from the rows once all are
  // read, else counted on a worker; none until known, and none before the first rows are in: a
  // figure over a grid with none of its tiles would be a page that says how many and shows none.
  std::optional<MediaCounts> counts() const { return _readUpTo > 0 || !hasUnread() ? _counts : std::nullopt; }
  // Counts the lists of results shown: rows of the same number only grow.
  quint64 generation() const { return _generation; }
  // The ids of the results in their order: those of the rows read, then those still unread.
  QList<qint64> ids() const;
  // The row read for the id, if any.
  std::optional<MediaItem> row(qint64 mediaId) const;
  // On which other devices the read row's item also is (RankedResult::badge), if it says.
  std::optional<QString> otherDevices(qint64 mediaId) const;
  // A row read anew (a photo turned) replaces the one shown.
  void replace(const MediaItem& item);

 signals:
  // Another question, or more rows of the same one.
  void changed();
  // The row at that place among rows() was read anew.
  void rowReplaced(int position);

 private:
  // Shows the rows of `results`, read from their first page; none: they are still to be narrowed.
  void _show(SharedResults results);
  // Narrows the results of the question on a worker, and compares them there with those shown
  // when `shown`; they replace those unless the same.
  void _narrowOnWorker(SharedResults shown);
  void _readNextPage();
  // Counts the stored items among the results on a worker, when their rows will not all be read.
  void _countOnWorker();
  std::vector<RankedResult>::const_iterator _find(qint64 mediaId) const;

  DatabaseService& _database;
  ResultRowsQuestion _asked;
  // Counts the questions asked: an answer of a worker for an older one is dropped.
  quint64 _asks = 0;
  SharedResults _results = shareResults({});
  std::vector<RankedResult> _rows;
  qint64 _videoRows = 0;
  std::optional<MediaCounts> _counts;
  // The results whose rows are in; those after them are read or wait for their page.
  size_t _readUpTo = 0;
  // Pages are read until this many results are passed (or they end).
  size_t _wanted = 0;
  bool _pageInFlight = false;
  quint64 _generation = 0;
};

}  // namespace zentu
