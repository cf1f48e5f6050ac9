// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/api_replies.h"

#include "app/utils/api_exception.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace zentu::api_reply {
namespace {

// Server texts end up in messages that callers log and screens show; an error page of a proxy
// can be a whole HTML document, so the text is cut.
constexpr qsizetype kMaxDetailLength = 1000;

// ---- JSON values

QString jsonKindName(const Json& value) {
  // The library keeps signed, unsigned and floating numbers as separate kinds; they share one name
  // here because the result goes into a message for people, the one decodeObject throws when a
  // reply is not an object.
  switch (value.type()) {
    case Json::value_t::array:
      return QStringLiteral("array");
    case Json::value_t::string:
      return QStringLiteral("string");
    case Json::value_t::boolean:
      return QStringLiteral("boolean");
    case Json::value_t::null:
      return QStringLiteral("null");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return QStringLiteral("number");
    case Json::value_t::object:
      return QStringLiteral("object");
    // Reached for the library's binary and discarded kinds, which have no JSON name of their own.
    default:
      return QStringLiteral("value");
  }
}

// Precondition: the value is a text. The library throws its own type error for another kind, so
// callers test is_string() first and report a mismatch through throwType, which names the member.
// The bytes are taken as UTF-8.
QString toText(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// Being noreturn, it lets a reader dereference an optional or use the value straight after its
// check, with no else branch.
[[noreturn]] void throwType(const QString& where, const char* expected) {
  throw JsonTypeError(QStringLiteral("reply member \"%1\" must be %2").arg(where, QLatin1String(expected)).toStdString());
}

// Builds the name shown in an error: context "persons[]" and key "name" give "persons[].name"; an
// empty context, used for members at the top of a reply, gives just "name".
QString memberPath(const QString& context, const char* key) {
  return context.isEmpty() ? QLatin1String(key) : context + u'.' + QLatin1String(key);
}

// The member, or null when missing (also when `object` is not an object).
const Json& memberOf(const Json& object, const char* key) {
  // Shared by every failed lookup, so the function can return a reference that stays valid after
  // the call. It also makes lookups chainable: looking up a member of a missing member gives null
  // again instead of failing.
  static const Json null;
  if (!object.is_object()) return null;
  const auto found = object.find(key);
  return found == object.end() ? null : *found;
}

// Readers of reply members: "required" must be present with the kind, "optional" may be
// missing or null; any other kind is a JsonTypeError naming the member.
QString requiredText(const Json& object, const char* key, const QString& context = {}) {
  // A missing member arrives as null, which is not a text, so absence and a wrong kind end in the
  // same error.
  const Json& value = memberOf(object, key);
  if (!value.is_string()) throwType(memberPath(context, key), "a text");
  return toText(value);
}

std::optional<QString> optionalText(const Json& object, const char* key, const QString& context = {}) {
  const Json& value = memberOf(object, key);
  // Missing and an explicit null are not told apart here; where the difference matters,
  // requiredTextOrNull is used.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throwType(memberPath(context, key), "a text or null");
  return toText(value);
}

bool requiredBool(const Json& object, const char* key, const QString& context = {}) {
  const Json& value = memberOf(object, key);
  if (!value.is_boolean()) throwType(memberPath(context, key), "a boolean");
  return value.get<bool>();
}

std::optional<bool> optionalBool(const Json& object, const char* key, const QString& context = {}) {
  const Json& value = memberOf(object, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) throwType(memberPath(context, key), "a boolean or null");
  return value.get<bool>();
}

// An integer written as one; a number with a fraction (or 5.0) is not an integer.
std::optional<qint64> integerValue(const Json& value) {
  // Must come before the is_number_integer() test, which is also true for unsigned values. Taken
  // the other way round, a number above the signed maximum would be converted without the range
  // check: 9223372036854775808 has to come out as absent, not as a negative number.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(number);
  }
  // Reached by integers stored as signed, such as -5; these fit qint64 as they are.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

qint64 requiredInteger(const Json& object, const char* key, const QString& context = {}) {
  // An integer too large for qint64 is reported with the same words as a text or a fraction, since
  // integerValue gives no value for any of them.
  const auto number = integerValue(memberOf(object, key));
  if (!number) throwType(memberPath(context, key), "an integer");
  return *number;
}

std::optional<qint64> optionalInteger(const Json& object, const char* key, const QString& context = {}) {
  const Json& value = memberOf(object, key);
  // Null has to be sorted out before integerValue, which would give "no value" for it as well and
  // so turn a permitted absence into an error.
  if (value.is_null()) return std::nullopt;
  const auto number = integerValue(value);
  if (!number) throwType(memberPath(context, key), "an integer or null");
  return number;
}

// Any number as a whole number, truncated toward zero; absent outside the 64-bit range.
std::optional<qint64> wholeNumber(const Json& value) {
  // Integers skip the detour through double, which cannot hold every integer beyond 2^53 exactly.
  if (value.is_number_integer() || value.is_number_unsigned()) return integerValue(value);
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
      // Infinity and NaN end here too. Converting such a double to a 64-bit integer is undefined
      // behaviour, so the range test has to precede the cast.
      return std::nullopt;
    }
    // 1500.9 becomes 1500 and -1.5 becomes -1.
    return static_cast<qint64>(std::trunc(number));
  }
  return std::nullopt;
}

