// SPDX-License-Identifier: GPL-3.0-or-later
// Search relevance and speed at 100,000 items: the relevance library (make_relevance_library.sh)
// indexed for real, then each of its rows written again, with the columns a scan writes, under
// other paths until there are 100,000 (each copy keeps its original's truth, a few seconds
// later on the same day); then the location job, trip detection and the named people as in the
// test. The query set of the relevance test is asked through Home's coordinator: recall and
// precision by category, and the median and worst time from a question to its ranked list,
// beside a plain SQL query of the same truth over a table of the truth, in the same run; and the
// slowest phrasings.
//   relevance_bench [query set]

#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/services/query/intelligence_coordinator.h"
#include "app/services/query/search_service.h"
#include "app/utils/clock.h"
#include "app/utils/timer_source.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"
#include "support/await_task.h"
#include "support/relevance/relevance_library.h"
#include "support/relevance/relevance_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

using namespace zentu;
using namespace zentu::bench;
using namespace zentu::relevance;
using Json = nlohmann::json;

// Grows a small indexed fixture to a large library, puts a query set to it and prints timings. The
// map library.truth, from media id to known facts, ties the steps together: replicate() extends it
// along with the database, writeTruthTable() copies it into SQL, and askAll() is given it with the
// questions. toSql() turns each query's JSON truth into a WHERE clause over that table, which
// gives the reference time. The order in run() matters: rows are copied before places, trips and
// people are worked out, and the truth table is written only when the map is complete.
constexpr int kItems = 100'000;

// Every row of the library written again under another folder until there are kItems rows.
void replicate(MeasuredLibrary& library) {
  // The ids are gathered before anything is inserted, because the map grows inside the batch
  // callback below.
  std::vector<qint64> originals;
  for (const auto& [id, item] : library.truth) originals.push_back(id);
  const std::vector<MediaItem> rows = library.database->getPublicMediaByIds(originals);
  check(rows.size() == originals.size(), "every indexed row is read back");
  const int copies = kItems - static_cast<int>(rows.size());
  inBatches(*library.database, copies, 5'000, [&](int i) {
    const MediaItem& original = rows[static_cast<std::size_t>(i) % rows.size()];
    // Copies go round the originals in order. With 1,000 originals, i = 2,500 copies row 500 in
    // round 3.
    const int round = i / static_cast<int>(rows.size()) + 1;
    MediaItem copy = original;
    // Without an id the row goes in as a new one, and insertMedia returns the id that the truth is
    // then filed under.
    copy.id.reset();
    // The round becomes a folder just before the file name, so /a/b.jpg turns into /a/copy1/b.jpg.
    // Two copies of one original differ in their round, so their paths differ too.
    const qsizetype cut = copy.filePath.lastIndexOf(u'/');
    copy.filePath = copy.filePath.left(cut) + QStringLiteral("/copy%1").arg(round) + copy.filePath.mid(cut);
    // The hash is i + 1 in hexadecimal, padded with zeros to 64 digits, so no two copies share
    // one.
    copy.fileHash = QStringLiteral("%1").arg(i + 1, 64, 16, QLatin1Char('0'));
    // The remainder keeps the shift below 300 however many rounds there are: round 301 shifts by 1
    // again.
    if (copy.metadata.dateTaken) *copy.metadata.dateTaken += round % 300;
    const qint64 id = library.database->insertMedia(copy);
    library.truth.emplace(id, library.truth.at(*original.id));
  });
}

// The truth as a table, for the plain SQL beside each question.
void writeTruthTable(DatabaseService& db, const std::map<qint64, TruthItem>& truth) {
  db.rawSelect(QStringLiteral("CREATE TABLE relevance_truth (media_id INTEGER PRIMARY KEY, kind TEXT, ext TEXT, day TEXT, "
                              "make TEXT, model TEXT, city TEXT, country TEXT, screenshot INTEGER, trip TEXT, people TEXT)"));
  // One transaction around all the inserts avoids a commit for each of the 100,000 rows.
  db.runInTransaction([&] {
    for (const auto& [id, t] : truth) {
      // People are stored with a bar on both sides of each name, as in |Anna|Ben|, so a search for
      // |Ann| cannot match Anna. An item with nobody in it gets two bars.
      db.rawSelect(QStringLiteral("INSERT INTO relevance_truth VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   {id, t.kind, t.ext, t.local ? t.local->date().toString(Qt::ISODate) : QString(), t.make, t.model, t.city,
                    t.country, qint64{t.screenshot}, t.trip, u'|' + t.people.join(u'|') + u'|'});
    }
  });
  // Built after the inserts, so the index is made in one go instead of being updated row by row.
  db.rawSelect(QStringLiteral("CREATE INDEX relevance_truth_day ON relevance_truth (day)"));
}

// A predicate as a WHERE clause over relevance_truth, with its parameters.
struct Sql {
  // Holds one ? for each entry of parameters, in the same order. Code that joins clauses must
  // append both together.
  QString where;
  std::vector<SqlValue> parameters;
};

