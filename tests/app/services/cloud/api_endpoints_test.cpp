// SPDX-License-Identifier: GPL-3.0-or-later
// The cloud client's endpoints: what each one sends (method, path, token, body) and how each
// one reads its reply, including the replies it must refuse.

#include "api_test_support.h"

#include <QTimeZone>

namespace zentu::testing {
namespace {

// Used as a path segment by the media endpoints. Hexadecimal digits need no percent-encoding, so
// the expected targets can simply be joined from it.
const QString kHash = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// ---- Requests

struct RequestCase {
  const char* name;
  // The endpoints return many different types. Each call ends as a task without a result, so that
  // they all fit in one table.
  std::function<QCoro::Task<void>(ApiService&)> call;
  QByteArray method;
  // The path and query in the encoded form in which they go over the wire.
  QByteArray target;
  bool withToken;
  Json body;  // null: no body at all
};

// Shows the case name in failure messages, since the struct holds a function and has no useful
// printed form.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// The expected bodies are compared as text, so their members must stand in the order in which the
// client writes them. In the brace lists, a list made up of pairs that start with a string becomes
// an object and any other list becomes an array: {{{"id", 1}}} is [{"id":1}], and {"p1"} is
// ["p1"].
std::vector<RequestCase> requestCases() {
  // The two images differ in their last byte alone, so a body that sends them in the wrong order
  // does not match.
  const QByteArray jpegA = QByteArray::fromHex("ffd8ffe041");
  const QByteArray jpegB = QByteArray::fromHex("ffd8ffe042");
  const std::string b64A = jpegA.toBase64().toStdString();
  const std::string b64B = jpegB.toBase64().toStdString();
  const std::string hash = kHash.toStdString();
  // Stands for a request without a body. It is not the same as Json::object(), which expects the
  // two characters {} to be sent, as creating an access token without a label does.
  const Json null;
  using S = ApiService;
  return {
      {"Login", [](S& a) { return discard(a.login("ana@example.org", "pw")); }, "POST", "/api/v1/auth/login", false,
       Json{{"email", "ana@example.org"}, {"password", "pw"}}},
      {"RegisterWithReferral",
       [](S& a) {
         // The argument order differs from the body: the consent flag comes before the password in
         // the call, while the password is the second member sent.
         return discard(
             a.registerAccount("a@x.org", "Ana", "Bo", true, "pw", QStringLiteral("friend"), QStringLiteral("Eve")));
       },
       "POST", "/api/v1/auth/register", false,
       Json{{"email", "a@x.org"},
            {"password", "pw"},
            {"first_name", "Ana"},
            {"last_name", "Bo"},
            {"marketing_consent", true},
            {"referral_source", "friend"},
            {"referral_source_detail", "Eve"}}},
      {"RegisterWithEmptyReferralDetail",
       [](S& a) {
         // referral_source_detail is absent here and not null, while referral_source is still
         // sent. The device name in RegisterDeviceWithoutName is treated the other way and goes
         // out as null.
         return discard(a.registerAccount("a@x.org", "Ana", "Bo", false, "pw", QStringLiteral("ad"), QString()));
       },
       "POST", "/api/v1/auth/register", false,
       Json{{"email", "a@x.org"},
            {"password", "pw"},
            {"first_name", "Ana"},
            {"last_name", "Bo"},
            {"marketing_consent", false},
            {"referral_source", "ad"}}},
      {"RegisterWithoutReferral", [](S& a) { return discard(a.registerAccount("a@x.org", "Ana", "Bo", false, "pw")); },
       "POST", "/api/v1/auth/register", false,
       Json{{"email", "a@x.org"},
            {"password", "pw"},
            {"first_name", "Ana"},
            {"last_name", "Bo"},
            {"marketing_consent", false}}},
      {"RequestPasswordReset", [](S& a) { return a.requestPasswordReset("a@x.org"); }, "POST",
       "/api/v1/auth/password-reset", false, Json{{"email", "a@x.org"}}},
      {"ConfirmPasswordReset", [](S& a) { return a.confirmPasswordReset("123456", "a@x.org", "new"); }, "POST",
       "/api/v1/auth/password-reset/confirm", false,
       Json{{"email", "a@x.org"}, {"code", "123456"}, {"new_password", "new"}}},
      {"GetMarketingConsent", [](S& a) { return discard(a.getMarketingConsent()); }, "GET",
       "/api/v1/account/preferences", true, null},
      {"UpdateMarketingConsent", [](S& a) { return discard(a.updateMarketingConsent(true)); }, "PATCH",
       "/api/v1/account/preferences", true, Json{{"marketing_consent", true}}},
      {"DeleteAccountCarriesItsConfirmation", [](S& a) { return discard(a.deleteAccount()); }, "DELETE",
       "/api/v1/account", true, Json{{"confirmation", "DELETE"}}},
      {"RegisterDeviceWithoutName", [](S& a) { return discard(a.registerDevice("dev-1", std::nullopt, "linux")); },
       "POST", "/api/v1/devices", true, Json{{"device_id", "dev-1"}, {"platform", "linux"}, {"display_name", nullptr}}},
      {"ListDevices", [](S& a) { return discard(a.listDevices()); }, "GET", "/api/v1/devices", true, null},
      {"DeregisterDeviceEncodesTheId", [](S& a) { return discard(a.deregisterDevice("dev 1/x")); }, "DELETE",
       "/api/v1/devices/dev%201%2Fx", true, null},
      {"FetchOpenRequestsEncodesTheDevice", [](S& a) { return discard(a.fetchOpenRequests("a/b&c=d")); }, "GET",
       "/api/v1/devices/open-requests?device_id=a%2Fb%26c%3Dd", true, null},
      {"CreateOpenRequestWithoutHashes", [](S& a) { return discard(a.createOpenRequest({"p1"}, "dev-2")); }, "POST",
       "/api/v1/devices/open-requests", true, Json{{"target_device_id", "dev-2"}, {"logical_photo_ids", {"p1"}}}},
      {"CreateOpenRequestWithHashes",
       [](S& a) {
         // The file hashes are an optional third argument, and the member appears only when they
         // are given. One photo with two hashes is accepted, so the lists need not have equal
         // length.
         return discard(a.createOpenRequest({"p1"}, "dev-2", {"h1", "h2"}));
       },
       "POST", "/api/v1/devices/open-requests", true,
       Json{{"target_device_id", "dev-2"}, {"logical_photo_ids", {"p1"}}, {"file_hashes", {"h1", "h2"}}}},
      {"AckOpenRequestEncodesTheId", [](S& a) { return a.ackOpenRequest("r/../../account?x#y"); }, "DELETE",
       "/api/v1/devices/open-requests/r%2F..%2F..%2Faccount%3Fx%23y", true, null},
      {"GetCloudStatus", [](S& a) { return discard(a.getCloudStatus()); }, "GET", "/api/v1/cloud/status", true, null},
      {"EnableCloudHasNoBody", [](S& a) { return discard(a.enableCloud()); }, "POST", "/api/v1/cloud/enable", true,
       null},
      {"DisableCloud", [](S& a) { return discard(a.disableCloud(true)); }, "POST", "/api/v1/cloud/disable", true,
       Json{{"delete_immediately", true}}},
      {"DeleteCloudData", [](S& a) { return discard(a.deleteCloudData()); }, "DELETE", "/api/v1/cloud/data", true,
       null},
      {"SetIncludedFolders",
       [](S& a) {
         // The first list holds the folders to include and the last one the folders the device
         // knows of. /p/b is known but not included, which shows that the two are not mixed up in
         // the body.
         return discard(a.setCloudIncludedFolders({"/p/a"}, "dev", {"/p/a", "/p/b"}));
       },
       "PUT", "/api/v1/cloud/included-folders", true,
       Json{{"folder_paths", {"/p/a"}}, {"device_id", "dev"}, {"known_folder_paths", {"/p/a", "/p/b"}}}},
      {"DeleteFolderDataFormEncodesThePath",
       [](S& a) { return discard(a.deleteCloudFolderData(QStringLiteral("/home/ana/My Photos & Co/Köln+1"))); },
       "DELETE", "/api/v1/cloud/included-folders/data?folder_path=%2Fhome%2Fana%2FMy+Photos+%26+Co%2FK%C3%B6ln%2B1",
       true, null},
      {"FetchMediaHashes", [](S& a) { return discard(a.fetchCloudMediaHashes()); }, "GET", "/api/v1/cloud/media/hashes",
       true, null},
      {"UploadBatchKeepsRowsAsGiven",
       [](S& a) {
         // The rows must pass through untouched: the null latitude stays null, and the second row
         // is not filled up with the members it lacks.
         return discard(
             a.uploadCloudMediaBatch({Json{{"file_hash", "a"}, {"latitude", nullptr}}, Json{{"file_hash", "b"}}}));
       },
       "POST", "/api/v1/cloud/media/batch", true,
       Json{{"rows", {{{"file_hash", "a"}, {"latitude", nullptr}}, {{"file_hash", "b"}}}}}},
      {"DeleteMedia", [](S& a) { return discard(a.deleteCloudMedia(kHash)); }, "DELETE",
       QByteArray("/api/v1/cloud/media/") + kHash.toLatin1(), true, null},
      {"PatchCaption", [](S& a) { return a.patchCloudCaption(kHash, "A dog"); }, "PATCH",
       "/api/v1/cloud/media/" + kHash.toLatin1() + "/caption", true, Json{{"caption", "A dog"}}},
      {"PutTranscriptSendsLanguageOnlyWhenKnown",
       [](S& a) {
         // Only the first segment has a language. The second one must go out without that member,
         // and not with null in its place.
         TranscriptSegmentRecord first;
         first.startMs = 0;
         first.endMs = 1500;
         first.text = QStringLiteral("hello");
         first.language = QStringLiteral("en");
         TranscriptSegmentRecord second;
         second.startMs = 1500;
         second.endMs = 2750;
         second.text = QStringLiteral("there");
         return a.putCloudTranscript(kHash, {first, second});
       },
       "PUT", "/api/v1/cloud/media/" + kHash.toLatin1() + "/transcript", true,
       Json{{"segments",
             {{{"start_ms", 0}, {"end_ms", 1500}, {"text", "hello"}, {"language", "en"}},
              {{"start_ms", 1500}, {"end_ms", 2750}, {"text", "there"}}}}}},
      {"PatchCloudIdentifier", [](S& a) { return a.patchCloudIdentifier(kHash, "ph://1"); }, "PATCH",
       "/api/v1/cloud/media/" + kHash.toLatin1() + "/cloud-identifier", true, Json{{"cloud_identifier", "ph://1"}}},
      {"PatchLocationWithoutCountry",
       [](S& a) { return a.patchCloudLocation(kHash, std::nullopt, QStringLiteral("Paris")); }, "PATCH",
       "/api/v1/cloud/media/" + kHash.toLatin1() + "/location", true,
       Json{{"location_name", "Paris"}, {"location_country", nullptr}}},
      {"PullCaptions",
       [](S& a) {
         return discard(a.pullCaptions({"h1", "h2"}));
       },
       "POST", "/api/v1/cloud/captions/pull", true, Json{{"file_hashes", {"h1", "h2"}}}},
      {"PullTranscripts", [](S& a) { return discard(a.pullTranscripts({"h1"})); }, "POST",
       "/api/v1/cloud/transcripts/pull", true, Json{{"file_hashes", {"h1"}}}},
      {"PostSnapshotSendsItAsItIs",
       [](S& a) {
         // The empty face_clusters list must be sent as an empty list. Dropping it would change
         // the document that the caller built.
         return discard(a.postM12Snapshot(Json{{"face_clusters", Json::array()}, {"trips", {{{"id", 1}}}}}));
       },
       "POST", "/api/v1/cloud/m12/snapshot", true, Json{{"face_clusters", Json::array()}, {"trips", {{{"id", 1}}}}}},
      {"GetPeople", [](S& a) { return discard(a.getCloudPeople()); }, "GET", "/api/v1/cloud/people", true, null},
      {"PatchPersonClearingTheNameSendsNull",
       [](S& a) {
         // Sets a name and clearName together to show which one wins: the body carries null, not
         // "Ana". The fields left unset do not appear at all.
         CloudPersonPatch patch;
         patch.name = QStringLiteral("Ana");
         patch.clearName = true;
         return discard(a.patchCloudPerson("p-1", "dev", patch));
       },
       "PATCH", "/api/v1/cloud/people/p-1", true, Json{{"name", nullptr}, {"updated_by_device", "dev"}}},
      {"PatchPersonWithEverything",
       [](S& a) {
         // hidden is set to false on purpose. It has to be sent, because what decides is whether a
         // field was set and not whether its value is true.
         CloudPersonPatch patch;
         patch.name = QStringLiteral("Ana");
         patch.hidden = false;
         patch.anchorFileHash = QStringLiteral("h1");
         patch.mergedIntoPersonId = QStringLiteral("p-2");
         return discard(a.patchCloudPerson("p 1", "dev", patch));
       },
       "PATCH", "/api/v1/cloud/people/p%201", true,
       Json{{"name", "Ana"},
            {"hidden", false},
            {"anchor_file_hash", "h1"},
            {"merged_into_person_id", "p-2"},
            {"updated_by_device", "dev"}}},
      {"FetchOrganization", [](S& a) { return discard(a.fetchCloudOrganization()); }, "GET",
       "/api/v1/cloud/organization", true, null},
      {"FetchAssistantSearches", [](S& a) { return discard(a.fetchAssistantSearches()); }, "GET",
       "/api/v1/cloud/assistant-searches?limit=20", true, null},
      {"ListMcpTokens", [](S& a) { return discard(a.listMcpTokens()); }, "GET", "/api/v1/cloud/mcp-tokens", true, null},
      {"CreateMcpTokenWithoutLabelSendsAnEmptyObject", [](S& a) { return discard(a.createMcpToken()); }, "POST",
       "/api/v1/cloud/mcp-tokens", true, Json::object()},
      {"CreateMcpTokenWithLabel", [](S& a) { return discard(a.createMcpToken(QStringLiteral("laptop"))); }, "POST",
       "/api/v1/cloud/mcp-tokens", true, Json{{"label", "laptop"}}},
      {"RevokeMcpToken", [](S& a) { return discard(a.revokeMcpToken("tok-1")); }, "DELETE",
       "/api/v1/cloud/mcp-tokens/tok-1", true, null},
      {"CaptionWithoutRefresh",
       [jpegA, jpegB](S& a) {
         // Images travel as Base64 text. Hashes and images are parallel lists, so the order of
         // both is part of the expectation.
         return discard(a.caption({jpegA, jpegB}, {"h1", "h2"}));
       },
       "POST", "/api/v1/caption", true, Json{{"images", {b64A, b64B}}, {"file_hashes", {"h1", "h2"}}}},
      {"CaptionWithRefresh", [jpegA](S& a) { return discard(a.caption({jpegA}, {"h1"}, {"h1"})); }, "POST",
       "/api/v1/caption", true, Json{{"images", {b64A}}, {"file_hashes", {"h1"}}, {"refresh_hashes", {"h1"}}}},
      {"CaptionOfSixteenIsAllowed",
       [jpegA](S& a) {
         // All sixteen images must travel together: the test insists on exactly one request, so a
         // client that split the list would fail.
         return discard(a.caption(std::vector<QByteArray>(16, jpegA), QStringList(16, QStringLiteral("h"))));
       },
       "POST", "/api/v1/caption", true,
       Json{{"images", std::vector<std::string>(16, b64A)}, {"file_hashes", std::vector<std::string>(16, "h")}}},
      {"CaptioningProgress", [](S& a) { return discard(a.getCaptioningProgress()); }, "GET",
       "/api/v1/captioning/progress", true, null},
      {"EmbedWithoutIdentifiers", [jpegA](S& a) { return discard(a.embed({jpegA})); }, "POST", "/api/v1/embed", true,
       Json{{"images", {b64A}}}},
      {"EmbedWithOnlyAbsentIdentifiersSendsNone",
       [jpegA, jpegB](S& a) {
         // Two absent identifiers say nothing, so the whole cloud_identifiers member is left out
         // instead of being sent as [null, null].
         return discard(a.embed({jpegA, jpegB}, std::vector<std::optional<QString>>(2)));
       },
       "POST", "/api/v1/embed", true, Json{{"images", {b64A, b64B}}}},
      {"EmbedWithOneIdentifierSendsTheWholeList",
       [jpegA, jpegB](S& a) {
         return discard(
             a.embed({jpegA, jpegB}, std::vector<std::optional<QString>>{std::nullopt, QStringLiteral("ph://2")}));
       },
       "POST", "/api/v1/embed", true, Json{{"images", {b64A, b64B}}, {"cloud_identifiers", {nullptr, "ph://2"}}}},
      {"DecomposeSendsTheQueryUntrimmed",
       [](S& a) {
         // The two spaces on either side of the word must survive into the body.
         return discard(a.decompose(QStringLiteral("  cats  "), Json{{"camera_makes", {"Canon"}}}));
       },
       "POST", "/api/v1/intelligence/decompose", true,
       Json{{"query", "  cats  "}, {"context", {{"camera_makes", {"Canon"}}}}}},
      {"Health", [](S& a) { return discard(a.health()); }, "GET", "/api/v1/health", false, null},
  };
}

// The service is built from the server's address, the token provider and a pointer to the timers.
// Members are constructed in the order of declaration and destroyed in reverse, so api has to stay
// last.
class ApiRequestTest : public ::testing::TestWithParam<RequestCase> {
 protected:
  ScriptedServer server;
  // Virtual time stands still in these tests, so a slow machine cannot make one of the client's
  // timers expire.
  ManualTimerSource timers;
  FixedToken token;
  ApiService api{server.baseUrl(), token.provider(), &timers};
};

TEST_P(ApiRequestTest, EndpointSendsItsRequest) {
  const RequestCase& c = GetParam();
  try {
    // Errors are swallowed here, but a call that throws before it sends anything still fails,
    // because the request count below is then zero.
    awaitTask(c.call(api));
  } catch (const std::exception&) {
    // The reply ({}) does not satisfy every reader; only the request matters here.
  }
  // Has to be an ASSERT: front() on an empty list would be undefined. Exactly one also rules out a
  // repeated request.
  ASSERT_EQ(server.requests.size(), 1u);
  const RecordedRequest& request = server.requests.front();
  EXPECT_EQ(request.method, c.method);
  EXPECT_EQ(request.target, c.target);
  // Works in both directions: the sign-in endpoints and the health check must not carry the token,
  // and the others must.
  EXPECT_EQ(request.headers.contains("authorization"), c.withToken);
  // Without a body there must be no content type either. Otherwise a request that merely sends
  // zero bytes of JSON would pass.
  if (c.body.is_null()) {
    EXPECT_TRUE(request.body.isEmpty()) << request.body.toStdString();
    EXPECT_FALSE(request.headers.contains("content-type"));
  } else {
    // Compared as text: the members and their order are part of the request.
    EXPECT_EQ(request.body.toStdString(), c.body.dump());
  }
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Endpoints, ApiRequestTest, ::testing::ValuesIn(requestCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Replies

QString joined(const QStringList& list) { return list.join(u','); }
// Writes an absent value as "-", so that the expected texts can tell it from a text that is
// present but empty.
QString text(const std::optional<QString>& value) { return value ? *value : QStringLiteral("-"); }

// One reply and what the client makes of it. The result is turned into text, so that endpoints
// with quite different result types can share one table and one comparison.
struct ReplyCase {
  const char* name;
  ScriptedReply reply;
  std::function<QCoro::Task<QString>(ApiService&)> read;  // the result as text
  // A reply that must be refused names the expected error here, in the same field as a successful
  // result.
  QString expected;                                       // that text, or the failure's kind
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// This reader is tolerant of missing parts: {} gives status "ok", cap 0 and no devices, and a
// devices member that is not a list counts as empty. An entry that is no object is skipped, so [1,
// {a}, {linux}] yields two devices, with blanks for what they lack. A value of the wrong kind is
// still refused, such as the cap "5" or the display name 7.
QCoro::Task<QString> readRegistry(ApiService& api) {
  const DeviceRegistryResult result = co_await api.listDevices();
  QStringList devices;
  for (const DeviceInfo& d : result.devices) devices << d.deviceId + u'/' + d.platform + u'/' + text(d.displayName);
  co_return QStringLiteral("%1 cap=%2 exceeded=%3 [%4]")
      .arg(result.status)
      .arg(result.cap)
      .arg(result.capExceeded())
      .arg(joined(devices));
}

// The lenient case becomes "42|p1||h1=1900/k,h3=-1/-;|||". The number 42 is read as text, the 2
// among the photo ids is dropped, a file_hashes member that is no list counts as empty, and the
// fingerprint "skip" and the request that is a plain string are passed over. The last request has
// nothing filled in, which leaves only the separators.
QCoro::Task<QString> readOpenRequests(ApiService& api) {
  const std::vector<CrossDeviceOpenRequest> requests = co_await api.fetchOpenRequests(QStringLiteral("dev"));
  QStringList parts;
  for (const CrossDeviceOpenRequest& r : requests) {
    QStringList prints;
    // A phash is a signed 64-bit pattern. 9007199254740993 is 2^53 + 1, which a double cannot
    // hold, so it must be read as an integer to survive. Values above the signed range wrap:
    // 18446744073709551615 reads as -1, and 9223372036854775808 as the lowest negative number. The
    // text "12" is refused.
    for (const auto& [hash, print] : r.fingerprints) {
      prints << hash + u'=' + (print.phash ? QString::number(*print.phash) : QStringLiteral("-")) + u'/' +
                    text(print.exifKey);
    }
    parts << r.id + u'|' + joined(r.logicalPhotoIds) + u'|' + joined(r.fileHashes) + u'|' + joined(prints);
  }
  co_return parts.join(u';');
}

// The quotes make an empty status visible. A missing status is not taken for success, unlike in
// the device registry, and the number 404 is read as the text '404' and is not ok either.
QCoro::Task<QString> readOpenRequestCreated(ApiService& api) {
  const OpenRequestCreateResult result = co_await api.createOpenRequest({QStringLiteral("p")}, QStringLiteral("d"));
  co_return QStringLiteral("'%1' ok=%2").arg(result.status).arg(result.ok());
}

// Strict in both members: a missing flag is refused, and so is the count 12.0, because a number
// written with a fraction is not accepted as an integer here. The flag prints as 1 or 0.
QCoro::Task<QString> readCloudStatus(ApiService& api) {
  const CloudStatus status = co_await api.getCloudStatus();
  co_return QStringLiteral("%1 %2").arg(status.cloudEnabled).arg(status.cloudPhotos);
}

// When the reply has no folder_paths, the result is the list that was sent, hence "/sent". When
// the list is there, entries that are not text are dropped: ["/a",3,"/b"] gives /a,/b.
QCoro::Task<QString> readIncludedFolders(ApiService& api) {
  const QStringList folders =
      co_await api.setCloudIncludedFolders({QStringLiteral("/sent")}, QStringLiteral("d"), {QStringLiteral("/sent")});
  co_return joined(folders);
}

// A count that is missing or null reads as 0, so {} gives "0,0".
QCoro::Task<QString> readFolderDataDeleted(ApiService& api) {
  const CloudFolderDataDeleted deleted = co_await api.deleteCloudFolderData(QStringLiteral("/p"));
  co_return QStringLiteral("%1,%2").arg(deleted.rowsDeleted).arg(deleted.thumbnailsDeleted);
}

QCoro::Task<QString> readHashes(ApiService& api) {
  const QSet<QString> set = co_await api.fetchCloudMediaHashes();
  QStringList hashes(set.begin(), set.end());
  // A QSet has no fixed order, so the hashes are sorted before they are joined. ["b","a",3,"a"]
  // then reads as "a,b": the number is dropped and the repeated text is kept once.
  hashes.sort();
  co_return joined(hashes);
}

// The error member may be null, shown as "-", but it must be present. An entry without it is
// refused, as is one with a numeric error or one that is no object, and the totals synced and
// failed cannot both be missing.
QCoro::Task<QString> readBatch(ApiService& api) {
  const CloudSyncBatchResponse response = co_await api.uploadCloudMediaBatch({Json{{"file_hash", "a"}}});
  QStringList entries;
  for (const auto& e : response.results) entries << e.fileHash + u':' + e.status + u':' + text(e.error);
  co_return joined(entries);
}

QCoro::Task<QString> readDeleteMedia(ApiService& api) {
  const CloudMediaDeleteResult result = co_await api.deleteCloudMedia(kHash);
  co_return QStringLiteral("%1 %2").arg(result.rowDeleted).arg(result.thumbnailDeleted);
}

// No captions member means an empty result, but a hash whose value is a bare text instead of an
// object makes the whole reply fail.
QCoro::Task<QString> readCaptions(ApiService& api) {
  const auto captions = co_await api.pullCaptions({QStringLiteral("h")});
  QStringList parts;
  for (const auto& [hash, c] : captions) parts << hash + u'=' + c.caption + u'/' + text(c.captionSource);
  co_return joined(parts);
}

// Times may be written with a fraction, which is cut off and not rounded: 2999.9 becomes 2999. A
// transcript without segments stays in the result as "h=", while a segment without text is
// refused.
QCoro::Task<QString> readTranscripts(ApiService& api) {
  const auto transcripts = co_await api.pullTranscripts({QStringLiteral("h")});
  QStringList parts;
  for (const auto& [hash, segments] : transcripts) {
    QStringList items;
    for (const auto& s : segments)
      items << QStringLiteral("%1-%2 %3 %4").arg(s.startMs).arg(s.endMs).arg(s.text, text(s.language));
    parts << hash + u'=' + items.join(u'|');
  }
  co_return joined(parts);
}

// synced_at is required. Of the counts, null is accepted and the text "3" is refused.
QCoro::Task<QString> readSnapshot(ApiService& api) {
  const M12SnapshotResult result = co_await api.postM12Snapshot(Json::object());
  co_return result.syncedAt;
}

// People come first and unlinked clusters after them in one text. The main case gives
// "p1/-/0/4/h;cluster 9/Bo/h9": the entry 5 is skipped, the null name shows as "-", the missing
// hidden flag reads as 0, and the number among the sample hashes is dropped. A person without an
// id is not skipped but fails the reply.
QCoro::Task<QString> readPeople(ApiService& api) {
  const CloudPeopleResult people = co_await api.getCloudPeople();
  QStringList parts;
  for (const auto& p : people.persons) {
    parts << QStringLiteral("%1/%2/%3/%4/%5")
                 .arg(p.personId, text(p.name))
                 .arg(p.hidden)
                 .arg(p.photoCount)
                 .arg(joined(p.sampleFileHashes));
  }
  for (const auto& c : people.unlinkedClusters) {
    parts << QStringLiteral("cluster %1/%2/%3").arg(c.clusterId).arg(text(c.name), text(c.suggestedAnchorFileHash));
  }
  co_return parts.join(u';');
}

// Sends an empty patch, since only the reply matters. The count ambiguous is checked even though
// the text does not show it: given as "1" it fails the reply.
QCoro::Task<QString> readPersonPatch(ApiService& api) {
  const CloudPersonPatchResult result = co_await api.patchCloudPerson(QStringLiteral("p"), QStringLiteral("d"), {});
  co_return QStringLiteral("%1/%2/%3")
      .arg(result.personId, text(result.name), result.hidden ? QString::number(*result.hidden) : QStringLiteral("-"));
}

// An entry that is no object fails the whole reply here, whereas the readers for devices and
// people skip it.
QCoro::Task<QString> readMcpTokens(ApiService& api) {
  const std::vector<McpTokenSummary> tokens = co_await api.listMcpTokens();
  QStringList parts;
  for (const auto& t : tokens) parts << t.id + u'/' + text(t.label) + u'/' + text(t.lastUsedAt);
  co_return joined(parts);
}

// The label is required in the reply although none was sent. The creation time may be missing and
// then shows as "-".
QCoro::Task<QString> readMcpTokenCreated(ApiService& api) {
  const McpTokenCreated created = co_await api.createMcpToken();
  co_return created.id + u'/' + created.token + u'/' + created.label + u'/' + text(created.createdAt);
}

// A 404 is not an error for this call: it returns false, which reads as "gone". A 403 throws, so
// that case ends with the name of the exception.
QCoro::Task<QString> readRevoke(ApiService& api) {
  const bool revoked = co_await api.revokeMcpToken(QStringLiteral("t"));
  co_return revoked ? QStringLiteral("revoked") : QStringLiteral("gone");
}

// The captions alone are not enough for a valid reply: without model_id it is refused, and so is a
// caption that is a number.
QCoro::Task<QString> readCaption(ApiService& api) {
  const CaptionResponse response = co_await api.caption({QByteArray("\xff\xd8\xff")}, {QStringLiteral("h")});
  co_return joined(response.captions);
}

// The time is converted to UTC so that the text does not depend on the offset in the reply: 12:30
// at +02:00 prints as 10:30Z. isVisible() is true for 5 of 10 while captioning, and false when
// there is nothing to do or the phase is "complete", even at 3 of 10. A time that cannot be parsed
// is a format error and not a type error.
QCoro::Task<QString> readProgress(ApiService& api) {
  const CaptioningProgress progress = co_await api.getCaptioningProgress();
  co_return QStringLiteral("%1 %2/%3 visible=%4 eta=%5 basis=%6")
      .arg(progress.phase)
      .arg(progress.captioned)
      .arg(progress.total)
      .arg(progress.isVisible())
      .arg(progress.estimatedCompletion ? progress.estimatedCompletion->toUTC().toString(Qt::ISODate)
                                        : QStringLiteral("-"),
           text(progress.estimatedCompletionBasis));
}

// Each vector must have as many values as dim states: two values with dim 3 are a format error. A
// value has to fit a float, so 1e300 and -3.5e38 are refused, while the largest float passes and
// 1e-300 becomes 0. Integers are accepted as numbers, but the text "0" is a type error.
QCoro::Task<QString> readEmbed(ApiService& api) {
  const EmbedResponse response = co_await api.embed({QByteArray("\xff\xd8\xff")});
  QStringList vectors;
  for (const auto& v : response.embeddings) {
    QStringList values;
    // QString::number() writes six significant digits by default, which is why the largest float
    // is expected as 3.40282e+38.
    for (const float f : v) values << QString::number(f);
    vectors << values.join(u' ');
  }
  co_return response.modelId + u':' + vectors.join(u'|');
}

// Returns a fixed word because the cases ask only whether the reply is accepted. Leaving out
// modal_app is enough to have it refused.
QCoro::Task<QString> readHealth(ApiService& api) {
  co_await api.health();
  co_return QStringLiteral("healthy");
}

// Unknown members such as extra are ignored, but a user without an email or a token that is a
// number is refused.
QCoro::Task<QString> readLogin(ApiService& api) {
  const AuthResponse response = co_await api.login(QStringLiteral("a"), QStringLiteral("b"));
  co_return response.token + u' ' + response.user.id + u'/' + response.user.email;
}

// The time of consent may be null but not a number. The consent flag itself must be present, so {}
// is refused and not read as "declines".
QCoro::Task<QString> readConsent(ApiService& api) {
  const MarketingConsentState state = co_await api.getMarketingConsent();
  co_return state.marketingConsent ? QStringLiteral("consents") : QStringLiteral("declines");
}

// A successful status is not enough: the reply must also contain the number of deleted storage
// objects.
QCoro::Task<QString> readDeleteAccount(ApiService& api) {
  co_await api.deleteAccount();
  co_return QStringLiteral("deleted");
}

// Takes the reply as raw text, so that a number reaches the client's parser exactly as written.
// Building it from a Json value could rewrite spellings such as 1.9e3 or 1500.0, on which some
// cases depend.
ScriptedReply json(const char* text, int status = 200) { return ScriptedReply::raw(status, text); }

// The JSON errors have no kind of their own as the API errors do, so the test maps them to these
// two names. The first is for a member that is missing or of the wrong kind, the second for a
// value of the right kind with unusable content.
const QString kType = QStringLiteral("JsonTypeError");
const QString kFormatError = QStringLiteral("JsonFormatError");

// For most endpoints a complete reply stands beside variants that lack a member or change its
// kind. The readers differ in strictness on purpose of the result they build, so a case for one
// says nothing about another: {} is an empty list for access tokens but an error for the consent
// flag.
std::vector<ReplyCase> replyCases() {
  return {
      {"LoginReadsTokenAndUser", json(R"({"token":"t","user":{"id":"u1","email":"a@b.c","extra":1}})"), readLogin,
       "t u1/a@b.c"},
      {"LoginWithoutUserEmail", json(R"({"token":"t","user":{"id":"u1"}})"), readLogin, kType},
      {"LoginWithNumericToken", json(R"({"token":5,"user":{"id":"u1","email":"e"}})"), readLogin, kType},
      {"ConsentWithNullTime", json(R"({"marketing_consent":true,"marketing_consent_at":null})"), readConsent,
       "consents"},
      {"ConsentTimeOfAnotherKind", json(R"({"marketing_consent":false,"marketing_consent_at":5})"), readConsent, kType},
      {"ConsentMissing", json("{}"), readConsent, kType},
      {"DeleteAccountComplete", json(R"({"deleted":true,"email":"e","storage_objects_deleted":3})"), readDeleteAccount,
       "deleted"},
      {"DeleteAccountWithoutCount", json(R"({"deleted":true,"email":"e"})"), readDeleteAccount, kType},
      {"RegistryOfNothing", json("{}"), readRegistry, "ok cap=0 exceeded=0 []"},
      {"RegistryAtCap",
       json(R"({"status":"cap_exceeded","cap":2,)"
            R"("devices":[1,{"device_id":"a","display_name":"Desk"},{"platform":"linux"}]})"),
       readRegistry, "cap_exceeded cap=2 exceeded=1 [a//Desk,/linux/-]"},
      {"RegistryDevicesNotAList", json(R"({"devices":{"device_id":"a"}})"), readRegistry, "ok cap=0 exceeded=0 []"},
      {"RegistryNameOfAnotherKind", json(R"({"devices":[{"device_id":"a","display_name":7}]})"), readRegistry, kType},
      {"RegistryCapAsText", json(R"({"cap":"5"})"), readRegistry, kType},
      {"OpenRequestsReadLeniently",
       json(R"({"requests":[{"id":42,"logical_photo_ids":["p1",2],"file_hashes":"x",)"
            R"("fingerprints":{"h1":{"phash":1.9e3,"exif_key":"k"},"h2":"skip","h3":{"phash":18446744073709551615}}},)"
            R"("not an object",{"logical_photo_ids":[]}]})"),
       readOpenRequests, "42|p1||h1=1900/k,h3=-1/-;|||"},
      {"OpenRequestHashesKeepEveryBit",
       json(R"({"requests":[{"id":"r","fingerprints":{"a":{"phash":9007199254740993},)"
            R"("b":{"phash":-9007199254740993},"c":{"phash":9223372036854775807},)"
            R"("d":{"phash":-9223372036854775808},"e":{"phash":9223372036854775808}}}]})"),
       readOpenRequests,
       "r|||a=9007199254740993/-,b=-9007199254740993/-,c=9223372036854775807/-,d=-9223372036854775808/-,"
       "e=-9223372036854775808/-"},
      {"OpenRequestsMissing", json("{}"), readOpenRequests, ""},
      {"OpenRequestPhashOfAnotherKind", json(R"({"requests":[{"fingerprints":{"h":{"phash":"12"}}}]})"),
       readOpenRequests, kType},
      {"OpenRequestCreatedWithoutStatus", json("{}"), readOpenRequestCreated, "'' ok=0"},
      {"OpenRequestCreated", json(R"({"status":"ok","id":"r1"})"), readOpenRequestCreated, "'ok' ok=1"},
      {"OpenRequestStatusOfAnotherKind", json(R"({"status":404})"), readOpenRequestCreated, "'404' ok=0"},
      {"CloudStatus", json(R"({"cloud_enabled":true,"cloud_photos":12,"other":"x"})"), readCloudStatus, "1 12"},
      {"CloudStatusCountWithFraction", json(R"({"cloud_enabled":true,"cloud_photos":12.0})"), readCloudStatus, kType},
      {"CloudStatusMissingFlag", json(R"({"cloud_photos":1})"), readCloudStatus, kType},
      {"IncludedFoldersEchoedWhenMissing", json("{}"), readIncludedFolders, "/sent"},
      {"IncludedFoldersDropNumbers", json(R"({"folder_paths":["/a",3,"/b"]})"), readIncludedFolders, "/a,/b"},
      {"FolderDataOfNothing", json("{}"), readFolderDataDeleted, "0,0"},
      {"FolderDataWithNull", json(R"({"rows_deleted":null,"thumbnails_deleted":2})"), readFolderDataDeleted, "0,2"},
      {"HashesKeepTexts", json(R"({"file_hashes":["b","a",3,"a"]})"), readHashes, "a,b"},
      {"HashesMissing", json("{}"), readHashes, ""},
      {"BatchResults",
       json(R"({"results":[{"file_hash":"a","status":"ok","error":null},)"
            R"({"file_hash":"b","status":"error","error":"bad"}],"synced":1,"failed":1})"),
       readBatch, "a:ok:-,b:error:bad"},
      {"BatchResultWithoutError", json(R"({"results":[{"file_hash":"a","status":"ok"}],"synced":1,"failed":0})"),
       readBatch, kType},
      {"BatchResultWithNumericError",
       json(R"({"results":[{"file_hash":"a","status":"error","error":5}],"synced":0,"failed":1})"), readBatch, kType},
      {"BatchResultNotAnObject", json(R"({"results":["a"],"synced":0,"failed":0})"), readBatch, kType},
      {"BatchWithoutCounts", json(R"({"results":[]})"), readBatch, kType},
      {"DeleteMedia", json(R"({"row_deleted":true,"thumbnail_deleted":false})"), readDeleteMedia, "1 0"},
      {"DeleteMediaMissingFlag", json(R"({"row_deleted":true})"), readDeleteMedia, kType},
      {"CaptionsMissing", json("{}"), readCaptions, ""},
      {"CaptionsRead", json(R"({"captions":{"h":{"caption":"A dog","caption_source":null}}})"), readCaptions,
       "h=A dog/-"},
      {"CaptionValueNotAnObject", json(R"({"captions":{"h":"A dog"}})"), readCaptions, kType},
      {"TranscriptTimesWithFraction",
       json(R"({"transcripts":{"h":{"segments":[{"start_ms":1500.0,"end_ms":2999.9,"text":"hi","language":"en"}]}}})"),
       readTranscripts, "h=1500-2999 hi en"},
      {"TranscriptWithoutSegments", json(R"({"transcripts":{"h":{}}})"), readTranscripts, "h="},
      {"TranscriptSegmentWithoutText", json(R"({"transcripts":{"h":{"segments":[{"start_ms":0,"end_ms":1}]}}})"),
       readTranscripts, kType},
      {"SnapshotResult", json(R"({"synced_at":"2024-05-01T10:00:00Z","trips":3,"memberships":null})"), readSnapshot,
       "2024-05-01T10:00:00Z"},
      {"SnapshotWithoutTime", json(R"({"trips":3})"), readSnapshot, kType},
      {"SnapshotCountAsText", json(R"({"synced_at":"t","trips":"3"})"), readSnapshot, kType},
      {"PeopleRead",
       json(R"({"persons":[5,{"person_id":"p1","name":null,"photo_count":4,"sample_file_hashes":["h",1]}],)"
            R"("unlinked_clusters":[{"cluster_id":9,"name":"Bo","suggested_anchor_file_hash":"h9"}]})"),
       readPeople, "p1/-/0/4/h;cluster 9/Bo/h9"},
      {"PeopleMissing", json(R"({"persons":null})"), readPeople, ""},
      {"PersonWithoutId", json(R"({"persons":[{"name":"Ana"}]})"), readPeople, kType},
      {"PersonPatchResult", json(R"({"person_id":"p","name":"Ana","hidden":true,"linked":1})"), readPersonPatch,
       "p/Ana/1"},
      {"PersonPatchCountAsText", json(R"({"person_id":"p","ambiguous":"1"})"), readPersonPatch, kType},
      {"McpTokensListed", json(R"({"tokens":[{"id":"t1","label":"laptop","created_at":"c","last_used_at":null}]})"),
       readMcpTokens, "t1/laptop/-"},
      {"McpTokensMissing", json("{}"), readMcpTokens, ""},
      {"McpTokenEntryNotAnObject", json(R"({"tokens":["t1"]})"), readMcpTokens, kType},
      {"McpTokenCreated", json(R"({"id":"t1","token":"zmcp_x","label":"MCP token"})"), readMcpTokenCreated,
       "t1/zmcp_x/MCP token/-"},
      {"McpTokenCreatedWithoutLabel", json(R"({"id":"t1","token":"zmcp_x"})"), readMcpTokenCreated, kType},
      {"RevokeAnswered", json("{}"), readRevoke, "revoked"},
      {"RevokeOfAGoneToken", json(R"({"detail":"no such token"})", 404), readRevoke, "gone"},
      {"RevokeRefused", json(R"({"detail":"not yours"})", 403), readRevoke, "ApiBadRequestException"},
      {"CaptionReply", json(R"({"captions":["A dog"],"count":1,"model_id":"m"})"), readCaption, "A dog"},
      {"CaptionOfAnotherKind", json(R"({"captions":[1],"count":1,"model_id":"m"})"), readCaption, kType},
      {"CaptionWithoutModel", json(R"({"captions":["A dog"],"count":1})"), readCaption, kType},
      {"ProgressRunning",
       json(R"({"phase":"captioning","captioned":5,"total":10,"estimated_completion":"2024-05-01T12:30:00+02:00",)"
            R"("estimated_completion_basis":"recent rate"})"),
       readProgress, "captioning 5/10 visible=1 eta=2024-05-01T10:30:00Z basis=recent rate"},
      {"ProgressWithNothingToDo", json(R"({"phase":"captioning","captioned":0,"total":0})"), readProgress,
       "captioning 0/0 visible=0 eta=- basis=-"},
      {"ProgressComplete", json(R"({"phase":"complete","captioned":3,"total":10})"), readProgress,
       "complete 3/10 visible=0 eta=- basis=-"},
      {"ProgressWithBadTime", json(R"({"phase":"x","captioned":0,"total":1,"estimated_completion":"soon"})"),
       readProgress, kFormatError},
      {"EmbeddingIntegersAreFloats",
       json(R"({"embeddings":[[0,1,-2.5]],"count":1,"model_id":"siglip2-vit-b-16","dim":3})"), readEmbed,
       "siglip2-vit-b-16:0 1 -2.5"},
      {"EmbeddingAtTheFloatLimits",
       json(R"({"embeddings":[[3.4028234663852886e38,-3.4028234663852886e38,1e-300]],"count":1,"model_id":"m",)"
            R"("dim":3})"),
       readEmbed, "m:3.40282e+38 -3.40282e+38 0"},
      {"EmbeddingBeyondTheFloatRange", json(R"({"embeddings":[[0.5,1e300]],"count":1,"model_id":"m","dim":2})"),
       readEmbed, kFormatError},
      {"EmbeddingBelowTheFloatRange", json(R"({"embeddings":[[-3.5e38]],"count":1,"model_id":"m","dim":1})"),
       readEmbed, kFormatError},
      {"EmbeddingOfAHugeInteger",
       json(R"({"embeddings":[[18446744073709551615,-9223372036854775808]],"count":1,"model_id":"m","dim":2})"),
       readEmbed, "m:1.84467e+19 -9.22337e+18"},
      {"EmbeddingShorterThanStated", json(R"({"embeddings":[[0,1]],"count":1,"model_id":"m","dim":3})"), readEmbed,
       kFormatError},
      {"EmbeddingValueOfAnotherKind", json(R"({"embeddings":[["0"]],"count":1,"model_id":"m","dim":1})"), readEmbed,
       kType},
      {"EmbeddingWithoutDimension", json(R"({"embeddings":[[0]],"count":1,"model_id":"m"})"), readEmbed, kType},
      {"HealthComplete", json(R"({"status":"ok","environment":"e","modal_app":"m"})"), readHealth, "healthy"},
      {"HealthWithoutApp", json(R"({"status":"ok","environment":"e"})"), readHealth, kType},
  };
}

class ApiReplyTest : public ::testing::TestWithParam<ReplyCase> {
 protected:
  // Each case gets a server, token and service of its own, so a scripted reply cannot leak into
  // the next case.
  ScriptedServer server;
  ManualTimerSource timers;
  FixedToken token;
  ApiService api{server.baseUrl(), token.provider(), &timers};
};

TEST_P(ApiReplyTest, EndpointReadsItsReply) {
  const ReplyCase& c = GetParam();
  // The reply is set before the call and given to each request, so a client that asked again would
  // meet the same answer.
  server.always(c.reply);
  QString outcome;
  // Turns success and failure into one text for the comparison. An exception of any other type is
  // not caught here and fails the test by itself.
  try {
    outcome = awaitTask(c.read(api));
  } catch (const ApiException& error) {
    // Records the kind of the API error and not its message, so the wording of a message can
    // change without touching the table.
    outcome = ApiException::kindName(error.kind());
  } catch (const JsonTypeError&) {
    outcome = kType;
  } catch (const JsonFormatError&) {
    outcome = kFormatError;
  }
  // When a reply is refused unexpectedly, the failure message shows the name of the error next to
  // the text that was expected.
  EXPECT_EQ(outcome, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Endpoints, ApiReplyTest, ::testing::ValuesIn(replyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