// Accepts fractions, unlike requiredInteger: 1200.7 reads as 1200. The kind and the range are
// tested separately so that the message says which of the two was wrong.
qint64 requiredWholeNumber(const Json& object, const char* key, const QString& context) {
  const Json& value = memberOf(object, key);
  if (!value.is_number()) throwType(memberPath(context, key), "a number");
  const auto number = wholeNumber(value);
  if (!number) throwType(memberPath(context, key), "a number within the 64-bit range");
  return *number;
}

// The result refers into `object`, not to a copy, so it may be used only while the reply lives.
// Missing and null are errors here; optionalArray is the reader that takes them as empty.
const Json& requiredArray(const Json& object, const char* key, const QString& context = {}) {
  const Json& value = memberOf(object, key);
  if (!value.is_array()) throwType(memberPath(context, key), "an array");
  return value;
}

// The text elements of an array; anything but an array gives none.
QStringList textElements(const Json& value) {
  // Elements of other kinds are skipped without an error, so the result can be shorter than the
  // array and positions need not match; order and duplicates are kept.
  QStringList texts;
  if (!value.is_array()) return texts;
  for (const Json& element : value) {
    if (element.is_string()) texts.append(toText(element));
  }
  return texts;
}

// A text or null that must be present: a missing member is as wrong as one of another kind.
std::optional<QString> requiredTextOrNull(const Json& object, const char* key, const QString& context = {}) {
  const Json& value = memberOf(object, key);
  // memberOf gives null both for a missing member and for one written as null, so a second look
  // with contains() is needed to separate them. With {"error": null} the result is absent; with {}
  // it is an error.
  if (value.is_null() && (!object.is_object() || !object.contains(key))) {
    throwType(memberPath(context, key), "a text or null");
  }
  return optionalText(object, key, context);
}

// Counts UTF-16 units, and the ellipsis comes on top: a text of 1000 units is returned unchanged,
// one of 1001 becomes 1000 units plus the ellipsis.
QString capped(QString text) {
  if (text.size() > kMaxDetailLength) {
    text.truncate(kMaxDetailLength);
    text.append(QStringLiteral("…"));
  }
  return text;
}

