// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one HTTP client of the cloud API. Every cloud call of the application goes through
// _send, which builds the request, attaches the bearer token, bounds the request in time,
// classifies failures into the ApiException kinds and keeps the application-wide online flag.
// The endpoint operations are thin wrappers that build a path and a body and read the reply
// with its reader in api_replies.h.
//
// Conventions every caller can rely on:
// - The client never retries; retrying is the caller's business (only the transient kinds).
// - Redirects are never followed, so the bearer token never travels to another address; a 3xx
//   is an ApiServerException.
// - Identifiers placed in a path or a query are percent-encoded.
// - Argument checks (ApiArgumentError) run before the session is asked for and before anything
//   is sent.
// - A reply that is not JSON, or nests deeper than model_json::kMaxNesting, fails with
//   JsonFormatError and a reply member of the wrong kind with JsonTypeError
//   (app/models/json_reading.h); neither is an ApiException kind.
// - Nothing sent or received is logged; passwords, tokens, reset codes and MCP token texts
//   appear only in request bodies and in the replies handed back. A failure text made from a
//   reply that echoes the request has each secret the request carried replaced by "***".
// - Every reply body is capped at a size that fits its endpoint; past it the reply is aborted
//   (ApiNetworkException "reply too large ..."), and so is a header section past 64 KiB. Each
//   piece read is taken or refused at once (api_transport.h), so however fast a server sends,
//   the client holds about the cap.
// - Requests go through the proxy the desktop or the environment (https_proxy, no_proxy) names.
// - A GET may go on a connection an earlier request left open; every other request goes on a
//   connection of its own and is never sent again, which the requests that must not happen twice
//   (sign-in, creating tokens, uploads: see deliveryFor in the source) rely on; a connection lost
//   before the whole reply is an ApiNetworkException.
// - The base URL must be https, except to this computer (127.0.0.0/8, ::1, localhost):
//   ApiConfigurationError at construction or setBaseUrl otherwise. An empty one is no address:
//   every call then fails with ApiConfigurationError and nothing is sent.

#include "app/models/api_models.h"
#include "app/models/assistant_organization.h"
#include "app/models/assistant_search.h"
#include "app/models/json_reading.h"
#include "app/models/transcript_segment.h"
#include "app/utils/api_exception.h"
#include "app/utils/owner_lifetime.h"
#include "app/utils/timer_source.h"
#include "shared/query/query_plan.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zentu {

class HttpExchange;
class HttpSession;

// The cloud API base URL this build talks to (scheme and host, no trailing slash): the build
// setting ZENTU_CLOUD_BASE_URL, else the local stand-in service, or none (empty) in a build made
// with ZENTU_CLOUD_STANDIN_BY_DEFAULT off.
QString defaultCloudBaseUrl();

// Why the client refuses this base URL (a text for the user), or none when it is acceptable.
std::optional<QString> cloudBaseUrlProblem(const QString& baseUrl);

// The client's time limits and the offline probe's period.
struct ApiTiming {
  qint64 requestTimeoutMs = 120'000;  // the whole request, connection to last byte
  qint64 probePeriodMs = 30'000;      // health probe while offline
  qint64 decomposeTimeoutMs = 2'000;  // the whole query decomposition call
};

class ApiService : public QObject {
  Q_OBJECT

 public:
  // The current bearer token, or nothing when signed out.
  using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

  using Timing = ApiTiming;

  // A 2xx reply as it arrived.
  struct Response {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray contentType;
  };

  enum class Method { get, post, put, patch, del };

  // baseUrl: scheme and host (trailing slashes are dropped), empty for none. timers: null means
  // real Qt timers. Throws ApiConfigurationError for a base URL that is not https to another computer.
  ApiService(QString baseUrl, TokenProvider tokenProvider, TimerSource* timers = nullptr, Timing timing = {},
             QObject* parent = nullptr);
  ~ApiService() override;
  ApiService(const ApiService&) = delete;
  ApiService& operator=(const ApiService&) = delete;

  const QString& baseUrl() const { return _baseUrl; }
  // The address of the requests sent from now on (the user's choice at sign-in); checked as at
  // construction, and unchanged when refused.
  void setBaseUrl(QString baseUrl);

  // True at creation; false after a request failed on the network, true again on any response.
  bool isOnline() const { return _online; }

  // ---- Account and sign-in (no token for the first four)

  QCoro::Task<AuthResponse> login(QString email, QString password);
  QCoro::Task<AuthResponse> registerAccount(QString email, QString firstName, QString lastName, bool marketingConsent,
                                            QString password, std::optional<QString> referralSource = std::nullopt,
                                            std::optional<QString> referralSourceDetail = std::nullopt);
  QCoro::Task<void> requestPasswordReset(QString email);
  QCoro::Task<void> confirmPasswordReset(QString code, QString email, QString newPassword);
  QCoro::Task<MarketingConsentState> getMarketingConsent();
  QCoro::Task<MarketingConsentState> updateMarketingConsent(bool consent);
  QCoro::Task<DeleteAccountResponse> deleteAccount();

  // ---- Devices and cross-device open requests

  QCoro::Task<DeviceRegistryResult> registerDevice(QString deviceId, std::optional<QString> displayName,
                                                   QString platform);
  QCoro::Task<DeviceRegistryResult> listDevices();
  QCoro::Task<DeviceRegistryResult> deregisterDevice(QString deviceId);
  QCoro::Task<std::vector<CrossDeviceOpenRequest>> fetchOpenRequests(QString deviceId);
  QCoro::Task<OpenRequestCreateResult> createOpenRequest(QStringList logicalPhotoIds, QString targetDeviceId,
                                                         QStringList fileHashes = {});
  QCoro::Task<void> ackOpenRequest(QString requestId);