// `expression` compared by `comparison` (" = ?", " LIKE ?") with one value or any of a list, each
// text written between `before` and `after`.
Sql anyOfColumn(const QString& expression, const Json& value, const QString& comparison = QStringLiteral(" = ?"),
                const QString& before = {}, const QString& after = {}) {
  Sql sql;
  QStringList parts;
  // A single value is wrapped into a list of one, so both forms take the same path: ["Paris",
  // "Rome"] on city gives (city = ? OR city = ?).
  const Json list = value.is_array() ? value : Json::array({value});
  for (const Json& one : list) {
    parts << expression + comparison;
    if (one.is_number()) sql.parameters.emplace_back(one.get<qint64>());
    else sql.parameters.emplace_back(before + QString::fromStdString(one.get<std::string>()) + after);
  }
  sql.where = u'(' + parts.join(QStringLiteral(" OR ")) + u')';
  return sql;
}

// Builds the clause recursively. The keys of one object are joined with AND, and every result is
// wrapped in parentheses so it can be nested or negated as a unit. today anchors the relative
// dates.
Sql toSql(const Json& predicate, const QDate& today) {
  Sql sql;
  QStringList parts;
  // Appends a clause and its values in one step, which keeps the placeholders lined up with the
  // parameters.
  auto take = [&](Sql part) {
    parts << part.where;
    for (SqlValue& p : part.parameters) sql.parameters.push_back(std::move(p));
  };
  // Translates each predicate of an "all" or "any" list and glues the clauses. The parentheses
  // stop AND and OR from regrouping across levels.
  auto join = [&](const Json& list, const QString& glue) {
    Sql joined;
    QStringList inner;
    for (const Json& p : list) {
      Sql part = toSql(p, today);
      inner << part.where;
      for (SqlValue& v : part.parameters) joined.parameters.push_back(std::move(v));
    }
    joined.where = u'(' + inner.join(glue) + u')';
    return joined;
  };
  for (const auto& [key, value] : predicate.items()) {
    if (key == "all") take(join(value, QStringLiteral(" AND ")));
    else if (key == "any") take(join(value, QStringLiteral(" OR ")));
    else if (key == "not") {
      Sql inner = toSql(value, today);
      // The inner clause already has its parentheses, so NOT covers all of it: {"not": {"city":
      // "Paris"}} becomes (NOT ((city = ?))).
      inner.where = QStringLiteral("NOT ") + inner.where;
      take(std::move(inner));
    } else if (key == "year") take(anyOfColumn(QStringLiteral("CAST(substr(day, 1, 4) AS INTEGER)"), value));
    else if (key == "month") take(anyOfColumn(QStringLiteral("CAST(substr(day, 6, 2) AS INTEGER)"), value));
    else if (key == "date" || key == "relative") {
      // Both forms end as a first and a last day, both included. ISO dates sort as text in
      // calendar order, so BETWEEN on the day column is enough.
      const auto [from, to] = key == "date" ? std::pair{QDate::fromString(QString::fromStdString(value.at("from").get<std::string>()), Qt::ISODate),
                                                        QDate::fromString(QString::fromStdString(value.at("to").get<std::string>()), Qt::ISODate)}
                                            : relativeSpan(QString::fromStdString(value.get<std::string>()), today);
      take({QStringLiteral("(day BETWEEN ? AND ?)"), {from.toString(Qt::ISODate), to.toString(Qt::ISODate)}});
    } else if (key == "camera") take({value.get<bool>() ? QStringLiteral("make != ''") : QStringLiteral("make = ''"), {}});
    else if (key == "located") take({value.get<bool>() ? QStringLiteral("city != ''") : QStringLiteral("city = ''"), {}});
    else if (key == "screenshot") take({QStringLiteral("screenshot = ?"), {qint64{value.get<bool>()}}});
    else if (key == "trip" && value.is_boolean()) take({value.get<bool>() ? QStringLiteral("trip != ''") : QStringLiteral("trip = ''"), {}});
    else if (key == "trip") take(anyOfColumn(QStringLiteral("trip"), value, QStringLiteral(" LIKE ?"), {}, QStringLiteral("-%")));
    else if (key == "person") {
      // The bars around the value match those written by writeTruthTable(), so only a whole name
      // is found.
      take(anyOfColumn(QStringLiteral("people"), value, QStringLiteral(" LIKE ?"), QStringLiteral("%|"), QStringLiteral("|%")));
    }
    else take(anyOfColumn(QString::fromStdString(key), value));  // city, country, make, model, kind, ext
  }
  sql.where = u'(' + parts.join(QStringLiteral(" AND ")) + u')';
  return sql;
}

// Sorts its own copy, so callers keep their order. The index is rounded down: for four values a
// share of 0.5 gives 1.5, hence the second smallest. The share must lie between 0 and 1, where 1
// gives the largest.
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// Yields an empty vector whatever the text, so no query embedding is computed in this run.
QCoro::Task<std::vector<float>> noQueryVectors(QString) { co_return std::vector<float>{}; }

