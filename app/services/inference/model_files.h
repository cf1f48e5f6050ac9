// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The files fetched on first use, where they come from and what proves them. Their sizes and
// digests, and the object store's and the model hub's addresses, are fixed when the program is
// built (cmake/model_files.cmake); a build that names neither fetches from the local stand-in.

#include <QString>
#include <QUrl>

#include <functional>

namespace zentu {

struct ModelFile {
  enum class Source { objectStore, modelHub };
  // The folder of the application folder the file goes to ("models", "data").
  QString folder;
  QString fileName;
  Source source;
  // The path on its source.
  QString path;
  qint64 size;
  QString sha256;
};

namespace model_files {

ModelFile textEncoder();
ModelFile placeTable();
ModelFile faceDetector();
ModelFile faceEmbedder();
ModelFile speechEncoder();
ModelFile speechDecoder();

}  // namespace model_files

// Base URLs the build names (no trailing slash); empty when it names none, and the files come
// from the service the user names.
QString defaultModelStoreUrl();
QString defaultModelHubUrl();

// Whether the picture-search model comes from the cloud stand-in (the build names no object
// store), whose vectors say nothing about what a picture shows: "Find similar" then compares the
// on-device featurizer's features instead.
bool pictureModelIsStandIn();

// The base URL of the store the model files come from, asked at each download; empty: no
// service is named, and nothing is fetched.
using ModelStoreBase = std::function<QString()>;
inline ModelStoreBase fixedModelStore(QString baseUrl) {
  return [baseUrl = std::move(baseUrl)] { return baseUrl; };
}

// The file's location under the base URL of its source.
QUrl modelFileUrl(const QString& baseUrl, const ModelFile& file);

}  // namespace zentu