  // ---- Cloud mode and included folders

  QCoro::Task<CloudStatus> getCloudStatus();
  QCoro::Task<CloudStatus> enableCloud();
  QCoro::Task<CloudStatus> disableCloud(bool deleteImmediately);
  QCoro::Task<PurgeCloudDataResponse> deleteCloudData();
  // The folders the cloud now includes; the ones sent when its reply names none.
  QCoro::Task<QStringList> setCloudIncludedFolders(QStringList folderPaths, QString deviceId,
                                                   QStringList knownFolderPaths);
  QCoro::Task<CloudFolderDataDeleted> deleteCloudFolderData(QString folderPath);

  // ---- Cloud media rows

  QCoro::Task<QSet<QString>> fetchCloudMediaHashes();
  // rows: the JSON objects of 1 to 50 cloud media rows, in order.
  QCoro::Task<CloudSyncBatchResponse> uploadCloudMediaBatch(std::vector<model_json::Json> rows);
  QCoro::Task<CloudMediaDeleteResult> deleteCloudMedia(QString fileHash);
  QCoro::Task<void> patchCloudCaption(QString fileHash, QString caption);
  // Sends start, end, text and, when the segment has one, the language of each segment.
  QCoro::Task<void> putCloudTranscript(QString fileHash, std::vector<TranscriptSegmentRecord> segments);
  QCoro::Task<void> patchCloudIdentifier(QString fileHash, QString cloudIdentifier);
  QCoro::Task<void> patchCloudLocation(QString fileHash, std::optional<QString> country, std::optional<QString> name);

  // ---- Pulls, snapshot and people

  QCoro::Task<std::map<QString, PulledCaption>> pullCaptions(QStringList fileHashes);
  QCoro::Task<std::map<QString, std::vector<PulledTranscriptSegment>>> pullTranscripts(QStringList fileHashes);
  // snapshot: the library snapshot object, sent as it is.
  QCoro::Task<M12SnapshotResult> postM12Snapshot(model_json::Json snapshot);
  QCoro::Task<CloudPeopleResult> getCloudPeople();
  QCoro::Task<CloudPersonPatchResult> patchCloudPerson(QString personId, QString deviceId, CloudPersonPatch patch);

  // ---- Assistants and MCP tokens

  QCoro::Task<AssistantOrganization> fetchCloudOrganization();
  QCoro::Task<std::vector<AssistantSearch>> fetchAssistantSearches();
  QCoro::Task<std::vector<McpTokenSummary>> listMcpTokens();
  QCoro::Task<McpTokenCreated> createMcpToken(std::optional<QString> label = std::nullopt);
  // True when revoked; false when the service no longer knows the token (404).
  QCoro::Task<bool> revokeMcpToken(QString tokenId);

  // ---- Inference and health

  // jpegBatch: 1 to 16 JPEGs; fileHashes: one per image; refreshHashes: those whose caption is
  // to be made anew.
  QCoro::Task<CaptionResponse> caption(std::vector<QByteArray> jpegBatch, QStringList fileHashes,
                                       QStringList refreshHashes = {});
  QCoro::Task<CaptioningProgress> getCaptioningProgress();
  // jpegBatch: 1 to 64 JPEGs; cloudIdentifiers, when given: one entry (or none) per image.
  // Every vector of the reply has the reply's stated dimension, else the read fails.
  QCoro::Task<EmbedResponse> embed(std::vector<QByteArray> jpegBatch,
                                   std::optional<std::vector<std::optional<QString>>> cloudIdentifiers = std::nullopt);
  // context: the JSON form of the library context. The whole call is bounded by 2 s; past it,
  // ApiNetworkException "intelligence decompose timed out after 2s" (the online flag is not
  // touched by the bound itself).
  QCoro::Task<query::QueryPlan> decompose(QString query, model_json::Json context);
  QCoro::Task<HealthResponse> health();

  // ---- Transport (used by the operations above; public for the services' own tests)

  // The reply body is capped and the request marked as sent-once by its endpoint (deliveryFor);
  // an unknown endpoint gets 1 MiB, and a POST or PATCH to it is sent once.
  QCoro::Task<Response> _send(Method method, QString path, bool auth,
                              std::optional<model_json::Json> body = std::nullopt);
  // The reply body as a JSON object (an empty body as {}).
  static model_json::Json _decodeJson(const Response& response);
  // The same, parsed on a worker thread when the body is large (api_reply::kWorkerParseBytes).
  static QCoro::Task<model_json::Json> _decodeJsonAsync(Response response);
  // One tick of the offline probe: a health call whose failures are ignored.
  QCoro::Task<void> _probeOnline();

 Q_SIGNALS:
  // The new value of the online flag, each time it changes.
  void onlineChanged(bool online);
  // The session is missing or the service rejected it (401).
  void authExpired();

 private:
  void _setOnline(bool online);
  void _scheduleProbe();
  void _signalAuthExpired();
  [[noreturn]] void _throwForStatus(int status, const QByteArray& body, const QByteArray& contentType,
                                    const QByteArray& retryAfter, const QStringList& secrets);

  QString _baseUrl;
  TokenProvider _tokenProvider;
  std::unique_ptr<TimerSource> _ownTimers;
  TimerSource* _timers;
  Timing _timing;
  bool _online = true;
  bool _shuttingDown = false;
  std::unique_ptr<Timer> _probeTimer;
  // The connections the requests share (see api_transport.h for which may).
  std::shared_ptr<HttpSession> _http;
  // The exchanges of the requests running now, ended when the client goes.
  std::vector<std::weak_ptr<HttpExchange>> _inFlight;
  OwnerLifetime _lifetime;
};

}  // namespace zentu
