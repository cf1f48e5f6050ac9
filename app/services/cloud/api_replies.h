// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Readers of the cloud API's replies: each turns the body of one reply into what ApiService
// hands back. They touch no network and keep no state, so the same code that reads a live reply
// can be fed any bytes at all by the tests.
//
// A body that is not JSON, or that nests deeper than model_json::kMaxNesting, fails with
// JsonFormatError; a member of the wrong kind with JsonTypeError naming the member; a 2xx body
// that is JSON but not an object with ApiServerException.

#include "app/models/api_models.h"
#include "app/models/assistant_search.h"
#include "app/models/json_reading.h"
#include "app/models/transcript_segment.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace zentu::api_reply {

using Json = model_json::Json;

// Bodies at least this long are parsed on a worker thread, so the window stays responsive while
// a reply of megabytes is read.
inline constexpr qsizetype kWorkerParseBytes = 256 * 1024;

// The parse of a 2xx body (as UTF-8) to its JSON object; an empty body is {}. `wireBytes` is the
// size the body arrived with, for the message.
Json decodeObject(int status, const QByteArray& utf8, qsizetype wireBytes);

// What a failure reply says, read from one parse of its body (UTF-8).
struct ErrorBody {
  // "detail" as a text, or the "error" text of a "detail" object; else the body itself; else
  // "HTTP <status>". Cut to a length that a log line and a screen can hold.
  QString detail;
  // The body is an object whose "detail" object's "error" is "cloud_not_enabled".
  bool cloudNotEnabled = false;
};

// Error bodies longer than kWorkerParseBytes are not parsed (their text stands as the detail):
// the explanations of the service are a few words, and this runs on the caller's thread.
ErrorBody readErrorBody(int status, const QByteArray& utf8);

// The reply's own text, cut to what a log line can hold, for a failure message that quotes it.
// Only for replies that carry nothing secret.
QString replyExcerpt(const QByteArray& utf8);

// ---- One reader per reply

AuthResponse readAuth(const Json& reply);
MarketingConsentState readMarketingConsent(const Json& reply);
void checkAccountDeleted(const Json& reply);
DeviceRegistryResult readDeviceRegistry(const Json& reply);
std::vector<CrossDeviceOpenRequest> readOpenRequests(const Json& reply);
OpenRequestCreateResult readOpenRequestCreated(const Json& reply);
CloudStatus readCloudStatus(const Json& reply);
void checkCloudDataDeleted(const Json& reply);
// Absent when the reply names no folders.
std::optional<QStringList> readIncludedFolders(const Json& reply);
CloudFolderDataDeleted readFolderDataDeleted(const Json& reply);
QSet<QString> readMediaHashes(const Json& reply);
CloudSyncBatchResponse readBatchResults(const Json& reply);
CloudMediaDeleteResult readMediaDeleted(const Json& reply);
std::map<QString, PulledCaption> readPulledCaptions(const Json& reply);
std::map<QString, std::vector<PulledTranscriptSegment>> readPulledTranscripts(const Json& reply);
M12SnapshotResult readSnapshotResult(const Json& reply);
CloudPeopleResult readPeople(const Json& reply);
CloudPersonPatchResult readPersonPatch(const Json& reply);
std::vector<AssistantSearch> readAssistantSearches(const Json& reply);
std::vector<McpTokenSummary> readMcpTokens(const Json& reply);
McpTokenCreated readMcpTokenCreated(const Json& reply);
CaptionResponse readCaptions(const Json& reply);
CaptioningProgress readCaptioningProgress(const Json& reply);
// Every value must be a finite number within the range of a float, and every vector as long as
// the reply's "dim": a vector that breaks either would poison every score it is compared in.
EmbedResponse readEmbeddings(const Json& reply);
void checkHealth(const Json& reply);

}  // namespace zentu::api_reply
