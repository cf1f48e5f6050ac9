// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/text_document_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zentu {

TextDocumentLoader defaultTextDocumentLoader(const QString& assetsFolder) {
  // Resolved once, when the loader is made; a folder that does not exist gives an empty root, and
  // then every load throws.
  const QString root = QDir(assetsFolder).canonicalPath();
  return [root](const QString& relativePath) -> QString {
    const QString wanted = QDir::cleanPath(root + QLatin1Char('/') + relativePath);
    const QString resolved = QFileInfo(wanted).canonicalFilePath();
    // Both paths have their symbolic links resolved, so a link leading outside is refused too. The
    // added slash keeps a sibling such as "assets-old" from passing as "assets".
    if (root.isEmpty() || resolved.isEmpty() || !resolved.startsWith(root + QLatin1Char('/'))) {
      throw TextDocumentError("document not found: " + relativePath.toStdString());
    }
    QFile file(resolved);
    if (!file.open(QIODevice::ReadOnly)) {
      throw TextDocumentError("cannot read " + relativePath.toStdString() + ": " + file.errorString().toStdString());
    }
    return QString::fromUtf8(file.readAll());
  };
}

}  // namespace zentu
