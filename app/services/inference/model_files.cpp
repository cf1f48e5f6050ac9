// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/model_files.h"

#ifndef ZENTU_MODEL_STORE_URL
#error "the build names the model files (cmake/model_files.cmake)"
#endif

namespace zentu {
namespace {

// The build's own address, trimmed; empty when it names none.
QString configured(const char* base) {
  // Trimming has to come before the loop, since a trailing blank would hide the slash from
  // endsWith.
  QString url = QString::fromUtf8(base).trimmed();
  while (url.endsWith(u'/')) url.chop(1);
  // An address made only of blanks or slashes also ends up empty, and so counts as none named.
  return url;
}

}  // namespace

namespace model_files {

ModelFile textEncoder() {
  // The digest macro must expand to a string literal, because QStringLiteral takes nothing else.
  return {QStringLiteral("models"), QStringLiteral("textual_model.onnx"), ModelFile::Source::objectStore,
          QStringLiteral("/models/siglip2-vit-b-16/textual/model.onnx"), ZENTU_TEXT_MODEL_SIZE,
          QStringLiteral(ZENTU_TEXT_MODEL_SHA256)};
}

ModelFile placeTable() {
  return {QStringLiteral("data"), QStringLiteral("cities500.txt"), ModelFile::Source::objectStore,
          QStringLiteral("/geonames/cities500.txt"), ZENTU_PLACE_TABLE_SIZE, QStringLiteral(ZENTU_PLACE_TABLE_SHA256)};
}

ModelFile faceDetector() {
  return {QStringLiteral("models"), QStringLiteral("face_detection_yunet_2026may.onnx"), ModelFile::Source::objectStore,
          QStringLiteral("/face/yunet/face_detection_yunet_2026may.onnx"), ZENTU_FACE_DETECTOR_SIZE,
          QStringLiteral(ZENTU_FACE_DETECTOR_SHA256)};
}

ModelFile faceEmbedder() {
  return {QStringLiteral("models"), QStringLiteral("glintr100.onnx"), ModelFile::Source::objectStore,
          QStringLiteral("/face/auraface/glintr100.onnx"), ZENTU_FACE_EMBEDDER_SIZE,
          QStringLiteral(ZENTU_FACE_EMBEDDER_SHA256)};
}

// Pinned to one revision of the hub's repository.
ModelFile speechEncoder() {
  return {QStringLiteral("models"), QStringLiteral("whisper_encoder.onnx"), ModelFile::Source::modelHub,
          QStringLiteral("/onnx-community/whisper-base/resolve/1846881b6b3a3024392c1eea3ad983695bc23925/onnx/"
                         "encoder_model_fp16.onnx"),
          ZENTU_SPEECH_ENCODER_SIZE, QStringLiteral(ZENTU_SPEECH_ENCODER_SHA256)};
}

// Names the same revision as speechEncoder(). Moving one path alone would pair files of two
// revisions, and each path's size and digest must change with it.
ModelFile speechDecoder() {
  return {QStringLiteral("models"), QStringLiteral("whisper_decoder.onnx"), ModelFile::Source::modelHub,
          QStringLiteral("/onnx-community/whisper-base/resolve/1846881b6b3a3024392c1eea3ad983695bc23925/onnx/"
                         "decoder_model_merged_fp16.onnx"),
          ZENTU_SPEECH_DECODER_SIZE, QStringLiteral(ZENTU_SPEECH_DECODER_SHA256)};
}

}  // namespace model_files

QString defaultModelStoreUrl() { return configured(ZENTU_MODEL_STORE_URL); }
QString defaultModelHubUrl() { return configured(ZENTU_MODEL_HUB_URL); }
bool pictureModelIsStandIn() { return defaultModelStoreUrl().isEmpty(); }

// Does not look at file.source, so the caller must pass the base that belongs to it. An empty base
// gives a URL with a path but no scheme or host.
QUrl modelFileUrl(const QString& baseUrl, const ModelFile& file) {
  // The base may not have come through configured(), so slashes are cut here too: "store//" and
  // "/geonames/cities500.txt" join as "store/geonames/cities500.txt".
  QString base = baseUrl;
  while (base.endsWith(u'/')) base.chop(1);
  return QUrl(base + file.path);
}

}  // namespace zentu