// Borrows the bytes without copying, so the view must not outlive the array. The explicit size
// means that no terminating zero is relied on.
std::string_view view(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A value of any kind as text: a text as it is, anything else as its compact JSON; null as "".
QString anyAsText(const Json& value) { return model_json::textForm(value).value_or(QString()); }

// Mostly lenient: lists of the wrong kind read as empty and an id of any kind is turned into text,
// so 7 becomes "7". The exceptions are "phash" and "exif_key", where a wrong kind throws and so
// ends the reading of the whole reply.
CrossDeviceOpenRequest readOpenRequest(const Json& entry) {
  const QString context = QStringLiteral("requests[]");
  CrossDeviceOpenRequest request;
  request.id = anyAsText(memberOf(entry, "id"));
  request.logicalPhotoIds = textElements(memberOf(entry, "logical_photo_ids"));
  request.fileHashes = textElements(memberOf(entry, "file_hashes"));
  const Json& fingerprints = memberOf(entry, "fingerprints");
  // Fingerprints are optional extra data: when the member is missing or not an object the map
  // stays empty and the request is still returned.
  if (fingerprints.is_object()) {
    for (const auto& [hash, value] : fingerprints.items()) {
      if (!value.is_object()) continue;
      PhotoFingerprint fingerprint;
      const Json& phash = memberOf(value, "phash");
      // A null or missing hash leaves the field as the struct initialises it, and the fingerprint
      // is still stored with whatever "exif_key" gives.
      if (!phash.is_null()) {
        if (!phash.is_number()) throwType(context + QStringLiteral(".fingerprints.phash"), "a number or null");
        // wholeNumber must not see unsigned values here: it gives no value above the signed
        // maximum, so a hash with its top bit set would be lost.
        if (phash.is_number_unsigned()) {
          // A 64-bit hash written unsigned keeps its bit pattern.
          fingerprint.phash = static_cast<qint64>(phash.get<std::uint64_t>());
        } else {
          // Negative integers and floating numbers. A floating number outside the 64-bit range
          // leaves the hash absent and does not throw.
          fingerprint.phash = wholeNumber(phash);
        }
      }
      fingerprint.exifKey = optionalText(value, "exif_key", context + QStringLiteral(".fingerprints"));
      request.fingerprints.emplace(QString::fromStdString(hash), std::move(fingerprint));
    }
  }
  return request;
}

// The id is the one member an entry must have. A wrong kind in any of the scalar members throws,
// while the two sample lists drop what is not a text.
CloudPersonEntry readPerson(const Json& entry) {
  const QString context = QStringLiteral("persons[]");
  CloudPersonEntry person;
  person.personId = requiredText(entry, "person_id", context);
  person.name = optionalText(entry, "name", context);
  person.hidden = optionalBool(entry, "hidden", context).value_or(false);
  // Called for its check alone: the value is thrown away, but a text where a number belongs still
  // raises an error. Other readers below use the same pattern for members that have no field in
  // the result.
  optionalInteger(entry, "cluster_id", context);
  person.photoCount = optionalInteger(entry, "photo_count", context).value_or(0);
  person.sampleFileHashes = textElements(memberOf(entry, "sample_file_hashes"));
  person.sampleThumbnailUrls = textElements(memberOf(entry, "sample_thumbnail_urls"));
  return person;
}

// Differs from readPerson in what identifies an entry: here "cluster_id" is required and kept,
// whereas a person's is checked and dropped.
CloudUnlinkedClusterEntry readUnlinkedCluster(const Json& entry) {
  const QString context = QStringLiteral("unlinked_clusters[]");
  CloudUnlinkedClusterEntry cluster;
  cluster.clusterId = requiredInteger(entry, "cluster_id", context);
  optionalInteger(entry, "local_cluster_id", context);
  cluster.name = optionalText(entry, "name", context);
  cluster.photoCount = optionalInteger(entry, "photo_count", context).value_or(0);
  cluster.sampleFileHashes = textElements(memberOf(entry, "sample_file_hashes"));
  cluster.sampleThumbnailUrls = textElements(memberOf(entry, "sample_thumbnail_urls"));
  cluster.suggestedAnchorFileHash = optionalText(entry, "suggested_anchor_file_hash", context);
  return cluster;
}

// An optional array member: missing or null reads as empty; another kind is a type error.
const Json& optionalArray(const Json& object, const char* key) {
  // Static so that the returned reference stays valid, and a caller can loop over the result
  // without first asking whether the member was there.
  static const Json empty = Json::array();
  const Json& value = memberOf(object, key);
  if (value.is_null()) return empty;
  // No context is passed in, so the error names the bare key: a bad "segments" inside a transcript
  // is reported as "segments", without the hash it belongs to.
  if (!value.is_array()) throwType(QLatin1String(key), "an array or null");
  return value;
}

// An optional object member: missing or null reads as empty; another kind is a type error.
const Json& optionalObject(const Json& object, const char* key) {
  static const Json empty = Json::object();
  const Json& value = memberOf(object, key);
  if (value.is_null()) return empty;
  if (!value.is_object()) throwType(QLatin1String(key), "an object or null");
  return value;
}

}  // namespace

MarketingConsentState readMarketingConsent(const Json& reply) {
  MarketingConsentState state;
  // The consent flag has no default: a reply without it throws, so a missing answer is never read
  // as yes or no.
  state.marketingConsent = requiredBool(reply, "marketing_consent");
  optionalText(reply, "marketing_consent_at");
  return state;
}

