// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zentu {

// A folder the user asked to index, as a row of scan_folders.
struct ScanFolder {
  std::optional<qint64> id;  // absent before the row is inserted
  QString path;              // absolute path, or the photo-library pseudo path
  qint64 addedAt = 0;        // Unix seconds UTC
  std::optional<QByteArray> bookmarkData;
  bool isPrivate = false;
  bool cloudIncluded = false;

  bool isPhotoKitLibrary() const { return path == QStringLiteral("photokit://library"); }
  bool operator==(const ScanFolder&) const = default;
};

}  // namespace zentu
