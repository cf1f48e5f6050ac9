// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/relevance/relevance_library.h"

#include "app/services/enrichment/location_enrichment_service.h"
#include "app/services/enrichment/trip_detection_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "support/collect_stream.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <stdexcept>

namespace zentu::relevance {
namespace {

[[noreturn]] void refuse(const QString& what) { throw std::runtime_error(what.toStdString()); }

// The order matters: peopleOn() picks names by position, and namePeople() derives each person's
// face box from it.
const QStringList& people() {
  static const QStringList names{QStringLiteral("Anna"), QStringLiteral("Ben"), QStringLiteral("Maria")};
  return names;
}

}  // namespace

// The index counts every manifest line from zero, not just the photographs, so adding or moving a
// line changes who is on the home photographs after it. One item can carry several people: a home
// photograph at index 35 gets both Anna and Ben, since 35 divides by 5 and by 7.
QStringList peopleOn(const TruthItem& item, std::size_t manifestIndex) {
  QStringList on;
  // A camera photograph is recognised by being an image with a make; anything else gets nobody.
  if (item.kind != u"image" || item.make.isEmpty()) return on;
  const bool home = item.trip.isEmpty();
  if (item.trip.startsWith(u"paris-") || (home && manifestIndex % 5 == 0)) on << people()[0];
  if (item.trip.startsWith(u"tokyo-") || (home && manifestIndex % 7 == 0)) on << people()[1];
  if (item.trip.startsWith(u"barcelona-") || (home && item.local && item.local->date().year() == 2026)) on << people()[2];
  return on;
}

void namePeople(DatabaseService& database, const std::map<qint64, TruthItem>& truth, qint64 createdAt) {
  // One transaction covers all the clusters and their faces. Each cluster is inserted before its
  // faces because they carry the id that the insert returns.
  database.runInTransaction([&] {
    for (const QString& name : people()) {
      FaceCluster cluster;
      cluster.name = name;
      cluster.createdAt = createdAt;
      const qint64 clusterId = database.insertFaceCluster(cluster);
      for (const auto& [mediaId, item] : truth) {
        if (!item.people.contains(name)) continue;
        FaceRecord face;
        face.mediaId = mediaId;
        // The people stand side by side, so faces on a shared photograph do not overlap: the left
        // edges are 0.1, 0.4 and 0.7, and with a width of 0.25 the boxes end at 0.35, 0.65 and
        // 0.95.
        face.bboxX = 0.1 + 0.3 * static_cast<double>(people().indexOf(name));
        face.bboxY = 0.2;
        face.bboxW = 0.25;
        face.bboxH = 0.3;
        face.clusterId = clusterId;
        face.confidence = 0.95;
        face.createdAt = createdAt;
        database.insertFace(face);
      }
      // Comes after the loop, when all of this person's faces are stored.
      database.refreshFaceClusterCount(clusterId);
    }
  });
}

// Expects the library that indexFixture() returned: the place table is read through its data
// folder, and the names come from its truth map.
void enrich(MeasuredLibrary& library, const Clock& clock, TimerSource& timers) {
  DatabaseService& database = *library.database;
  LocationEnrichmentService locations(database, LocationEnrichmentService::tableLoader(library.dataFolder),
                                      LocationEnrichmentService::tableReader(library.dataFolder), clock, timers);
  const auto placed = testing::collectStream(locations.run());
  for (const LocationEnrichmentEvent& event : placed) {
    // A missing place table arrives as an event in the stream, not as an exception, so it has to
    // be looked for here; otherwise the run would go on with nothing placed.
    if (std::holds_alternative<LocationEnrichmentDatasetMissing>(event)) refuse(QStringLiteral("the place table was not found"));
  }
  TripDetectionService trips(database, clock);
  testing::collectStream(trips.run());
  namePeople(database, library.truth, clock.nowMs() / 1000);
}

MeasuredLibrary indexFixture(const LibraryFolders& folders, const Clock& clock) {
  // The library stores every capture time as its wall clock, and the parser reads relative dates
  // ("today") in the system zone, where the truth reads them on the date of "now" in UTC: the two
  // must fall on one day. Any zone where they do will do (the test runs west of UTC, so that a
  // video dated by its UTC instant would show).
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.nowMs(), QTimeZone::utc());
  // With a clock at 23:30 UTC, a zone two hours east is already on the next day and is refused,
  // while one five hours west is still on the same day and passes.
  if (now.toTimeZone(QTimeZone::systemTimeZone()).date() != now.date()) {
    refuse(QStringLiteral("the measuring clock's date in the system zone is not its UTC date"));
  }
  const std::vector<TruthItem> manifest = readManifest(folders.fixture + QStringLiteral("/manifest.tsv"));
  // The root is resolved once and used both for the scan and for cutting the stored paths back to
  // manifest paths below, so the two have to agree.
  const QString root = QDir(folders.fixture + QStringLiteral("/library")).canonicalPath();
  QDir work(folders.work);
  work.mkpath(QStringLiteral("thumbnails"));
  work.mkpath(QStringLiteral("data"));
  const QString dataFolder = work.filePath(QStringLiteral("data"));
  // QFile::link() does not replace an existing file, so a link left by an earlier run in the same
  // work folder must go first. Removing a link leaves the table it points to alone.
  QFile::remove(dataFolder + QStringLiteral("/cities500.txt"));
  if (!QFile::link(folders.placeTable, dataFolder + QStringLiteral("/cities500.txt"))) refuse(QStringLiteral("cannot link the place table"));

