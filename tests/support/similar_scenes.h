// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shots of generated scenes of tests/fixtures/make_similar_scenes.sh, made on first use into
// the folder the build names by the script's digest (ZENTU_SIMILAR_SCENES_DIR) and kept while the
// script is unchanged; shared by the image featurizer's tests and bench.

#include "support/made_fixture.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <stdexcept>
#include <vector>

namespace zentu::testing {

struct SceneShot {
  QString path;
  QString scene;
};

// Makes the fixture when its manifest is missing; throws when the script fails.
inline QString similarScenesFolder() {
  const QString folder = QStringLiteral(ZENTU_SIMILAR_SCENES_DIR);
  return madeFixtureFolder(folder, QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures/make_similar_scenes.sh"));
}

inline std::vector<SceneShot> readSceneShots(const QString& folder) {
  QFile file(folder + QStringLiteral("/manifest.tsv"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) throw std::runtime_error("no similar scenes manifest");
  std::vector<SceneShot> shots;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QStringList fields = in.readLine().split(u'\t');
    if (fields.size() == 2) shots.push_back(SceneShot{folder + u'/' + fields[0], fields[1]});
  }
  return shots;
}

}  // namespace zentu::testing
