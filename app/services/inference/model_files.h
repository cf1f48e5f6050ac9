#pragma once

// The files fetched on first use, where they come from and what proves them. Their sizes and
// digests, and the object store's and the model hub's addresses, are fixed when the program is
// built (cmake/model_files.cmake); a build that names neither fetches from the local stand-in.

#include <QString>
#include <QUrl>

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

// Base URLs of the build (no trailing slash).
QString defaultModelStoreUrl();
QString defaultModelHubUrl();

// The file's location under the base URL of its source.
QUrl modelFileUrl(const QString& baseUrl, const ModelFile& file);

}  // namespace zentu
