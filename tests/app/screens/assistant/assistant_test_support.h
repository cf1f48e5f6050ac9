// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A library in memory with media placed by file hash, fingerprint and folder, the local log of
// assistant searches as a local program writes it, and an Assistant page whose two cloud reads
// the test answers (or fails) one at a time.

#include "app/screens/assistant/assistant_controller.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "support/analytics_events.h"
#include "support/manual_timer_source.h"
#include "../../services/library/database_test_support.h"
#include "../home/home_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace zentu::testing {

// Sets up the world an Assistant page test runs in. A test fills the library and the local search
// log through the add methods, scripts the cloud answers, then hands what inputs() returns to the
// code under test. What the page asks of the rest of the program lands in opened and
// settingsCloudOpened, and its analytics are read back from the service's queue. The free
// functions build search and device values in memory, with hashes of 64 equal characters such as
// sixty-four a's.
inline QString hashOf(char digit) { return QString(64, QLatin1Char(digit)); }

class AssistantLibraryTest : public MemoryLibraryTest {
 protected:
  ManualTimerSource timers;
  // Runs while the fixture is being constructed, so timers must stay declared above it and the
  // base class must already have made db and clock. Being declared later, the service is also
  // destroyed before the timers it points to.
  std::unique_ptr<AnalyticsService> analytics = [this] {
    AnalyticsEnvironment environment;
    environment.timers = &timers;
    environment.clock = &clock;
    environment.osVersion = QStringLiteral("debian 12");
    return std::make_unique<AnalyticsService>(QStringLiteral("key"), QStringLiteral("1.0+1"), *db, QString(),
                                              environment);
  }();
  ScriptedAnswer<std::vector<AssistantSearch>> cloudSearches;
  ScriptedAnswer<AssistantOrganization> cloudOrganization;
  std::vector<HandoffBrowseFilter> opened;
  int settingsCloudOpened = 0;

  // Drops whatever rows come back, so it serves for UPDATE, INSERT and DELETE as well.
  void exec(const QString& sql, const std::vector<SqlValue>& parameters = {}) { db->rawSelect(sql, parameters); }

  qint64 addMedia(const QString& path, const QString& hash, std::optional<qint64> phash = std::nullopt,
                  const QString& exifKey = {}) {
    const qint64 id = db->insertMedia(makeMedia(path, hash));
    // Tests whether a fingerprint was given, not its value, so 0 is stored too. An exifKey passed
    // without a phash is not written.
    if (phash) exec(QStringLiteral("UPDATE media SET phash = ?, exif_key = ? WHERE id = ?"), {*phash, exifKey, id});
    return id;
  }

  void addFolder(const QString& path, bool isPrivate) {
    ScanFolder folder;
    folder.path = path;
    folder.addedAt = 1;
    folder.isPrivate = isPrivate;
    db->insertScanFolder(folder);
  }

  // What a local program writes for a search to show on the Assistant page.
  void addLocalSearch(const QString& tool, std::optional<QString> query, const QStringList& hashes, qint64 resultCount,
                      qint64 createdAtSeconds) {
    // The hashes go in as one compact JSON array in a text column. resultCount is stored as given,
    // so a row can claim more results than it has hashes.
    exec(QStringLiteral("INSERT INTO local_assistant_searches (tool_name, query_text, file_hashes, result_count, "
                        "created_at) VALUES (?, ?, ?, ?, ?)"),
         {tool, toSqlValue(query),
          QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(hashes)).toJson(QJsonDocument::Compact)),
          resultCount, createdAtSeconds});
  }

  // Both callbacks capture the fixture, so nothing built from these inputs may call them after the
  // test ends. Calling this twice gives two pages that record into the same opened list and
  // counter.
  AssistantInputs inputs(TextDocumentLoader loader = {}) {
    return AssistantInputs{
        .database = *db,
        .cloud = {.fetchSearches = cloudSearches.callable(), .fetchOrganization = cloudOrganization.callable()},
        .analytics = *analytics,
        .clock = clock,
        .openHandoff = [this](const HandoffBrowseFilter& filter) { opened.push_back(filter); },
        .openSettingsCloud = [this] { ++settingsCloudOpened; },
        .loader = std::move(loader),
        .lifecycle = std::nullopt,
    };
  }

  std::vector<AnalyticsEvent> events(const QString& name) const { return eventsNamed(analytics->queue(), name); }
};

// Leaves hashes, fingerprints and availability for the test to fill in.
inline AssistantSearch searchAt(const QString& createdAt, std::optional<QString> query = std::nullopt,
                                const QString& tool = QStringLiteral("search_photos")) {
  AssistantSearch search;
  search.toolName = tool;
  search.queryText = std::move(query);
  search.createdAt = createdAt;
  return search;
}

inline AvailabilityDevice device(const QString& id, const QString& platform, std::optional<QString> name = {}) {
  return AvailabilityDevice{id, platform, std::move(name)};
}

}  // namespace zentu::testing