DeviceRegistryResult readDeviceRegistry(const Json& reply) {
  DeviceRegistryResult result;
  // Without a status in the reply, the value that the result type starts with stays in place.
  if (const auto status = optionalText(reply, "status")) result.status = *status;
  result.cap = optionalInteger(reply, "cap").value_or(0);
  const Json& devices = memberOf(reply, "devices");
  // Any other kind, including a missing member, gives an empty device list and no error;
  // optionalArray would throw for a text or an object here.
  if (devices.is_array()) {
    for (const Json& entry : devices) {
      if (!entry.is_object()) continue;
      const QString context = QStringLiteral("devices[]");
      DeviceInfo device;
      // A device without an id is still listed, with an empty id, so users of the list have to
      // expect that. "display_name" stays optional, which keeps "no name" apart from an empty one.
      device.deviceId = optionalText(entry, "device_id", context).value_or(QString());
      device.platform = optionalText(entry, "platform", context).value_or(QString());
      device.displayName = optionalText(entry, "display_name", context);
      optionalText(entry, "created_at", context);
      optionalText(entry, "last_seen_at", context);
      result.devices.push_back(std::move(device));
    }
  }
  return result;
}

// The switch and the photo count must be there. The expiry members may be absent, and the expiry
// time is passed on as text without being parsed.
CloudStatus readCloudStatus(const Json& reply) {
  CloudStatus status;
  status.cloudEnabled = requiredBool(reply, "cloud_enabled");
  status.cloudPhotos = requiredInteger(reply, "cloud_photos");
  status.dataExpiresAt = optionalText(reply, "data_expires_at");
  status.daysRemaining = optionalInteger(reply, "days_remaining");
  return status;
}

Json decodeObject(int status, const QByteArray& utf8, qsizetype wireBytes) {
  // An empty body counts as an object without members. Lenient readers then give their defaults,
  // while readers with required members throw for the first one they miss.
  if (utf8.isEmpty()) return Json::object();
  Json document;
  // `wireBytes` plays no part in parsing; it is the caller's figure for the message and may differ
  // from the size of `utf8`.
  const model_json::ParseFailure failure = model_json::parseOutside(view(utf8), document);
  if (failure != model_json::ParseFailure::none) {
    throw JsonFormatError(QStringLiteral("the reply (HTTP %1, %2 bytes) is %3")
                              .arg(status)
                              .arg(wireBytes)
                              .arg(model_json::failureText(failure)).toStdString());
  }
  // Valid JSON of another kind gets a different exception type from unparsable text, one that
  // carries the HTTP status: `[1,2]` gives "expected JSON object, got array". Past this point the
  // readers can rely on having an object.
  if (!document.is_object()) {
    throw ApiServerException(QStringLiteral("expected JSON object, got ") + jsonKindName(document), status);
  }
  return document;
}

// Runs when a request has already failed, so an odd body must not raise a second error: anything
// that does not fit the expected shapes falls through to the plain text at the end.
ErrorBody readErrorBody(int status, const QByteArray& utf8) {
  ErrorBody said;
  // A body of this size or more is not parsed at all; its beginning is used as the text, and
  // cloudNotEnabled keeps its initial value.
  if (utf8.size() < kWorkerParseBytes) {
    Json document;
    if (model_json::parseOutside(view(utf8), document) == model_json::ParseFailure::none && document.is_object()) {
      const Json& detail = memberOf(document, "detail");
      // When "detail" is itself a text this lookup gives null, so both shapes pass through the
      // same lines: {"detail": "no"} gives "no", and {"detail": {"error": "cloud_not_enabled"}}
      // sets the flag and gives that code as the text.
      const Json& error = memberOf(detail, "error");
      // The is_string() test has to stand first, because get_ref throws for a value of another
      // kind.
      said.cloudNotEnabled = error.is_string() && error.get_ref<const std::string&>() == "cloud_not_enabled";
      if (detail.is_string() || error.is_string()) {
        said.detail = capped(toText(detail.is_string() ? detail : error));
        return said;
      }
    }
  }
  // With an empty body the status is all there is to say, for example "HTTP 503". Otherwise the
  // raw body is shown, cut to the limit.
  said.detail = utf8.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : capped(QString::fromUtf8(utf8));
  return said;
}

QString replyExcerpt(const QByteArray& utf8) { return capped(QString::fromUtf8(utf8)); }