  MeasuredLibrary library;
  library.dataFolder = dataFolder;
  library.database = DatabaseService::_openAtSync(work.filePath(QStringLiteral("library.db")), clock);
  DatabaseService& db = *library.database;
  ScanFolder scanFolder;
  scanFolder.path = root;
  scanFolder.addedAt = clock.nowMs() / 1000;
  db.insertScanFolder(scanFolder);

  const ThumbnailService thumbnails(work.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock);
  const MetadataService metadata;
  // Declared before the pipeline, which is handed a reference to it, so that it is destroyed after
  // it.
  const std::unique_ptr<FrameExtractor> frames = defaultFrameExtractor();
  PipelineService pipeline(db, thumbnails, metadata, *frames, clock);
  const std::vector<PipelineEvent> events = testing::collectStream(pipeline.run({root}));
  // One failed file stops the whole measurement: scores over a partly indexed library would not be
  // comparable.
  for (const PipelineEvent& event : events) {
    if (const auto* failed = std::get_if<PipelineFileFailed>(&event)) {
      refuse(QStringLiteral("indexing %1 failed: %2").arg(failed->path, failed->reason));
    }
  }

  std::map<QString, qint64> idByPath;
  for (const SqlRow& row : db.rawSelect(QStringLiteral("SELECT id, file_path FROM media"))) {
    // Cuts the root and the slash after it: with the root /w/library, the row /w/library/a/b.jpg
    // is filed under a/b.jpg, the form the manifest uses.
    idByPath[row.text(QStringLiteral("file_path")).value_or(QString()).mid(root.size() + 1)] =
        row.integer(QStringLiteral("id")).value_or(0);
  }
  // Walks by index because peopleOn() needs the line's position. A media row that no manifest line
  // names gets no truth entry, so it counts as a wrong answer whenever a search returns it.
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    const auto found = idByPath.find(manifest[i].path);
    if (found == idByPath.end()) refuse(QStringLiteral("%1 was not indexed").arg(manifest[i].path));
    TruthItem item = manifest[i];
    item.people = peopleOn(item, i);
    // emplace() keeps the first entry, so a second manifest line with the same path would be
    // dropped.
    library.truth.emplace(found->second, std::move(item));
  }
  return library;
}

}  // namespace zentu::relevance
