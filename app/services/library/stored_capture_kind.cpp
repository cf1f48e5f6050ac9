// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/stored_capture_kind.h"

#include "shared/capture_kind.h"

#include <string>

namespace zentu {

// Gathers an item's file name and recorded metadata into facts, has them classified, and returns
// the name of the resulting kind as text. Missing texts become empty strings, while a missing
// extension, width or height leaves the default in facts.
QString storedCaptureKind(const MediaItem& item) {
  const PhotoMetadata& m = item.metadata;
  const std::string extension = m.fileExtension.value_or(QString()).toStdString();
  // For "trip/a.jpg" the slash is at 4, so the name starts at 5; without a slash, -1 + 1 keeps the
  // whole path.
  const std::string fileName = item.filePath.mid(item.filePath.lastIndexOf(u'/') + 1).toStdString();
  const std::string software = m.software.value_or(QString()).toStdString();
  const std::string userComment = m.userComment.value_or(QString()).toStdString();
  CaptureFacts facts;
  if (m.fileExtension) facts.extension = extension;
  facts.hasCameraMake = m.cameraMake && !m.cameraMake->isEmpty();
  facts.hasDateTaken = m.dateTaken.has_value();
  if (m.originalWidth) facts.width = *m.originalWidth;
  if (m.originalHeight) facts.height = *m.originalHeight;
  facts.fileName = fileName;
  facts.software = software;
  facts.userComment = userComment;
  const std::string_view kind = captureKindName(classifyCaptureKind(facts));
  return QString::fromLatin1(kind.data(), static_cast<qsizetype>(kind.size()));
}

}  // namespace zentu