// Token, user id and email are all required, so a partly filled sign-in result is never returned.
AuthResponse readAuth(const Json& reply) {
  AuthResponse response;
  response.token = requiredText(reply, "token");
  const Json& user = memberOf(reply, "user");
  if (!user.is_object()) throwType(QStringLiteral("user"), "an object");
  response.user.id = requiredText(user, "id", QStringLiteral("user"));
  response.user.email = requiredText(user, "email", QStringLiteral("user"));
  return response;
}

// Confirms the shape of the reply and returns nothing; the values themselves are not examined.
void checkAccountDeleted(const Json& reply) {
  requiredBool(reply, "deleted");
  requiredText(reply, "email");
  requiredInteger(reply, "storage_objects_deleted");
}

std::vector<CrossDeviceOpenRequest> readOpenRequests(const Json& reply) {
  std::vector<CrossDeviceOpenRequest> requests;
  const Json& entries = memberOf(reply, "requests");
  if (entries.is_array()) {
    for (const Json& entry : entries) {
      // Entries that are not objects are passed over, but a type error inside an object entry
      // leaves the function, and the requests read before it are lost.
      if (entry.is_object()) requests.push_back(readOpenRequest(entry));
    }
  }
  return requests;
}

OpenRequestCreateResult readOpenRequestCreated(const Json& reply) {
  OpenRequestCreateResult result;
  // Any kind is accepted for the status, and a missing one gives an empty text; "id" below is
  // stricter and must be a text or null.
  result.status = anyAsText(memberOf(reply, "status"));
  optionalText(reply, "id");
  return result;
}

void checkCloudDataDeleted(const Json& reply) {
  requiredInteger(reply, "media_deleted");
  requiredInteger(reply, "tokens_deleted");
  requiredInteger(reply, "storage_deleted");
}

std::optional<QStringList> readIncludedFolders(const Json& reply) {
  const Json& included = memberOf(reply, "folder_paths");
  // Absent and empty are different answers: no array gives no value, whereas [] gives an empty
  // list. Callers must not merge the two.
  if (!included.is_array()) return std::nullopt;
  return textElements(included);
}

CloudFolderDataDeleted readFolderDataDeleted(const Json& reply) {
  CloudFolderDataDeleted deleted;
  // A count left out by the server reads as 0, so 0 can mean either nothing deleted or nothing
  // stated.
  deleted.rowsDeleted = optionalInteger(reply, "rows_deleted").value_or(0);
  deleted.thumbnailsDeleted = optionalInteger(reply, "thumbnails_deleted").value_or(0);
  return deleted;
}

QSet<QString> readMediaHashes(const Json& reply) {
  QSet<QString> hashes;
  // Hashes listed twice collapse into one entry, and the order of the reply is lost.
  for (const QString& hash : textElements(memberOf(reply, "file_hashes"))) hashes.insert(hash);
  return hashes;
}

// Strict throughout: one malformed entry refuses the whole batch, so a caller never gets a list
// from which some files are silently missing.
CloudSyncBatchResponse readBatchResults(const Json& reply) {
  CloudSyncBatchResponse result;
  const QString context = QStringLiteral("results[]");
  for (const Json& entry : requiredArray(reply, "results")) {
    if (!entry.is_object()) throwType(context, "an object");
    CloudSyncBatchResultEntry item;
    item.fileHash = requiredText(entry, "file_hash", context);
    item.status = requiredText(entry, "status", context);
    // The member must be written even for a file without an error, as null; leaving it out counts
    // as malformed.
    item.error = requiredTextOrNull(entry, "error", context);
    result.results.push_back(std::move(item));
  }
  // The totals are checked for kind only; they are not compared with the entries and not returned.
  requiredInteger(reply, "synced");
  requiredInteger(reply, "failed");
  return result;
}

CloudMediaDeleteResult readMediaDeleted(const Json& reply) {
  CloudMediaDeleteResult result;
  result.rowDeleted = requiredBool(reply, "row_deleted");
  result.thumbnailDeleted = requiredBool(reply, "thumbnail_deleted");
  return result;
}

