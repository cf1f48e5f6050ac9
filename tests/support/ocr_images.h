// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pictures with known text of tests/fixtures/make_ocr_images.sh, made on first use into the
// folder the build names by the script's digest (ZENTU_OCR_FIXTURE_DIR) and kept while the
// script is unchanged; shared by the text recognition tests and the bench.

#include "support/made_fixture.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <stdexcept>
#include <vector>

namespace zentu::testing {

struct OcrImage {
  QString path;
  QString kind;  // "clean", "rotated" or "photo"
  QStringList words;
};

// Makes the fixture when its manifest is missing; throws when the script fails.
inline QString ocrFixtureFolder() {
  const QString folder = QStringLiteral(ZENTU_OCR_FIXTURE_DIR);
  return madeFixtureFolder(folder, QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures/make_ocr_images.sh"));
}

inline std::vector<OcrImage> readOcrImages(const QString& folder) {
  QFile file(folder + QStringLiteral("/manifest.tsv"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) throw std::runtime_error("no OCR fixture manifest");
  std::vector<OcrImage> images;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QStringList fields = in.readLine().split(u'\t');
    if (fields.size() != 3) continue;
    images.push_back(OcrImage{folder + u'/' + fields[0], fields[1], fields[2].split(u' ', Qt::SkipEmptyParts)});
  }
  return images;
}

}  // namespace zentu::testing
