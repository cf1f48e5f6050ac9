// SPDX-License-Identifier: GPL-3.0-or-later
// The settings table: every key with its own encoding and default. A getter never fails on a
// bad stored value: absence or unparsable text gives the key's default.

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace zentu {
namespace {

// Stores and reads the application's settings as text rows of one key/value table. Almost every
// getter goes through _getSetting and then a small decoder that turns the text into a flag,
// number, list or word with the key's default, while the setters encode the value and hand it to
// _setSetting, which inserts or replaces the row. Nothing is cached here, so each read queries the
// table through the shared connection and sees what was last written. The encodings differ by key:
// some booleans are "true" and "false", others "1" and "0", and a getter must compare with the
// same word its setter writes.
const QString kTrueWord = QStringLiteral("true");
const QString kFalseWord = QStringLiteral("false");
const QString kOne = QStringLiteral("1");
const QString kZero = QStringLiteral("0");

// Both the getter and the setter clamp to these bounds, so a value edited into the table by other
// means is still brought into range when read.
constexpr double kMinClusteringThreshold = 0.2;
constexpr double kMaxClusteringThreshold = 0.8;
// Counted in code points by firstCharacters, so a reason full of surrogate pairs can take up to
// 600 UTF-16 units.
constexpr int kDiagnosticReasonLength = 300;

// Absent, NULL and unparsable text all come out as nullopt, so callers have one case to default.
// Surrounding spaces are tolerated: " 42 " gives 42, while "42px", an empty text or a number
// beyond 64 bits gives nullopt.
std::optional<qint64> parseStoredInteger(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const qint64 value = text->trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> parseStoredReal(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const double value = text->trimmed().toDouble(&ok);
  return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Writes the fewest digits that read back as the same double, so 0.45 is stored as "0.45" and
// survives a round trip through parseStoredReal unchanged.
QString shortestReal(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// Malformed JSON gives a null document, which is not an array and so yields an empty list, the
// same as no row. Elements that are not strings are dropped and the rest kept: ["a",1,"b"] gives a
// and b.
QStringList decodeStringList(const std::optional<QString>& text) {
  if (!text) return {};
  const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
  if (!doc.isArray()) return {};
  QStringList list;
  for (const QJsonValue& v : doc.array()) {
    if (v.isString()) list.append(v.toString());
  }
  return list;
}

// An empty list is stored as "[]" rather than removing the row; decodeStringList reads both as
// empty.
QString encodeStringList(const QStringList& list) {
  return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

// The first `count` characters, never splitting a surrogate pair.
QString firstCharacters(const QString& text, int count) {
  qsizetype end = 0;
  for (int taken = 0; taken < count && end < text.size(); ++taken) {
    // A high surrogate moves two units and still counts as one character. For a letter, an emoji
    // and a letter with count 2, end goes 0, 1, 3, so the emoji is kept whole. The bounds check
    // makes a lone high surrogate at the end of the text advance by one instead of past it.
    end += (text.at(end).isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
  }
  return text.left(end);
}

// Maps a stored word onto a closed set: `others` holds the accepted words except the fallback,
// which needs no entry because anything unmatched returns it anyway. The match is exact and
// case-sensitive, so "List" falls back. Setters use it too, passing a plain string that converts
// to a filled optional.
QString oneOf(const std::optional<QString>& stored, std::initializer_list<const char*> others, const QString& fallback) {
  if (stored) {
    for (const char* allowed : others) {
      if (*stored == QLatin1String(allowed)) return *stored;
    }
  }
  return fallback;
}

}  // namespace

// ---- helpers

std::optional<QString> DatabaseService::_getSetting(const QString& key) {
  Statement st(_db, QStringLiteral("SELECT value FROM settings WHERE key = ?"));
  st.bindAll(key);
  if (!st.step()) return std::nullopt;
  // A row whose value is NULL reads as an absent value with the row present; callers that
  // only care about the text treat it like no row.
  if (st.isNull(0)) return std::nullopt;
  return st.columnText(0);
}

// One upsert covers both the first write and later changes, and depends on `key` being unique in
// the table. The earlier value is replaced, never merged.
void DatabaseService::_setSetting(const QString& key, const SqlValue& value) {
  Statement st(_db, QStringLiteral(
                        "INSERT INTO settings (key, value) VALUES (?, ?) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  st.bindAll(key, value);
  st.run();
}

// Comparing an empty optional with a string is false, so a missing row means not set. Only the
// exact text "1" counts; a "true" stored under such a key would read as unset.
bool DatabaseService::_isFlagSet(const QString& key) { return _getSetting(key) == kOne; }
void DatabaseService::_setFlag(const QString& key) { _setSetting(key, kOne); }

// ---- library and indexing

QString DatabaseService::getActiveModelId() {
  return _getSetting(QStringLiteral("active_model_id")).value_or(kSearchModelId);
}

// A name that uploadPolicyFromName does not recognise is treated like no row, so both end as
// auto_.
UploadPolicy DatabaseService::getUploadPolicy() {
  const auto stored = _getSetting(QStringLiteral("upload_policy"));
  return stored ? uploadPolicyFromName(*stored).value_or(UploadPolicy::auto_) : UploadPolicy::auto_;
}

void DatabaseService::setUploadPolicy(UploadPolicy policy) {
  _setSetting(QStringLiteral("upload_policy"), uploadPolicyName(policy));
}

bool DatabaseService::isUploadWifiOnly() {
  const auto stored = _getSetting(QStringLiteral("upload_wifi_only"));
  // Only absence gives the default of true. Once a row has a value, anything other than "true"
  // turns the restriction off, unlike isTextInPhotosEnabled, where unknown text counts as on.
  return stored ? *stored == kTrueWord : true;
}

bool DatabaseService::isKeepProcessingOnBattery() {
  const auto stored = _getSetting(QStringLiteral("keep_processing_on_battery"));
  return stored ? *stored == kTrueWord : true;
}

QStringList DatabaseService::getPhotoAppBundlesDetected() {
  return decodeStringList(_getSetting(QStringLiteral("photo_app_bundles_detected")));
}

// Replaces the whole stored list, so a caller that wants to add an entry must read the list,
// extend it and write it back.
void DatabaseService::setPhotoAppBundlesDetected(const QStringList& bundles) {
  _setSetting(QStringLiteral("photo_app_bundles_detected"), encodeStringList(bundles));
}

QStringList DatabaseService::getPhotoKitPendingRemovals() {
  return decodeStringList(_getSetting(QStringLiteral("photokit_pending_removals")));
}

void DatabaseService::setPhotoKitPendingRemovals(const QStringList& assetIds) {
  _setSetting(QStringLiteral("photokit_pending_removals"), encodeStringList(assetIds));
}

// The text is stored as given, without parsing, and each call overwrites the last one; only the
// latest breadcrumb can be read.
void DatabaseService::recordBgChunkBreadcrumb(const QString& json) {
  _setSetting(QStringLiteral("bg_chunk_last"), json);
}

bool DatabaseService::isFingerprintBackfillDone() { return _isFlagSet(QStringLiteral("fingerprint_backfill_done")); }
void DatabaseService::setFingerprintBackfillDone() { _setFlag(QStringLiteral("fingerprint_backfill_done")); }
bool DatabaseService::isThumbnailExifSweepDone() { return _isFlagSet(QStringLiteral("thumb_exif_strip_sweep_done")); }
void DatabaseService::setThumbnailExifSweepDone() { _setFlag(QStringLiteral("thumb_exif_strip_sweep_done")); }
bool DatabaseService::isHeicOrientationRepairWindowsDone() {
  return _isFlagSet(QStringLiteral("heic_orientation_repair_windows_done"));
}
void DatabaseService::setHeicOrientationRepairWindowsDone() {
  _setFlag(QStringLiteral("heic_orientation_repair_windows_done"));
}

// Keeps just the most recent termination as "time :: reason", with the reason cut to its first 300
// characters so that a long error text cannot bloat the row.
void DatabaseService::recordUploadTermination(const QString& reason) {
  const QString at = QDateTime::fromMSecsSinceEpoch(_clock.nowMs()).toString(Qt::ISODateWithMs);
  _setSetting(QStringLiteral("last_upload_termination"),
              at + QStringLiteral(" :: ") + firstCharacters(reason, kDiagnosticReasonLength));
}

void DatabaseService::recordUploadPoison(qint64 mediaId, const QString& reason) {
  QString record = QStringLiteral("media=%1").arg(mediaId);
  {
    Statement st(_db, QStringLiteral("SELECT file_hash, file_path FROM media WHERE id = ?"));
    st.bindAll(mediaId);
    // The two-argument arg() substitutes both values in one pass, so a path that itself contains
    // "%1" is kept as it is. When the media row is gone, the record still carries the id and the
    // reason.
    if (st.step()) record += QStringLiteral(" hash=%1 path=%2").arg(st.columnText(0), st.columnText(1));
  }
  _setSetting(QStringLiteral("last_upload_poison"),
              record + QStringLiteral(" :: ") + firstCharacters(reason, kDiagnosticReasonLength));
}

// ---- search and browsing

int DatabaseService::getSearchResultLimit() {
  const auto limit = parseStoredInteger(_getSetting(QStringLiteral("search_result_limit")));
  // Only these four choices are accepted, and anything else becomes 20 rather than the nearest
  // choice: a stored 30 or 500 both read as 20. The setter does not check, so this line is what
  // keeps the limit within the set.
  if (limit && (*limit == 10 || *limit == 20 || *limit == 50 || *limit == 100)) return static_cast<int>(*limit);
  return 20;
}

void DatabaseService::setSearchResultLimit(int limit) {
  _setSetting(QStringLiteral("search_result_limit"), QString::number(limit));
}

SearchSensitivity DatabaseService::getSearchSensitivity() {
  const auto stored = _getSetting(QStringLiteral("search_sensitivity"));
  if (!stored) return SearchSensitivity::balanced;
  // An unknown name falls back to balanced, so a value that this build does not recognise never
  // blocks a search.
  return searchSensitivityFromName(stored->toStdString()).value_or(SearchSensitivity::balanced);
}

void DatabaseService::setSearchSensitivity(SearchSensitivity sensitivity) {
  const std::string_view name = searchSensitivityName(sensitivity);
  // The name is a string_view, which need not end in a zero, so its length is passed along with
  // the pointer.
  _setSetting(QStringLiteral("search_sensitivity"),
              QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

qint64 DatabaseService::getSearchCount() {
  return parseStoredInteger(_getSetting(QStringLiteral("search_count"))).value_or(0);
}

// An unreadable count reads as 0, so the next increment replaces it with 1 and counting carries on
// from there.
void DatabaseService::incrementSearchCount() {
  _setSetting(QStringLiteral("search_count"), QString::number(getSearchCount() + 1));
}

QString DatabaseService::getRecentContentMode() {
  return oneOf(_getSetting(QStringLiteral("recent_content_mode")), {"viewed", "searches"}, QStringLiteral("ingested"));
}

void DatabaseService::setRecentContentMode(const QString& mode) {
  // The word is normalised before it is stored: an unknown mode is written as "ingested", so the
  // table holds only words the getter accepts.
  _setSetting(QStringLiteral("recent_content_mode"), oneOf(mode, {"viewed", "searches"}, QStringLiteral("ingested")));
}

QString DatabaseService::getRecentViewStyle() {
  return oneOf(_getSetting(QStringLiteral("recent_view_style")), {"list"}, QStringLiteral("grid"));
}

void DatabaseService::setRecentViewStyle(const QString& style) {
  _setSetting(QStringLiteral("recent_view_style"), oneOf(style, {"list"}, QStringLiteral("grid")));
}

QString DatabaseService::getRecentViewDefaultMode() {
  return oneOf(_getSetting(QStringLiteral("recent_view_default_mode")), {"list", "last_selected"},
               QStringLiteral("grid"));
}

void DatabaseService::setRecentViewDefaultMode(const QString& mode) {
  _setSetting(QStringLiteral("recent_view_default_mode"), oneOf(mode, {"list", "last_selected"}, QStringLiteral("grid")));
}

// Two settings decide the style at start. With "last_selected" the style last stored by
// setRecentViewStyle wins; otherwise the mode is "list" or "grid", which are themselves valid
// styles and can be returned directly.
QString DatabaseService::resolveBootRecentViewStyle() {
  const QString mode = getRecentViewDefaultMode();
  if (mode == QStringLiteral("last_selected")) return getRecentViewStyle();
  return mode;
}

// A width outside the bounds is discarded, not clamped: with a default of 320 and bounds 240 to
// 600, a stored 900 gives 320, not 600. The maximum comes before the minimum in the parameters,
// and both are inclusive.
int DatabaseService::getDetailPanelWidth(int defaultWidth, int maximum, int minimum) {
  const auto width = parseStoredInteger(_getSetting(QStringLiteral("detail_panel_width")));
  if (width && *width >= minimum && *width <= maximum) return static_cast<int>(*width);
  return defaultWidth;
}

// Stored unchecked, because the bounds are the reader's and are applied in getDetailPanelWidth.
void DatabaseService::setDetailPanelWidth(int width) {
  _setSetting(QStringLiteral("detail_panel_width"), QString::number(width));
}

void DatabaseService::setLibraryInsightsExpanded(bool expanded) {
  _setSetting(QStringLiteral("library_insights_expanded"), expanded ? kTrueWord : kFalseWord);
}

// ---- people

bool DatabaseService::isFaceClusteringEnabled() {
  // Off unless "true" is stored, so a new library does no clustering until
  // setFaceClusteringEnabled(true) is called.
  return _getSetting(QStringLiteral("face_clustering_enabled")) == kTrueWord;
}

void DatabaseService::setFaceClusteringEnabled(bool enabled) {
  _setSetting(QStringLiteral("face_clustering_enabled"), enabled ? kTrueWord : kFalseWord);
}

double DatabaseService::getFaceClusteringThreshold() {
  // Missing or unparsable text gives 0.45, while a number out of range is pulled to the nearest
  // bound: "0.95" reads as 0.8 and "0.1" as 0.2.
  const double value = parseStoredReal(_getSetting(QStringLiteral("face_clustering_threshold"))).value_or(0.45);
  return std::clamp(value, kMinClusteringThreshold, kMaxClusteringThreshold);
}

void DatabaseService::setFaceClusteringThreshold(double threshold) {
  // NaN would survive std::clamp; it stores as the lower bound instead.
  const double clamped =
      std::isnan(threshold) ? kMinClusteringThreshold : std::clamp(threshold, kMinClusteringThreshold, kMaxClusteringThreshold);
  _setSetting(QStringLiteral("face_clustering_threshold"), shortestReal(clamped));
}

int DatabaseService::getFaceClusteringMinFaces() {
  const auto value = parseStoredInteger(_getSetting(QStringLiteral("face_clustering_min_faces")));
  if (!value) return 2;
  // The clamp runs on 64 bits before the narrowing cast, so "5000000000" becomes the largest int
  // instead of wrapping, and "0" or a negative number becomes 1.
  return static_cast<int>(std::clamp<qint64>(*value, 1, std::numeric_limits<int>::max()));
}

// Takes no value: it writes the same 2 that the getter falls back to, turning the default into a
// stored row.
void DatabaseService::setFaceClusteringMinFaces() {
  _setSetting(QStringLiteral("face_clustering_min_faces"), QStringLiteral("2"));
}

// Writes explicit rows where there are none, so that later reads no longer depend on the getters'
// fallbacks. The pinned threshold is 0.5, while an unpinned library reads 0.45, so calling this
// changes the threshold in force. Repeated calls change nothing.
void DatabaseService::pinFaceClusteringDefaultsIfUnset() {
  auto hasRow = [this](const char* key) {
    // Tests for the row itself rather than its value, so a row holding NULL or unparsable text
    // counts as set and is left alone, which _getSetting could not tell apart from a missing one.
    Statement st(_db, QStringLiteral("SELECT 1 FROM settings WHERE key = ?"));
    st.bindAll(key);
    return st.step();
  };
  if (!hasRow("face_clustering_threshold")) setFaceClusteringThreshold(0.5);
  if (!hasRow("face_clustering_min_faces")) setFaceClusteringMinFaces();
}

qint64 DatabaseService::getFacesAtLastFullCluster() {
  return parseStoredInteger(_getSetting(QStringLiteral("faces_at_last_full_cluster"))).value_or(0);
}

void DatabaseService::setFacesAtLastFullCluster(qint64 count) {
  _setSetting(QStringLiteral("faces_at_last_full_cluster"), QString::number(count));
}

bool DatabaseService::getFaceClusteringAdvancedAcknowledged() {
  return _isFlagSet(QStringLiteral("face_clustering_advanced_ack"));
}

void DatabaseService::setFaceClusteringAdvancedAcknowledged() { _setFlag(QStringLiteral("face_clustering_advanced_ack")); }

// ---- AI features and cloud

bool DatabaseService::isAiIntegrationEnabled() { return _getSetting(QStringLiteral("ai_integration_enabled")) == kTrueWord; }

void DatabaseService::setAiIntegrationEnabled(bool enabled) {
  _setSetting(QStringLiteral("ai_integration_enabled"), enabled ? kTrueWord : kFalseWord);
}

void DatabaseService::setCloudOptInBannerDismissed() {
  _setSetting(QStringLiteral("cloud_optin_banner_dismissed"), kTrueWord);
}

bool DatabaseService::getIntelligenceCloudPathEnabled() {
  const auto stored = _getSetting(QStringLiteral("intelligence_cloud_path_enabled"));
  // On by default, and stored as "1" or "0" unlike the neighbouring "true" and "false" settings;
  // writing "true" under this key would read as off.
  return stored ? *stored == kOne : true;
}

void DatabaseService::setIntelligenceCloudPathEnabled(bool enabled) {
  _setSetting(QStringLiteral("intelligence_cloud_path_enabled"), enabled ? kOne : kZero);
}

bool DatabaseService::isVideoTranscriptionEnabled() {
  return _getSetting(QStringLiteral("video_transcription_enabled")) == kTrueWord;
}

void DatabaseService::setVideoTranscriptionEnabled(bool enabled) {
  _setSetting(QStringLiteral("video_transcription_enabled"), enabled ? kTrueWord : kFalseWord);
}

bool DatabaseService::isTextInPhotosEnabled() {
  // On unless "false" is stored: an empty optional differs from any string, so a missing row, and
  // any unknown text, counts as enabled.
  return _getSetting(QStringLiteral("text_in_photos_enabled")) != kFalseWord;
}

void DatabaseService::setTextInPhotosEnabled(bool enabled) {
  _setSetting(QStringLiteral("text_in_photos_enabled"), enabled ? kTrueWord : kFalseWord);
}

bool DatabaseService::isCloudResyncPending() { return _isFlagSet(QStringLiteral("cloud_resync_pending")); }

// Clearing deletes the row instead of storing "0"; isCloudResyncPending reads a missing row as
// false, and deleting one that is not there does nothing.
void DatabaseService::setCloudResyncPending(bool pending) {
  if (pending) {
    _setFlag(QStringLiteral("cloud_resync_pending"));
    return;
  }
  Statement st(_db, QStringLiteral("DELETE FROM settings WHERE key = 'cloud_resync_pending'"));
  st.run();
}

std::optional<QString> DatabaseService::getCloudResyncSchemaMarker() {
  return _getSetting(QStringLiteral("cloud_resync_schema_marker"));
}

// The marker text is fixed here while the getter returns whatever is stored, so after changing
// this text a library keeps returning its earlier marker until this is called again.
void DatabaseService::setCloudResyncSchemaMarker() {
  _setSetting(QStringLiteral("cloud_resync_schema_marker"), QStringLiteral("feature08-v5"));
}

std::optional<QString> DatabaseService::getCloudInclusionSyncedMarker() {
  return _getSetting(QStringLiteral("cloud_inclusion_synced_marker"));
}

void DatabaseService::setCloudInclusionSyncedMarker(const QString& marker) {
  _setSetting(QStringLiteral("cloud_inclusion_synced_marker"), marker);
}

bool DatabaseService::isCloudIdentifierBackfillDone() { return _isFlagSet(QStringLiteral("cloud_identifier_backfill_done")); }
void DatabaseService::setCloudIdentifierBackfillDone() { _setFlag(QStringLiteral("cloud_identifier_backfill_done")); }
bool DatabaseService::isLocationBackfillDone() { return _isFlagSet(QStringLiteral("er_location_backfill_done")); }
void DatabaseService::setLocationBackfillDone() { _setFlag(QStringLiteral("er_location_backfill_done")); }
bool DatabaseService::isEntityCleanupDone() { return _isFlagSet(QStringLiteral("er_entity_cleanup_done")); }
void DatabaseService::setEntityCleanupDone() { _setFlag(QStringLiteral("er_entity_cleanup_done")); }
bool DatabaseService::hasM12PushedNonEmpty() { return _isFlagSet(QStringLiteral("m12_pushed_nonempty")); }
void DatabaseService::setM12PushedNonEmpty() { _setFlag(QStringLiteral("m12_pushed_nonempty")); }

// The caller supplies the whole key, and it shares the table with every other setting, so it must
// not equal a key used elsewhere here or the two would overwrite each other.
std::optional<QString> DatabaseService::getModelVerifyStamp(const QString& key) { return _getSetting(key); }
void DatabaseService::setModelVerifyStamp(const QString& key, const QString& value) { _setSetting(key, value); }

// ---- identity, account and consent

QString DatabaseService::_randomUuidV4() {
  quint8 bytes[16];
  // fillRange counts 32-bit words, not bytes: 16 / 4 gives the four words that fill the array. The
  // numbers come from the operating system's generator.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes), sizeof(bytes) / sizeof(quint32));
  // The high four bits become 4, the UUID version for random ids: 0xAB turns into 0x4B.
  bytes[6] = static_cast<quint8>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become 10, the standard UUID variant: 0xFF turns into 0xBF, so the fourth
  // group begins with 8, 9, a or b.
  bytes[8] = static_cast<quint8>((bytes[8] & 0x3F) | 0x80);
  const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex());
  // The 32 hex digits are cut 8-4-4-4-12, giving 36 characters with the hyphens.
  return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20, 12);
}

// The id is created on first use and stored before it is returned, so later calls give the same
// one. An empty stored value is treated as missing and replaced.
QString DatabaseService::getOrCreateDeviceId() {
  const auto stored = _getSetting(QStringLiteral("device_id"));
  if (stored && !stored->isEmpty()) return *stored;
  const QString id = _randomUuidV4();
  _setSetting(QStringLiteral("device_id"), id);
  return id;
}

std::optional<QString> DatabaseService::getAnalyticsDistinctId() {
  return _getSetting(QStringLiteral("analytics_distinct_id"));
}

void DatabaseService::setAnalyticsDistinctId(const QString& id) {
  _setSetting(QStringLiteral("analytics_distinct_id"), id);
}

bool DatabaseService::isAnalyticsEnabled() {
  const auto stored = _getSetting(QStringLiteral("analytics_enabled"));
  // Analytics are on until a value is stored; after that only "1" means on.
  return stored ? *stored == kOne : true;
}

void DatabaseService::setAnalyticsEnabled(bool enabled) {
  _setSetting(QStringLiteral("analytics_enabled"), enabled ? kOne : kZero);
}

bool DatabaseService::isOnboarded() { return _getSetting(QStringLiteral("onboarded")) == kTrueWord; }
void DatabaseService::setOnboarded() { _setSetting(QStringLiteral("onboarded"), kTrueWord); }

std::optional<QString> DatabaseService::getTermsAcceptedVersion() {
  return _getSetting(QStringLiteral("terms_accepted_version"));
}

// Keeps only the latest acceptance: version and time are each overwritten, with no history of
// earlier ones.
void DatabaseService::recordTermsAcceptance(const QString& version) {
  const QString at = _clock.nowUtc().toString(Qt::ISODateWithMs);
  _setSetting(QStringLiteral("terms_accepted_version"), version);
  _setSetting(QStringLiteral("terms_accepted_at"), at);
}

std::optional<QString> DatabaseService::getLastAuthEmail() { return _getSetting(QStringLiteral("last_auth_email")); }
void DatabaseService::setLastAuthEmail(const QString& email) { _setSetting(QStringLiteral("last_auth_email"), email); }
// No default is applied, so an empty optional tells the caller that no base URL was ever stored
// and the choice of one is the caller's.
std::optional<QString> DatabaseService::getCloudBaseUrl() { return _getSetting(QStringLiteral("cloud_base_url")); }
void DatabaseService::setCloudBaseUrl(const QString& baseUrl) { _setSetting(QStringLiteral("cloud_base_url"), baseUrl); }
bool DatabaseService::isUsedWithoutAccount() { return _getSetting(QStringLiteral("without_account")) == kTrueWord; }
void DatabaseService::setUsedWithoutAccount(bool withoutAccount) {
  _setSetting(QStringLiteral("without_account"), withoutAccount ? kTrueWord : kFalseWord);
}
std::optional<QString> DatabaseService::getAppPasswordHash() { return _getSetting(QStringLiteral("app_password_hash")); }
// Stores the text exactly as passed; the hashing has to be done by the caller beforehand.
void DatabaseService::setAppPasswordHash(const QString& hash) { _setSetting(QStringLiteral("app_password_hash"), hash); }

}  // namespace zentu
