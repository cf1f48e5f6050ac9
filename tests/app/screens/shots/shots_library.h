// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A library in a temporary folder for the Similar shots tests: a public and a private scan
// folder holding real files, their rows, and the image features a test hands the page per part
// (as the store would give them). The desktop's trash is XDG_DATA_HOME's, pointed into the
// temporary folder, where QFile::moveToTrash puts what it moves.

#include "app/models/library_part.h"
#include "app/models/visual_features.h"
#include "app/screens/shots/similar_shots_controller.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace zentu::shots::testing {

// Directions of 8 values: a shot of one scene is its scene's vector, nudged a little.
inline std::vector<std::int8_t> sceneVector(int scene, int nudge = 0) {
  std::vector<std::int8_t> v(8, 0);
  v[static_cast<size_t>(scene % 8)] = 100;
  v[static_cast<size_t>((scene + 1) % 8)] = static_cast<std::int8_t>(nudge);
  return v;
}

class ShotsLibrary {
 public:
  ShotsLibrary() {
    _oldDataHome = qgetenv("XDG_DATA_HOME");
    _hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // Not made here: moving to the trash makes it when it is missing.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    for (const bool isPrivate : {false, true}) {
      QDir().mkpath(folder(isPrivate));
      ScanFolder scanFolder;
      scanFolder.path = folder(isPrivate);
      scanFolder.addedAt = 1;
      scanFolder.isPrivate = isPrivate;
      db->insertScanFolder(scanFolder);
    }
  }
  ~ShotsLibrary() {
    if (_hadDataHome) {
      qputenv("XDG_DATA_HOME", _oldDataHome);
    } else {
      qunsetenv("XDG_DATA_HOME");
    }
  }

  QString folder(bool isPrivate) const {
    return dir.filePath(isPrivate ? QStringLiteral("private") : QStringLiteral("photos"));
  }
  QString trashFiles() const { return dir.filePath(QStringLiteral("data/Trash/files")); }

  // A file with its row and its features in the part of its folder; its id.
  qint64 shot(const QString& name, std::vector<std::int8_t> vector, float sharpness, std::int64_t takenAt,
              bool isPrivate = false) {
    const QString path = folder(isPrivate) + u'/' + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not really a picture: " + name.toUtf8());
    file.close();
    MediaItem item;
    item.filePath = path;
    item.fileHash = path;
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1;
    const qint64 id = db->insertMedia(item);
    features[isPrivate ? LibraryPart::privatePart : LibraryPart::publicPart].push_back(
        VisualFeatures{.mediaId = id, .vector = std::move(vector), .sharpness = sharpness, .exposure = 1,
                       .takenAt = takenAt});
    return id;
  }

  // The features of a part, as the store hands them; each part asked for is noted.
  QCoro::Task<std::vector<VisualFeatures>> read(LibraryPart part) {
    partsRead.push_back(part);
    // A copy of its own: QCoro's co_return moves from what it is given, even a member.
    std::vector<VisualFeatures> copy = features[part];
    co_return copy;
  }

  SimilarShotsInputs inputs() {
    return SimilarShotsInputs{
        .database = *db,
        .privateMode = privateMode,
        .readFeatures = [this](LibraryPart part) { return read(part); },
        .thumbnailsFolder = dir.filePath(QStringLiteral("thumbnails")),
        .onLibraryChanged = [this] { ++libraryChanges; },
        .showNotice = [this](const QString& text, int) { notices << text; },
    };
  }

  ManualClock clock;
  QTemporaryDir dir;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  PrivateModeState privateMode;
  std::map<LibraryPart, std::vector<VisualFeatures>> features;
  std::vector<LibraryPart> partsRead;
  int libraryChanges = 0;
  QStringList notices;

 private:
  QByteArray _oldDataHome;
  bool _hadDataHome = false;
};

}  // namespace zentu::shots::testing