std::map<QString, PulledCaption> readPulledCaptions(const Json& reply) {
  std::map<QString, PulledCaption> captions;
  // The loop refers to the reply's own object, or to the static empty one, so nothing it walks
  // over is a temporary.
  for (const auto& [hash, value] : optionalObject(reply, "captions").items()) {
    // Putting the hash into the context lets an error name the exact entry, as in
    // "captions.<hash>.caption".
    const QString context = QStringLiteral("captions.") + QString::fromStdString(hash);
    if (!value.is_object()) throwType(context, "an object");
    PulledCaption pulled;
    pulled.caption = requiredText(value, "caption", context);
    pulled.captionSource = optionalText(value, "caption_source", context);
    captions.emplace(QString::fromStdString(hash), std::move(pulled));
  }
  return captions;
}

std::map<QString, std::vector<PulledTranscriptSegment>> readPulledTranscripts(const Json& reply) {
  std::map<QString, std::vector<PulledTranscriptSegment>> transcripts;
  for (const auto& [hash, value] : optionalObject(reply, "transcripts").items()) {
    const QString context = QStringLiteral("transcripts.") + QString::fromStdString(hash);
    if (!value.is_object()) throwType(context, "an object");
    std::vector<PulledTranscriptSegment> segments;
    // A transcript with missing or null segments still gets its map entry, with an empty list; so
    // a hash found with no segments differs from a hash not found.
    for (const Json& entry : optionalArray(value, "segments")) {
      const QString segmentContext = context + QStringLiteral(".segments[]");
      if (!entry.is_object()) throwType(segmentContext, "an object");
      PulledTranscriptSegment segment;
      // Times may carry a fraction of a millisecond, which is cut off: 1200.7 is kept as 1200. The
      // end is not compared with the start.
      segment.startMs = requiredWholeNumber(entry, "start_ms", segmentContext);
      segment.endMs = requiredWholeNumber(entry, "end_ms", segmentContext);
      segment.text = requiredText(entry, "text", segmentContext);
      segment.language = optionalText(entry, "language", segmentContext);
      segments.push_back(std::move(segment));
    }
    transcripts.emplace(QString::fromStdString(hash), std::move(segments));
  }
  return transcripts;
}

M12SnapshotResult readSnapshotResult(const Json& reply) {
  M12SnapshotResult result;
  result.syncedAt = requiredText(reply, "synced_at");
  // Each count may be missing, but one of the wrong kind refuses the snapshot reply even though
  // "synced_at" was fine.
  for (const char* count : {"face_clusters", "trips", "entity_clusters", "relationships", "memberships"}) {
    optionalInteger(reply, count);
  }
  return result;
}

CloudPeopleResult readPeople(const Json& reply) {
  CloudPeopleResult result;
  // The list itself must be an array, null or missing, while single entries that are not objects
  // are skipped.
  for (const Json& entry : optionalArray(reply, "persons")) {
    if (entry.is_object()) result.persons.push_back(readPerson(entry));
  }
  for (const Json& entry : optionalArray(reply, "unlinked_clusters")) {
    if (entry.is_object()) result.unlinkedClusters.push_back(readUnlinkedCluster(entry));
  }
  return result;
}

CloudPersonPatchResult readPersonPatch(const Json& reply) {
  CloudPersonPatchResult result;
  result.personId = requiredText(reply, "person_id");
  result.name = optionalText(reply, "name");
  // Stays optional, unlike in readPerson, where a missing flag becomes false: here the caller can
  // see that the reply did not state it.
  result.hidden = optionalBool(reply, "hidden");
  optionalInteger(reply, "linked");
  optionalInteger(reply, "ambiguous");
  return result;
}

std::vector<AssistantSearch> readAssistantSearches(const Json& reply) {
  std::vector<AssistantSearch> searches;
  const Json& entries = memberOf(reply, "searches");
  if (entries.is_array()) {
    for (const Json& entry : entries) {
      // The rules for the members of a search lie in AssistantSearch::fromJson; this loop just
      // filters out entries that are not objects.
      if (entry.is_object()) searches.push_back(AssistantSearch::fromJson(entry));
    }
  }
  return searches;
}

