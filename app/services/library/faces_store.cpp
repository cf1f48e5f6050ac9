// SPDX-License-Identifier: GPL-3.0-or-later
// Detected faces: storing them, finding the ones that still need an embedding, reading the
// embedded ones for clustering, sweeping away faces that cannot be real, and the per-media
// flag that says face detection has run.

#include "app/services/library/row_values.h"
#include "app/services/library/database_service.h"

#include <sqlite3.h>

namespace zentu {
namespace {

// A face smaller than half a percent of its picture is noise of the detector.
constexpr double kMinFaceArea = 0.005;
// A picture whose short side is below this many pixels is too small to hold a real face.
constexpr qint64 kMinImageSidePx = 64;
// A face box narrower or lower than this many original pixels is not a usable face.
constexpr double kMinFaceSidePx = 20.0;

double boxValue(const SqlRow& row, const QString& name) { return row.real(name).value_or(0.0); }

// Landmarks are read only from a non-empty blob; NULL, an empty blob or any other kind of
// value means the detector stored none.
std::optional<std::vector<float>> landmarks(const SqlRow& row, const QString& name) {
  const auto* blob = std::get_if<QByteArray>(&row.value(name));
  if (blob == nullptr || blob->isEmpty()) return std::nullopt;
  return DatabaseService::_blobToFloats(*blob);
}

// Faces of public media still without a vector and not given up on: what may be embedded.
const char* const kNeedingEmbeddingSql =
    "SELECT f.id, f.media_id, f.bbox_x, f.bbox_y, f.bbox_w, f.bbox_h, f.kps_blob, m.thumbnail_path "
    "FROM faces f JOIN public_media m ON m.id = f.media_id "
    "WHERE LENGTH(f.face_embedding) < ? AND f.embedding_failed = 0 AND %1";

FaceNeedingEmbedding faceNeedingEmbedding(const SqlRow& row) {
  FaceNeedingEmbedding face;
  face.faceId = requiredIntegerColumn(row, QStringLiteral("id"));
  face.mediaId = requiredIntegerColumn(row, QStringLiteral("media_id"));
  face.bboxX = boxValue(row, QStringLiteral("bbox_x"));
  face.bboxY = boxValue(row, QStringLiteral("bbox_y"));
  face.bboxW = boxValue(row, QStringLiteral("bbox_w"));
  face.bboxH = boxValue(row, QStringLiteral("bbox_h"));
  face.kps = landmarks(row, QStringLiteral("kps_blob"));
  face.thumbnailPath = row.text(QStringLiteral("thumbnail_path"));
  return face;
}

}  // namespace

// ---- face rows

qint64 DatabaseService::insertFace(const FaceRecord& face) {
  Statement st(_db, QStringLiteral(
                        "INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, kps_blob, "
                        "cluster_id, confidence, created_at, timestamp_ms, blur_score) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  // A face without its vector yet is stored with a zero-byte blob, never NULL.
  const QByteArray embedding = face.embedding ? _floatsToBlob(*face.embedding) : QByteArray();
  st.bindAll(face.mediaId, face.bboxX, face.bboxY, face.bboxW, face.bboxH, embedding, _floatsToBlob(face.kps),
             face.clusterId, face.confidence, face.createdAt, face.timestampMs, face.blurScore);
  st.run();
  return sqlite3_last_insert_rowid(_db.handle());
}

void DatabaseService::updateFaceEmbedding(qint64 faceId, std::span<const float> embedding) {
  Statement st(_db, QStringLiteral("UPDATE faces SET face_embedding = ? WHERE id = ?"));
  st.bindAll(_floatsToBlob(embedding), faceId);
  st.run();
}

std::optional<std::vector<float>> DatabaseService::getFaceEmbedding(qint64 faceId) {
  Statement st(_db, QStringLiteral("SELECT face_embedding FROM faces WHERE id = ? AND LENGTH(face_embedding) >= ?"));
  st.bindAll(faceId, kFaceEmbeddingBytes);
  if (!st.step()) return std::nullopt;
  return _blobToFloats(st.columnBytes(0));
}

std::vector<std::pair<qint64, std::vector<float>>> DatabaseService::getFaceEmbeddings(
    const std::vector<qint64>& faceIds) {
  Statement st(_db, QStringLiteral("SELECT id, face_embedding FROM faces WHERE id IN (SELECT value FROM json_each(?)) "
                                   "AND LENGTH(face_embedding) >= ? ORDER BY id"));
  st.bindAll(idListJson(faceIds), kFaceEmbeddingBytes);
  std::vector<std::pair<qint64, std::vector<float>>> faces;
  while (st.step()) faces.emplace_back(st.columnInt64(0), _blobToFloats(st.columnBytes(1)));
  return faces;
}

// Read from the face id on, so that a backlog pass reads each row once however long the list.
std::vector<FaceNeedingEmbedding> DatabaseService::getFacesNeedingEmbedding(qint64 limit, qint64 afterFaceId) {
  Statement st(_db, QString::fromLatin1(kNeedingEmbeddingSql).arg(QStringLiteral("f.id > ? ORDER BY f.id ASC LIMIT ?")));
  st.bindAll(kFaceEmbeddingBytes, afterFaceId, limit);
  std::vector<FaceNeedingEmbedding> faces;
  while (st.step()) faces.push_back(faceNeedingEmbedding(st.row()));
  return faces;
}

std::optional<FaceNeedingEmbedding> DatabaseService::getFaceNeedingEmbedding(qint64 faceId) {
  Statement st(_db, QString::fromLatin1(kNeedingEmbeddingSql).arg(QStringLiteral("f.id = ?")));
  st.bindAll(kFaceEmbeddingBytes, faceId);
  if (!st.step()) return std::nullopt;
  return faceNeedingEmbedding(st.row());
}

std::vector<FaceNeedingEmbedding> DatabaseService::getFacesNeedingEmbeddingAmong(const std::vector<qint64>& faceIds) {
  Statement st(_db, QString::fromLatin1(kNeedingEmbeddingSql)
                        .arg(QStringLiteral("f.id IN (SELECT value FROM json_each(?)) ORDER BY f.id")));
  st.bindAll(kFaceEmbeddingBytes, idListJson(faceIds));
  std::vector<FaceNeedingEmbedding> faces;
  while (st.step()) faces.push_back(faceNeedingEmbedding(st.row()));
  return faces;
}

void DatabaseService::markFaceEmbeddingFailed(qint64 faceId) {
  Statement st(_db, QStringLiteral("UPDATE faces SET embedding_failed = 1 WHERE id = ?"));
  st.bindAll(faceId);
  st.run();
}

std::vector<FaceForClustering> DatabaseService::getAllFacesForClustering() {
  Statement st(_db, QStringLiteral(
                        "SELECT f.id, f.media_id, f.cluster_id, f.confidence, f.bbox_w * f.bbox_h AS bbox_area, "
                        "m.blur_score, f.face_embedding FROM faces f JOIN media m ON m.id = f.media_id "
                        "WHERE LENGTH(f.face_embedding) >= ?"));
  st.bindAll(kFaceEmbeddingBytes);
  std::vector<FaceForClustering> faces;
  while (st.step()) {
    const SqlRow row = st.row();
    FaceForClustering face;
    face.faceId = requiredIntegerColumn(row, QStringLiteral("id"));
    face.mediaId = requiredIntegerColumn(row, QStringLiteral("media_id"));
    face.clusterId = row.integer(QStringLiteral("cluster_id"));
    face.confidence = row.real(QStringLiteral("confidence"));
    face.bboxArea = row.real(QStringLiteral("bbox_area")).value_or(0.0);
    face.blurScore = row.real(QStringLiteral("blur_score"));
    face.embedding = _blobToFloats(row.bytes(QStringLiteral("face_embedding")).value_or(QByteArray()));
    faces.push_back(std::move(face));
  }
  return faces;
}

qint64 DatabaseService::countEmbeddedFaces() {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS c FROM faces WHERE LENGTH(face_embedding) = ?"));
  st.bindAll(kFaceEmbeddingBytes);
  return st.step() ? st.columnInt64(0) : 0;
}

qint64 DatabaseService::countOrphanFacesNeedingPromotion() {
  Statement st(_db, QStringLiteral(
                        "SELECT COUNT(*) AS c FROM faces WHERE cluster_id IS NULL AND LENGTH(face_embedding) >= ?"));
  st.bindAll(kFaceEmbeddingBytes);
  return st.step() ? st.columnInt64(0) : 0;
}

qint64 DatabaseService::deleteTinyFaces() {
  Statement st(_db, QStringLiteral("DELETE FROM faces WHERE bbox_w * bbox_h < ?"));
  st.bindAll(kMinFaceArea);
  st.run();
  return sqlite3_changes(_db.handle());
}

// Only media of known size are judged: without a size there is no pixel measure to go by.
qint64 DatabaseService::deleteImplausibleFaces() {
  Statement st(_db, QStringLiteral(
                        "DELETE FROM faces WHERE id IN (SELECT f.id FROM faces f JOIN media m ON m.id = f.media_id "
                        "WHERE m.original_width IS NOT NULL AND m.original_height IS NOT NULL "
                        "AND m.original_width > 0 AND m.original_height > 0 "
                        "AND (MIN(m.original_width, m.original_height) < ? OR f.bbox_w * m.original_width < ? "
                        "OR f.bbox_h * m.original_height < ?))"));
  st.bindAll(kMinImageSidePx, kMinFaceSidePx, kMinFaceSidePx);
  st.run();
  return sqlite3_changes(_db.handle());
}

std::optional<FaceCropInfo> DatabaseService::getFaceCropInfo(qint64 faceId) {
  Statement st(_db, QStringLiteral(
                        "SELECT f.bbox_x, f.bbox_y, f.bbox_w, f.bbox_h, m.thumbnail_path "
                        "FROM faces f JOIN public_media m ON m.id = f.media_id WHERE f.id = ?"));
  st.bindAll(faceId);
  if (!st.step()) return std::nullopt;
  const SqlRow row = st.row();
  const auto thumbnail = row.text(QStringLiteral("thumbnail_path"));
  if (!thumbnail || thumbnail->isEmpty()) return std::nullopt;
  return FaceCropInfo{boxValue(row, QStringLiteral("bbox_x")), boxValue(row, QStringLiteral("bbox_y")),
                      boxValue(row, QStringLiteral("bbox_w")), boxValue(row, QStringLiteral("bbox_h")), *thumbnail};
}

// All three statements or none: faces gone while media still say "detected" would never be
// looked at again when face clustering is switched back on.
void DatabaseService::deleteAllFaceData() {
  runInTransaction([this] {
    execSql(_db.handle(), QStringLiteral("DELETE FROM faces"));
    execSql(_db.handle(), QStringLiteral("DELETE FROM face_clusters"));
    execSql(_db.handle(), QStringLiteral("UPDATE media SET face_detected = 0"));
  });
}

// ---- media flags

void DatabaseService::markMediaFaceDetected(qint64 mediaId) {
  Statement st(_db, QStringLiteral("UPDATE media SET face_detected = 1 WHERE id = ?"));
  st.bindAll(mediaId);
  st.run();
}

std::vector<qint64> DatabaseService::getMediaMissingFaceDetection(qint64 limit) {
  Statement st(_db, QStringLiteral(
                        "SELECT m.id FROM public_media m WHERE m.face_detected = 0 ORDER BY "
                        "COALESCE(m.date_taken, m.file_created_at, m.file_modified_at, m.indexed_at) DESC, m.id ASC "
                        "LIMIT ?"));
  st.bindAll(limit);
  std::vector<qint64> ids;
  while (st.step()) ids.push_back(st.columnInt64(0));
  return ids;
}

MediaDimensions DatabaseService::getMediaDimensions(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT original_width, original_height FROM media WHERE id = ?"));
  st.bindAll(mediaId);
  if (!st.step()) return {};
  const SqlRow row = st.row();
  return MediaDimensions{row.integer(QStringLiteral("original_width")), row.integer(QStringLiteral("original_height"))};
}

}  // namespace zentu