void run(const QString& querySetFile) {
  const QuerySet set = readQuerySet(querySetFile);
  const QString fixture = QStringLiteral(ZENTU_RELEVANCE_FIXTURE_DIR);
  if (!QFile::exists(fixture + QStringLiteral("/manifest.tsv"))) {
    check(QProcess::execute(QStringLiteral(ZENTU_RELEVANCE_FIXTURE_SCRIPT), {fixture}) == 0, "make the fixture");
  }
  // Declared before the library, so it is destroyed after it and the folder outlives the open
  // database.
  QTemporaryDir work;
  // The clock stands at the query set's own moment, the same one whose date goes to toSql(), so
  // "last summer" does not depend on the day the bench is run.
  const ManualClock clock(set.now.toMSecsSinceEpoch());
  QtTimerSource timers;
  MeasuredLibrary library;
  reportSetup("the relevance library indexed", elapsedMs([&] {
                library = indexFixture({fixture, work.path(), QStringLiteral(ZENTU_PLACE_TABLE)}, clock);
              }));
  reportSetup("its rows written again to 100,000", elapsedMs([&] { replicate(library); }));
  reportSetup("places, trips and people", elapsedMs([&] { enrich(library, clock, timers); }));
  DatabaseService& db = *library.database;
  writeTruthTable(db, library.truth);

  // The cloud path is switched off before the coordinator exists, and the token source below
  // yields nothing.
  db.setIntelligenceCloudPathEnabled(false);
  ApiService api(QStringLiteral("http://127.0.0.1:9"), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  std::unique_ptr<SearchService> search = testing::awaitTask(SearchService::load(db, noQueryVectors, timers));
  std::unique_ptr<IntelligenceCoordinator> coordinator = IntelligenceCoordinator::create(api, db, nullptr, *search, clock);
  const std::vector<Outcome> outcomes = testing::awaitTask(askAll(*coordinator, set, library.truth));

  // What Home asks: the first page of the ranking, by the library's result limit, and the count.
  const qint64 pageSize = db.getSearchResultLimit();
  std::vector<double> pageMs;
  std::vector<std::pair<double, QString>> slowestPages;
  // This pass comes after askAll() has put every phrasing once, so it does not measure a first
  // touch of the database.
  for (const Query& query : set.queries) {
    for (const QString& text : query.phrasings) {
      QElapsedTimer timer;
      timer.start();
      testing::awaitTask(coordinator->execute(text, QStringLiteral("all"), pageSize, SearchSensitivity::balanced));
      pageMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      slowestPages.emplace_back(pageMs.back(), text);
    }
  }

  std::vector<double> roadMs;
  std::vector<double> sqlMs;
  for (const Outcome& o : outcomes) roadMs.push_back(o.ms);
  for (const Query& query : set.queries) {
    const Sql sql = toSql(query.truth, set.now.date());
    const QString text = QStringLiteral("SELECT media_id FROM relevance_truth WHERE ") + sql.where;
    // The same statement runs once for each phrasing, so a query weighs as much in the SQL median
    // as in the coordinator's.
    for (qsizetype i = 0; i < query.phrasings.size(); ++i) {
      sqlMs.push_back(elapsedMs([&] { db.rawSelect(text, sql.parameters); }));
    }
  }
  std::printf("%s\n", table(byCategory(outcomes)).c_str());
  std::printf("question to ranked list over %d items: median %.1f ms, worst %.1f ms (%zu phrasings)\n", kItems,
              percentile(roadMs, 0.5), percentile(roadMs, 1.0), roadMs.size());
  std::printf("plain SQL of the same truth:          median %.1f ms, worst %.1f ms\n", percentile(sqlMs, 0.5),
              percentile(sqlMs, 1.0));
  std::printf("question to Home's first page (%lld) and count: median %.1f ms, worst %.1f ms\n",
              static_cast<long long>(pageSize), percentile(pageMs, 0.5), percentile(pageMs, 1.0));
  std::sort(slowestPages.begin(), slowestPages.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::printf("the slowest first pages:\n");
  for (std::size_t i = 0; i < std::min<std::size_t>(5, slowestPages.size()); ++i) {
    std::printf("  %.1f ms: \"%s\"\n", slowestPages[i].first, slowestPages[i].second.toUtf8().constData());
  }
  // Pointers spare copying the answers. They stay valid because outcomes is const and outlives
  // them.
  std::vector<const Outcome*> slowest;
  for (const Outcome& o : outcomes) slowest.push_back(&o);
  // Capped at the number of outcomes, since partial_sort must not be given a middle beyond the
  // end.
  const std::size_t shown = std::min<std::size_t>(5, slowest.size());
  std::partial_sort(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(shown), slowest.end(),
                    [](const Outcome* a, const Outcome* b) { return a->ms > b->ms; });
  std::printf("the slowest:\n");
  for (std::size_t i = 0; i < shown; ++i) {
    std::printf("  %.1f ms, %zu shown: \"%s\"\n", slowest[i]->ms, slowest[i]->answer.size(),
                slowest[i]->text.toUtf8().constData());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The application object has to exist before run() awaits tasks and uses Qt timers.
  QCoreApplication application(argc, argv);
  const QString querySet = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/app/services/query/relevance_queries.json");
  return runReportingFailures([&] { run(querySet); });
}
