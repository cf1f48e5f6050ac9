// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/query_tokenizer_asset.h"

#include <QDir>
#include <QFile>

#include <exception>

namespace zentu {

// Reads the whole description into memory and parses it there; a failure to open, to read or to
// parse leaves as QueryTokenizerAssetError, so a caller can tell the causes apart only by the
// text.
std::shared_ptr<const SigLIP2Tokenizer> loadQueryTokenizer(const QString& assetsFolder) {
  const QString path = QDir(assetsFolder).filePath(QString::fromLatin1(kQueryTokenizerAssetPath));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw QueryTokenizerAssetError("cannot read the query tokenizer " + path.toStdString() + ": " +
                                   file.errorString().toStdString());
  }
  const QByteArray text = file.readAll();
  // readAll hands back whatever it got even when a read fails midway, so the file's error state is
  // checked before a cut-off text reaches the parser.
  if (file.error() != QFileDevice::NoError) {
    throw QueryTokenizerAssetError("cannot read the query tokenizer " + path.toStdString() + ": " +
                                   file.errorString().toStdString());
  }
  try {
    return std::make_shared<const SigLIP2Tokenizer>(
        SigLIP2Tokenizer::fromJsonString(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
  } catch (const std::exception& error) {
    throw QueryTokenizerAssetError("the query tokenizer " + path.toStdString() + " is malformed: " + error.what());
  }
}

}  // namespace zentu
