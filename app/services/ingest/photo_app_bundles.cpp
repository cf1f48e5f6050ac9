// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/photo_app_bundles.h"

#include <QStringList>

namespace zentu {

// Recognises the library folders of other photo applications by name, either for one name or for
// each segment of a path.
bool isPhotoAppBundleName(const QString& name) {
  if (name == QLatin1String("Photo Booth Library")) return true;
  const qsizetype dot = name.lastIndexOf(u'.');
  // -1 means no dot, and 0 a bare suffix such as ".aplibrary"; neither names a bundle.
  if (dot <= 0) return false;
  const QString suffix = name.mid(dot).toLower();
  return suffix == QLatin1String(".photoslibrary") || suffix == QLatin1String(".migratedphotolibrary") ||
         suffix == QLatin1String(".aplibrary");
}

bool isInsidePhotoAppBundle(const QString& path) {
  for (const QString& segment : path.split(u'/', Qt::SkipEmptyParts)) {
    if (isPhotoAppBundleName(segment)) return true;
  }
  return false;
}

}  // namespace zentu
