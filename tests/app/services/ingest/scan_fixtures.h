// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The photos and odd files of tests/fixtures/make_scan_fixtures.sh, made once per test program
// into a temporary folder, plus small helpers for building folder trees in tests.

#include "app/models/photo_metadata.h"
#include "support/qt_printers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace zentu {

// Every present field of a metadata record, for readable test failures.
inline void PrintTo(const PhotoMetadata& m, std::ostream* os) {
  auto field = [&](const char* name, const auto& value) {
    if (!value) return;
    *os << name << '=';
    if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, QString>) {
      *os << '"' << value->toStdString() << '"';
    } else {
      *os << *value;
    }
    *os << ' ';
  };
  *os << "{ ";
  field("dateTaken", m.dateTaken);
  field("fileCreatedAt", m.fileCreatedAt);
  field("fileModifiedAt", m.fileModifiedAt);
  field("latitude", m.latitude);
  field("longitude", m.longitude);
  field("altitude", m.altitude);
  field("cameraMake", m.cameraMake);
  field("cameraModel", m.cameraModel);
  field("lensModel", m.lensModel);
  field("focalLength", m.focalLength);
  field("aperture", m.aperture);
  field("iso", m.iso);
  field("shutterSpeed", m.shutterSpeed);
  field("flashFired", m.flashFired);
  field("orientation", m.orientation);
  field("originalWidth", m.originalWidth);
  field("originalHeight", m.originalHeight);
  field("fileSize", m.fileSize);
  field("fileExtension", m.fileExtension);
  field("aspectRatio", m.aspectRatio);
  field("blurScore", m.blurScore);
  field("dominantColors", m.dominantColors);
  field("durationMs", m.durationMs);
  *os << '}';
}

}  // namespace zentu

namespace zentu::testing {

// The folder with the fixtures, or an empty text when the tools to make them are missing.
inline QString scanFixtureFolder() {
  static const QString folder = [] {
    for (const char* tool : {"/usr/bin/convert", "/usr/bin/exiftool", "/usr/bin/heif-enc"}) {
      if (!QFileInfo(QString::fromLatin1(tool)).isExecutable()) return QString();
    }
    static QTemporaryDir dir;
    QProcess script;
    script.start(QStringLiteral("/bin/bash"),
                 {QStringLiteral(ZENTU_SOURCE_DIR "/tests/fixtures/make_scan_fixtures.sh"), dir.path()});
    if (!script.waitForFinished(120'000) || script.exitCode() != 0) {
      ADD_FAILURE() << "fixture script failed: " << script.readAllStandardError().toStdString();
      return QString();
    }
    return dir.path();
  }();
  return folder;
}

#define REQUIRE_SCAN_FIXTURES()                                                          \
  do {                                                                                   \
    if (::zentu::testing::scanFixtureFolder().isEmpty()) GTEST_SKIP() << "fixture tools missing"; \
  } while (false)

inline QString fixturePath(const QString& name) { return scanFixtureFolder() + u'/' + name; }

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

inline void copyFixture(const QString& name, const QString& target) {
  QDir().mkpath(QFileInfo(target).path());
  ASSERT_TRUE(QFile::copy(fixturePath(name), target)) << name.toStdString() << " -> " << target.toStdString();
}

// What the sha256sum tool prints for the file: the reference for the scanner's identity.
inline QString sha256sumOf(const QString& path) {
  QProcess tool;
  tool.start(QStringLiteral("/usr/bin/sha256sum"), {path});
  if (!tool.waitForFinished(30'000)) return {};
  return QString::fromLatin1(tool.readAllStandardOutput()).section(u' ', 0, 0);
}

}  // namespace zentu::testing
