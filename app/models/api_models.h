// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The replies of the cloud API as the application keeps them. Readers of these records live in
// ApiService; only the signed-in user has a JSON form of its own, because the session store
// keeps it.

#include "app/models/assistant_search.h"
#include "app/models/json_reading.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <vector>

namespace zentu {

// ---- Account and sign-in

struct UserPublic {
  QString id;
  QString email;

  // Reads "id" and "email", both required texts; further members are ignored. Throws
  // JsonTypeError naming the member otherwise (also for a value that is not an object).
  static UserPublic fromJson(const model_json::Json& value);
  // {"id": ..., "email": ...}
  model_json::Json toJson() const;
  // The user as the session store keeps it (the text of toJson); absent when the text is not
  // such a record.
  static std::optional<UserPublic> fromStored(const QString& text);
  bool operator==(const UserPublic&) const = default;
};

struct AuthResponse {
  QString token;  // the session's bearer token (a signed JWT); never log it
  UserPublic user;
  bool operator==(const AuthResponse&) const = default;
};

struct DeleteAccountResponse {
  bool operator==(const DeleteAccountResponse&) const = default;
};

struct MarketingConsentState {
  bool marketingConsent = false;
  bool operator==(const MarketingConsentState&) const = default;
};

// ---- Devices and cross-device open requests

struct DeviceInfo {
  QString deviceId;  // empty when the service sent none
  QString platform;  // "windows", "linux", ...; empty when the service sent none
  std::optional<QString> displayName;
  bool operator==(const DeviceInfo&) const = default;
};

struct DeviceRegistryResult {
  QString status = QStringLiteral("ok");
  qint64 cap = 0;  // how many devices the account may register
  std::vector<DeviceInfo> devices;

  bool capExceeded() const { return status == QStringLiteral("cap_exceeded"); }
  bool operator==(const DeviceRegistryResult&) const = default;
};

// One pending request of another device of the account to show media here.
struct CrossDeviceOpenRequest {
  QString id;
  QStringList logicalPhotoIds;
  QStringList fileHashes;                            // lower-case hex SHA-256
  std::map<QString, PhotoFingerprint> fingerprints;  // by file hash
  bool operator==(const CrossDeviceOpenRequest&) const = default;
};

struct OpenRequestCreateResult {
  QString status;  // empty when the service sent none
  bool ok() const { return status == QStringLiteral("ok"); }
  bool operator==(const OpenRequestCreateResult&) const = default;
};

// ---- Cloud library

struct CloudStatus {
  bool cloudEnabled = false;
  qint64 cloudPhotos = 0;  // media rows the cloud holds for the account
  // While the cloud keeps the data of a switched-off cloud mode: when it deletes it (ISO 8601),
  // and how many days are left (absent when the service does not say).
  std::optional<QString> dataExpiresAt;
  std::optional<qint64> daysRemaining;
  bool operator==(const CloudStatus&) const = default;
};

struct PurgeCloudDataResponse {
  bool operator==(const PurgeCloudDataResponse&) const = default;
};

struct CloudFolderDataDeleted {
  qint64 rowsDeleted = 0;
  qint64 thumbnailsDeleted = 0;
  bool operator==(const CloudFolderDataDeleted&) const = default;
};

struct CloudSyncBatchResultEntry {
  QString fileHash;
  QString status;  // "ok" when the cloud accepted the row
  std::optional<QString> error;
  bool operator==(const CloudSyncBatchResultEntry&) const = default;
};

struct CloudSyncBatchResponse {
  std::vector<CloudSyncBatchResultEntry> results;
  bool operator==(const CloudSyncBatchResponse&) const = default;
};

struct CloudMediaDeleteResult {
  bool rowDeleted = false;
  bool thumbnailDeleted = false;
  bool operator==(const CloudMediaDeleteResult&) const = default;
};

struct PulledCaption {
  QString caption;
  std::optional<QString> captionSource;
  bool operator==(const PulledCaption&) const = default;
};

struct M12SnapshotResult {
  QString syncedAt;
  bool operator==(const M12SnapshotResult&) const = default;
};

struct CloudPersonEntry {
  QString personId;
  std::optional<QString> name;
  bool hidden = false;
  qint64 photoCount = 0;
  QStringList sampleFileHashes;
  QStringList sampleThumbnailUrls;
  bool operator==(const CloudPersonEntry&) const = default;
};

struct CloudUnlinkedClusterEntry {
  qint64 clusterId = 0;
  std::optional<QString> name;
  qint64 photoCount = 0;
  QStringList sampleFileHashes;
  QStringList sampleThumbnailUrls;
  std::optional<QString> suggestedAnchorFileHash;
  bool operator==(const CloudUnlinkedClusterEntry&) const = default;
};

struct CloudPeopleResult {
  std::vector<CloudPersonEntry> persons;
  std::vector<CloudUnlinkedClusterEntry> unlinkedClusters;
  bool operator==(const CloudPeopleResult&) const = default;
};

struct CloudPersonPatchResult {
  QString personId;
  std::optional<QString> name;
  std::optional<bool> hidden;
  bool operator==(const CloudPersonPatchResult&) const = default;
};

// What patchCloudPerson changes; each absent member is left out of the request.
struct CloudPersonPatch {
  std::optional<QString> name;
  bool clearName = false;  // sends "name": null, whatever `name` holds
  std::optional<bool> hidden;
  std::optional<QString> anchorFileHash;
  std::optional<QString> mergedIntoPersonId;
};

// An MCP access token as listed; the token text itself is never listed.
struct McpTokenSummary {
  QString id;
  std::optional<QString> label;
  std::optional<QString> createdAt;
  std::optional<QString> lastUsedAt;
  bool operator==(const McpTokenSummary&) const = default;
};

// A new MCP access token. This reply is the only place its text ever appears: show it once,
// never log or store it.
struct McpTokenCreated {
  QString id;
  QString token;
  QString label;
  std::optional<QString> createdAt;
  bool operator==(const McpTokenCreated&) const = default;
};

// ---- Inference

struct CaptionResponse {
  QStringList captions;  // one per image sent, in the order of the images
  bool operator==(const CaptionResponse&) const = default;
};

struct EmbedResponse {
  std::vector<std::vector<float>> embeddings;  // one per image sent, in the order of the images
  QString modelId;                             // the embedding space that made them
  bool operator==(const EmbedResponse&) const = default;
};

struct CaptioningProgress {
  QString phase;
  qint64 captioned = 0;
  qint64 total = 0;
  std::optional<QDateTime> estimatedCompletion;
  std::optional<QString> estimatedCompletionBasis;

  // The screens show the progress card only then.
  bool isVisible() const { return total > 0 && phase != QStringLiteral("complete"); }
  bool operator==(const CaptioningProgress&) const = default;
};

struct HealthResponse {
  bool operator==(const HealthResponse&) const = default;
};

}  // namespace zentu