std::vector<McpTokenSummary> readMcpTokens(const Json& reply) {
  std::vector<McpTokenSummary> tokens;
  const QString context = QStringLiteral("tokens[]");
  for (const Json& entry : optionalArray(reply, "tokens")) {
    // Throws where several other list readers skip, so a token is not quietly left out of the
    // list.
    if (!entry.is_object()) throwType(context, "an object");
    McpTokenSummary token;
    token.id = requiredText(entry, "id", context);
    token.label = optionalText(entry, "label", context);
    token.createdAt = optionalText(entry, "created_at", context);
    token.lastUsedAt = optionalText(entry, "last_used_at", context);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// The label is required here although readMcpTokens accepts an entry without one.
McpTokenCreated readMcpTokenCreated(const Json& reply) {
  McpTokenCreated created;
  created.id = requiredText(reply, "id");
  created.token = requiredText(reply, "token");
  created.label = requiredText(reply, "label");
  created.createdAt = optionalText(reply, "created_at");
  return created;
}

CaptionResponse readCaptions(const Json& reply) {
  CaptionResponse result;
  for (const Json& text : requiredArray(reply, "captions")) {
    // Skipping a bad element, as textElements does, would shift the later captions to other
    // positions; throwing keeps each caption at the index the server gave it.
    if (!text.is_string()) throwType(QStringLiteral("captions[]"), "a text");
    result.captions.append(toText(text));
  }
  requiredInteger(reply, "count");
  requiredText(reply, "model_id");
  return result;
}

CaptioningProgress readCaptioningProgress(const Json& reply) {
  CaptioningProgress progress;
  progress.phase = requiredText(reply, "phase");
  progress.captioned = requiredInteger(reply, "captioned");
  progress.total = requiredInteger(reply, "total");
  if (const auto when = optionalText(reply, "estimated_completion")) {
    // Reads ISO 8601 with or without milliseconds. A text that is no such date gives an invalid
    // value, which becomes a format error rather than a type error: the kind was right, the
    // content was not.
    const QDateTime parsed = QDateTime::fromString(*when, Qt::ISODateWithMs);
    if (!parsed.isValid())
      throw JsonFormatError("reply member \"estimated_completion\" is not a date-time");
    progress.estimatedCompletion = parsed;
  }
  progress.estimatedCompletionBasis = optionalText(reply, "estimated_completion_basis");
  return progress;
}

// Collects the vectors first and compares their lengths at the end, once "dim" has been read; a
// fault in any vector throws, so no partial result gets out.
EmbedResponse readEmbeddings(const Json& reply) {
  EmbedResponse result;
  for (const Json& vector : requiredArray(reply, "embeddings")) {
    if (!vector.is_array()) throwType(QStringLiteral("embeddings[]"), "an array of numbers");
    std::vector<float> values;
    values.reserve(vector.size());
    for (const Json& number : vector) {
      if (!number.is_number()) throwType(QStringLiteral("embeddings[][]"), "a number");
      // Beyond the float range a value would become infinite (converting it is even undefined)
      // and make every score it enters infinite or NaN; the whole reply is refused instead.
      const double value = number.get<double>();
      // For example 1e39 is a valid double but exceeds the float maximum of about 3.4e38. The test
      // has to run on the double, before the cast.
      if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        throw JsonFormatError(
            QStringLiteral("embedding %1 holds a value outside the float range").arg(result.embeddings.size()).toStdString());
      }
      // Rounds to float precision, so stored values can differ slightly from the digits in the
      // reply.
      values.push_back(static_cast<float>(value));
    }
    result.embeddings.push_back(std::move(values));
  }
  requiredInteger(reply, "count");
  result.modelId = requiredText(reply, "model_id");
  // With no embeddings at all the comparison below has nothing to check, and any stated dimension
  // passes.
  const qint64 dimension = requiredInteger(reply, "dim");
  // A vector of another length than the stated dimension would be stored and later compared
  // with vectors it cannot be compared with; the whole reply is refused instead.
  for (size_t i = 0; i < result.embeddings.size(); ++i) {
    // With a stated dimension of 4, a vector of 3 values throws. An empty vector passes only if
    // the dimension is 0.
    if (static_cast<qint64>(result.embeddings[i].size()) != dimension) {
      throw JsonFormatError(QStringLiteral("embedding %1 has %2 values; the reply states dimension %3")
                                .arg(i)
                                .arg(result.embeddings[i].size())
                                .arg(dimension).toStdString());
    }
  }
  return result;
}

// Any text will do for the three members: what the status says is not judged, just that the reply
// has the expected shape.
void checkHealth(const Json& reply) {
  requiredText(reply, "status");
  requiredText(reply, "environment");
  requiredText(reply, "modal_app");
}

}  // namespace zentu::api_reply
