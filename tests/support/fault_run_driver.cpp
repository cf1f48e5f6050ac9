// SPDX-License-Identifier: GPL-3.0-or-later
// The library's work in a process of its own, for the fault run that kills it at random points:
// a scan of a public and a private folder, the private folder's switch flipped, and people
// renamed, all at once. Each change is acknowledged on standard output only once the library
// returned from storing it, so that whatever was acknowledged before a kill must be found after.
//
//   zentu-fault-driver <library file> <thumbnails folder> <public folder> <private folder>
//
// Lines: "P" a photo indexed; "N <cluster id> <round>" the cluster named "n<round>";
// "V <0|1>" the private folder's switch stored (private while round / 3 is even); "C" the end. The first start makes the
// two folder rows (the second one private) and three people.

#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "support/await_task.h"
#include "support/helper_lines.h"
#include "support/no_frames.h"

#include <QCoreApplication>

#include <cstdio>
#include <vector>

using zentu::testing::NoFrames;
using zentu::testing::printLine;

namespace {

constexpr int kPeople = 3;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 5) {
    std::fprintf(stderr, "usage: zentu-fault-driver <library file> <thumbnails folder> <public> <private>\n");
    return 2;
  }
  zentu::SystemClock clock;
  auto library = zentu::DatabaseService::_openAtSync(args[1], clock);
  const QString publicFolder = args[3];
  const QString privateFolder = args[4];

  std::optional<qint64> privateId;
  for (const zentu::ScanFolder& folder : library->listScanFolders()) {
    if (folder.path == privateFolder) privateId = folder.id;
  }
  if (!privateId) {
    library->insertScanFolder(zentu::ScanFolder{std::nullopt, publicFolder, clock.nowSeconds(), std::nullopt, false, true});
    privateId = library->insertScanFolder(
        zentu::ScanFolder{std::nullopt, privateFolder, clock.nowSeconds(), std::nullopt, true, false});
    for (int k = 0; k < kPeople; ++k) {
      zentu::FaceCluster person;
      person.name = QStringLiteral("n0");
      person.createdAt = clock.nowSeconds();
      library->insertFaceCluster(person);
    }
    printLine("V 1");
  }
  std::vector<qint64> people;
  for (const zentu::SqlRow& row : library->rawSelect(QStringLiteral("SELECT id FROM face_clusters ORDER BY id"))) {
    people.push_back(*row.integer(QStringLiteral("id")));
  }
  // Rounds go on from the highest stored one, so that every name given is new.
  int round = 0;
  for (const qint64 id : people) {
    const QString name = library->getFaceCluster(id)->name.value_or(QStringLiteral("n0"));
    round = std::max(round, name.mid(1).toInt());
  }

  const zentu::ThumbnailService thumbnails(args[2], zentu::defaultHeicDecoder(), clock);
  const zentu::MetadataService metadata;
  NoFrames frames;
  zentu::PipelineService::Options options;
  options.filesInFlight = 2;
  options.batchRows = 2;
  zentu::PipelineService pipeline(*library, thumbnails, metadata, frames, clock, options);

  // Between the scan's events: a person renamed each time, then the private folder's switch set
  // to what the round says (it turns every third round), so that the state follows the round
  // whichever run stored it.
  const auto settle = [&] {
    const bool isPrivate = (round / 3) % 2 == 0;
    for (const zentu::ScanFolder& folder : library->listScanFolders()) {
      if (folder.id == privateId && folder.isPrivate != isPrivate) {
        library->setScanFolderPrivate(*privateId, isPrivate);
        printLine(QByteArray("V ") + (isPrivate ? "1" : "0"));
      }
    }
  };
  const auto edit = [&] {
    ++round;
    const qint64 person = people[static_cast<size_t>(round) % people.size()];
    library->updateFaceClusterName(person, QStringLiteral("n%1").arg(round));
    printLine(QByteArray("N ") + QByteArray::number(person) + ' ' + QByteArray::number(round));
    settle();
  };
  // A kill between a rename and its switch left the switch a round behind.
  settle();
  auto scan = [&]() -> QCoro::Task<void> {
    auto events = pipeline.run({publicFolder, privateFolder});
    auto it = co_await events.begin();
    while (it != events.end()) {
      if (std::holds_alternative<zentu::PipelineFileProcessed>(*it)) {
        printLine("P");
        edit();
      }
      co_await ++it;
    }
  };
  zentu::testing::awaitTask(scan());
  // Edits go on after the scan, so that a run over a library already scanned has points to be
  // killed at too.
  for (int k = 0; k < 30; ++k) edit();
  printLine("C");
  return 0;
}
