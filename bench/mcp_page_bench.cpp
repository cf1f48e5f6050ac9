// SPDX-License-Identifier: GPL-3.0-or-later
// The MCP server's answer to a search, once the search has ranked its results: the page's rows
// read and written as the assistant gets them, for pages of 20 and 200 items of a library of
// 3,000. Next to it, the reference measured in the same run: a plain SQL read of the same rows
// (every column stepped through, nothing made of them); and, for comparison, the reads one item
// at a time that answers were once made of. Then whole searches through the tool in this process
// for a plan that matches every item, read row by row: it stops at its first matches, so its count
// asks for its whole answer.
//   mcp_page_bench [items (default 3000)]

#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/timer_source.h"
#include "mcp/library_access.h"
#include "mcp/library_tools.h"
#include "mcp/result_items.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace zentu;
using Json = nlohmann::json;

namespace {

constexpr int kRounds = 41;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// The page as the MCP server writes it: its results, then the text of the whole answer.
std::size_t buildAnswer(DatabaseService& store, const std::vector<RankedPhoto>& page) {
  mcp::ResultPage read = mcp::readResultPage(store, page);
  const Json answer{{"query", "q"}, {"count", read.items.size()}, {"results", std::move(read.results)}};
  return answer.dump().size();
}

// The same page read one row and one folder list per item.
std::size_t buildAnswerItemByItem(DatabaseService& store, const std::vector<RankedPhoto>& page) {
  std::vector<qint64> ids;
  for (const RankedPhoto& photo : page) ids.push_back(photo.mediaId);
  Json results = Json::array();
  for (const MediaItem& item : store.getPublicMediaByIds(ids)) {
    results.push_back(mcp::itemSummary(item, store.resolveScanFolderPath(item.filePath).has_value()));
  }
  return Json{{"query", "q"}, {"count", results.size()}, {"results", std::move(results)}}.dump().size();
}

// Every column of the page's public rows, stepped through on a plain connection.
std::size_t plainRead(sqlite3* db, const std::vector<RankedPhoto>& page) {
  std::string ids = "[";
  for (const RankedPhoto& photo : page) ids += (ids.size() > 1 ? "," : "") + std::to_string(photo.mediaId);
  ids += "]";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT m.* FROM json_each(?) j JOIN public_media m ON m.id = j.value ORDER BY j.key", -1,
                     &st, nullptr);
  sqlite3_bind_text(st, 1, ids.c_str(), -1, SQLITE_TRANSIENT);
  std::size_t bytes = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      sqlite3_column_text(st, c);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
    }
  }
  sqlite3_finalize(st);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const int items = argc > 1 ? std::atoi(argv[1]) : 3000;
  QTemporaryDir home;
  QProcess maker;
  maker.setProcessChannelMode(QProcess::ForwardedChannels);
  maker.start(QStringLiteral(ZENTU_MCP_LIBRARY_MAKER), {home.path(), QString::number(items)});
  if (!maker.waitForFinished(600'000) || maker.exitCode() != 0) return 1;

  const AppFolders folders(home.path());
  SystemClock clock;
  std::unique_ptr<DatabaseService> store = DatabaseService::_openAtSync(folders.databasePath(), clock);
  sqlite3* plain = nullptr;
  if (sqlite3_open_v2(folders.databasePath().toUtf8().constData(), &plain, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return 1;
  }
  std::vector<qint64> all;
  for (const SqlRow& row : store->rawSelect(QStringLiteral("SELECT id FROM media ORDER BY id"))) {
    all.push_back(row.integer(QStringLiteral("id")).value_or(0));
  }

  std::printf("a search's answer made from its ranked page, %d public items (%d rounds each)\n", items, kRounds);
  std::mt19937 random(7);
  for (const std::size_t size : {std::size_t{20}, std::size_t{200}}) {
    std::vector<double> answer, itemByItem, reference;
    std::size_t sink = 0;
    for (int round = 0; round < kRounds; ++round) {
      // Another page each round, ranked as a search might rank it, private items among it.
      std::shuffle(all.begin(), all.end(), random);
      std::vector<RankedPhoto> page;
      for (std::size_t i = 0; i < size && i < all.size(); ++i) page.push_back({all[i], 1.0 / double(i + 1)});
      const auto time = [&](std::vector<double>& into, const std::function<std::size_t()>& work) {
        QElapsedTimer timer;
        timer.start();
        sink += work();
        into.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      };
      time(reference, [&] { return plainRead(plain, page); });
      time(answer, [&] { return buildAnswer(*store, page); });
      time(itemByItem, [&] { return buildAnswerItemByItem(*store, page); });
    }
    std::printf("  page of %3zu: answer built   median %7.2f ms, worst %7.2f ms (goal: median under 20 ms)\n", size,
                median(answer), worst(answer));
    std::printf("               plain SQL read  median %7.2f ms, worst %7.2f ms (reference)\n", median(reference),
                worst(reference));
    std::printf("               item by item    median %7.2f ms, worst %7.2f ms (the reads answers were made of)\n",
                median(itemByItem), worst(itemByItem));
    if (sink == 0) return 1;
  }
  sqlite3_close_v2(plain);

  QtTimerSource timers;
  mcp::LibraryAccess library(folders.databasePath(), folders.thumbnailsFolder(), clock, timers,
                             [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1, 0, 0, 0}; });
  mcp::LibraryTools tools(library, {});
  const std::string query = "photos from 2017";
  std::printf("search_photos \"%s\" in process, whole (search, count, answer):\n", query.c_str());
  testing::awaitTask(tools.call("search_photos", Json{{"query", query}}, true));  // loads the index
  for (const int limit : {20, 200}) {
    std::vector<double> whole;
    qint64 count = 0;
    for (int round = 0; round < kRounds; ++round) {
      QElapsedTimer timer;
      timer.start();
      const Json answer = testing::awaitTask(tools.call("search_photos", Json{{"query", query}, {"limit", limit}}, true));
      whole.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      count = answer["structuredContent"]["count"].get<qint64>();
    }
    std::printf("  limit %3d: median %7.2f ms, worst %7.2f ms (count %lld)\n", limit, median(whole), worst(whole),
                static_cast<long long>(count));
  }
  return 0;
}
