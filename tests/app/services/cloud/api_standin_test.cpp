// SPDX-License-Identifier: GPL-3.0-or-later
// The cloud client against the local stand-in service, end to end over 127.0.0.1: accounts,
// devices and open requests, the cloud library and the inference endpoints.

#include "api_test_support.h"
#include "support/cloud_standin_process.h"

#include <QElapsedTimer>

#include <cmath>

namespace zentu::testing {
namespace {

// Checks ApiService calls against a running service process, so both the requests and the decoded
// replies are put to the test. Two fixtures each start their own process and hand ApiService a
// callback that reads sessionToken, so storing a token there is what signs the client in. Calls
// are awaited one after another and build on service state left by earlier ones, so their order
// within a test matters. The first fixture covers accounts, devices, library and inference with a
// cap of two devices; the second enables test controls, to arm faults and register captions. Rows
// are keyed by fileHash: fileHash(1) is 63 zeros and then 1.
QString fileHash(int n) { return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0')); }

// Gives 20 bytes: the start of a JPEG file and sixteen copies of marker. No real picture follows,
// but equal markers give identical bytes and different markers different ones, which the inference
// tests rely on.
QByteArray jpeg(char marker) { return QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(16, marker); }

// A cloud media row as the sync sends it (only the members the service looks at are filled).
Json mediaRow(int n, const QString& folder, std::optional<qint64> phash = std::nullopt) {
  // The fingerprint members go together: with a phash the row also gets the exif_key "Canon|2021",
  // without one both are null. The caption starts null, so a caption pulled later must come from a
  // patch.
  return Json{{"file_hash", fileHash(n).toStdString()},
              {"file_path", (folder + QStringLiteral("/IMG_%1.jpg").arg(n)).toStdString()},
              {"folder_path", folder.toStdString()},
              {"caption", nullptr},
              {"embedding", {0.5, -0.5}},
              {"model_id", "siglip2-vit-b-16"},
              {"thumbnail_b64", jpeg('t').toBase64().toStdString()},
              {"phash", phash ? Json(*phash) : Json(nullptr)},
              {"exif_key", phash ? Json("Canon|2021") : Json(nullptr)}};
}

// Member order matters: api is built from standin's address and a pointer to timers, and its
// callback reads sessionToken, so those three are declared before it and outlive it.
class ApiStandinTest : public ::testing::Test {
 protected:
  CloudStandinProcess standin{CloudStandinProcess::Options{.deviceCap = 2}};
  ManualTimerSource timers;
  QString sessionToken;
  ApiService api{standin.baseUrl(),
                 [this]() -> QCoro::Task<std::optional<QString>> {
                   // Until signUp has stored a token, the callback reports that there is none
                   // instead of passing on an empty string.
                   if (sessionToken.isEmpty()) co_return std::nullopt;
                   co_return std::optional<QString>(sessionToken);  // a copy: co_return moves lvalues
                 },
                 &timers};

  // The token is stored only once registration has returned. If registration throws, sessionToken
  // keeps its former value, so a refused second sign-up leaves the first session in use.
  AuthResponse signUp(const QString& email = QStringLiteral("ana@example.org")) {
    AuthResponse response = awaitTask(api.registerAccount(email, QStringLiteral("Ana"), QStringLiteral("Berg"), true,
                                                          QStringLiteral("long enough 1")));
    sessionToken = response.token;
    return response;
  }
};

TEST_F(ApiStandinTest, AccountSignUpSignInAndTheirRefusals) {
  const AuthResponse created = signUp();
  EXPECT_EQ(created.user.email, QStringLiteral("ana@example.org"));
  // Two dots separate three parts, the shape of a JWT.
  EXPECT_EQ(created.token.count(u'.'), 2);

  // The address differs from the registered one only in case and must lead to the same user. The
  // token of this login is not stored; later calls go on with the one from registration.
  const AuthResponse signedIn =
      awaitTask(api.login(QStringLiteral("ANA@example.org"), QStringLiteral("long enough 1")));
  EXPECT_EQ(signedIn.user, created.user);

  // Created after the successful calls and before the failing one, so the count of one below
  // belongs to the wrong password.
  ApiSignals expired(api);
  try {
    awaitTask(api.login(QStringLiteral("ana@example.org"), QStringLiteral("wrong password")));
    FAIL() << "a wrong password signed in";
  } catch (const ApiAuthException& error) {
    EXPECT_EQ(error.statusCode(), 401);
    EXPECT_EQ(error.message(), QStringLiteral("incorrect e-mail address or password"));
  }
  EXPECT_EQ(expired.authExpired, 1);

  try {
    // Differs from the first address only in case, so uniqueness has to ignore case too. The
    // conflict status 409 arrives as the same exception type as the 404 and 422 in later tests.
    signUp(QStringLiteral("Ana@Example.org"));
    FAIL() << "a second account with the same address was made";
  } catch (const ApiBadRequestException& error) {
    EXPECT_EQ(error.statusCode(), 409);
  }

  EXPECT_TRUE(awaitTask(api.getMarketingConsent()).marketingConsent);
  EXPECT_FALSE(awaitTask(api.updateMarketingConsent(false)).marketingConsent);
  // Reads the value again, to show that the update was stored and not merely echoed in its reply.
  EXPECT_FALSE(awaitTask(api.getMarketingConsent()).marketingConsent);

  awaitTask(api.deleteAccount());
  // sessionToken still holds the deleted account's token, so this refusal comes from the service
  // turning that token down, not from the client having none.
  EXPECT_THROW(awaitTask(api.getMarketingConsent()), ApiAuthException);
  EXPECT_THROW(awaitTask(api.login(QStringLiteral("ana@example.org"), QStringLiteral("long enough 1"))),
               ApiAuthException);
}

TEST_F(ApiStandinTest, DevicesUpToTheCapAndOpenRequestsBetweenThem) {
  signUp();
  EXPECT_FALSE(awaitTask(api.registerDevice(QStringLiteral("desk"), QStringLiteral("Desk"), QStringLiteral("linux")))
                   .capExceeded());
  const DeviceRegistryResult second =
      awaitTask(api.registerDevice(QStringLiteral("laptop"), std::nullopt, QStringLiteral("linux")));
  ASSERT_EQ(second.devices.size(), 2u);
  EXPECT_EQ(second.cap, 2);
  const DeviceRegistryResult third =
      awaitTask(api.registerDevice(QStringLiteral("tablet"), std::nullopt, QStringLiteral("linux")));
  // Going over the cap is reported in the result, not thrown. The list stays at two devices, so
  // the tablet was not added.
  EXPECT_TRUE(third.capExceeded());
  EXPECT_EQ(third.devices.size(), 2u);
  // A device already registered is seen again, not counted again.
  EXPECT_FALSE(awaitTask(api.registerDevice(QStringLiteral("desk"), QStringLiteral("Desk 2"), QStringLiteral("linux")))
                   .capExceeded());

  awaitTask(api.enableCloud());
  // Cloud must be enabled before this upload, and the row must exist before the open request: the
  // fingerprint expected below, -42 with "Canon|2021", is that of this row. The negative phash
  // also checks that the sign survives the trip.
  awaitTask(api.uploadCloudMediaBatch({mediaRow(1, QStringLiteral("/p"), -42)}));
  EXPECT_TRUE(
      awaitTask(api.createOpenRequest({QStringLiteral("photo-1")}, QStringLiteral("laptop"), {fileHash(1)})).ok());
  // An unknown target device gives a result that is not ok rather than an exception.
  EXPECT_FALSE(awaitTask(api.createOpenRequest({QStringLiteral("photo-2")}, QStringLiteral("nowhere"))).ok());

  const std::vector<CrossDeviceOpenRequest> pending = awaitTask(api.fetchOpenRequests(QStringLiteral("laptop")));
  // ASSERT ends the test on a wrong size, since indexing pending[0] in an empty vector would be
  // undefined behaviour.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].logicalPhotoIds, QStringList{QStringLiteral("photo-1")});
  EXPECT_EQ(pending[0].fingerprints.at(fileHash(1)), (PhotoFingerprint{-42, QStringLiteral("Canon|2021")}));
  EXPECT_TRUE(awaitTask(api.fetchOpenRequests(QStringLiteral("desk"))).empty());

  awaitTask(api.ackOpenRequest(pending[0].id));
  EXPECT_TRUE(awaitTask(api.fetchOpenRequests(QStringLiteral("laptop"))).empty());

  const DeviceRegistryResult remaining = awaitTask(api.deregisterDevice(QStringLiteral("laptop")));
  ASSERT_EQ(remaining.devices.size(), 1u);
  // The name comes from the second registration of "desk", which therefore updated the existing
  // entry.
  EXPECT_EQ(remaining.devices[0].displayName, QStringLiteral("Desk 2"));
}

TEST_F(ApiStandinTest, CloudLibraryRoundTrip) {
  signUp();
  // Has to run before enableCloud, as it checks that a library call on an account without cloud
  // has an exception type of its own.
  EXPECT_THROW(awaitTask(api.fetchCloudMediaHashes()), ApiCloudNotEnabledException);
  EXPECT_EQ(awaitTask(api.enableCloud()), (CloudStatus{true, 0, std::nullopt, std::nullopt}));

  // The space and the ampersand have to survive encoding, as the folder deletion further down must
  // match this exact path.
  const QString folder = QStringLiteral("/home/ana/My Photos & Co");
  // "/x" appears only in the last argument, so the reply must leave it out and list just the
  // included folder.
  EXPECT_EQ(awaitTask(api.setCloudIncludedFolders({folder}, QStringLiteral("desk"), {folder, QStringLiteral("/x")})),
            QStringList{folder});

  Json broken = mediaRow(3, folder);
  // A bad thumbnail must fail its own row only: the batch call still returns, the first row is
  // "ok", and hashes 1 and 2 are stored without 3.
  broken["thumbnail_b64"] = "not base64!";
  const CloudSyncBatchResponse batch =
      awaitTask(api.uploadCloudMediaBatch({mediaRow(1, folder), mediaRow(2, QStringLiteral("/other")), broken}));
  ASSERT_EQ(batch.results.size(), 3u);
  EXPECT_EQ(batch.results[0].status, QStringLiteral("ok"));
  EXPECT_EQ(batch.results[2].status, QStringLiteral("error"));
  EXPECT_EQ(awaitTask(api.fetchCloudMediaHashes()), (QSet<QString>{fileHash(1), fileHash(2)}));

  awaitTask(api.patchCloudCaption(fileHash(1), QStringLiteral("A dog on a beach")));
  TranscriptSegmentRecord segment;
  segment.startMs = 0;
  segment.endMs = 1500;
  segment.text = QStringLiteral("hello");
  awaitTask(api.putCloudTranscript(fileHash(2), {segment}));
  // This call and the next pass by not throwing; their values are not read back here.
  awaitTask(api.patchCloudLocation(fileHash(1), QStringLiteral("France"), QStringLiteral("Paris")));
  awaitTask(api.patchCloudIdentifier(fileHash(1), QStringLiteral("ph://1")));
  try {
    // Hash 9 was never uploaded, so the patch must be refused instead of creating a row.
    awaitTask(api.patchCloudCaption(fileHash(9), QStringLiteral("nobody's")));
    FAIL() << "a caption for an unknown row was accepted";
  } catch (const ApiBadRequestException& error) {
    EXPECT_EQ(error.statusCode(), 404);
  }

  // Both hashes are asked for, but only row 1 was captioned and only row 2 has a transcript. Rows
  // with nothing to give are left out of each reply, hence one entry apiece.
  const auto captions = awaitTask(api.pullCaptions({fileHash(1), fileHash(2)}));
  ASSERT_EQ(captions.size(), 1u);
  EXPECT_EQ(captions.at(fileHash(1)).caption, QStringLiteral("A dog on a beach"));
  const auto transcripts = awaitTask(api.pullTranscripts({fileHash(1), fileHash(2)}));
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts.at(fileHash(2)),
            (std::vector<PulledTranscriptSegment>{{0, 1500, QStringLiteral("hello"), std::nullopt}}));

  EXPECT_EQ(awaitTask(api.deleteCloudMedia(fileHash(2))), (CloudMediaDeleteResult{true, true}));
  // Only row 1 is left in this folder: row 2 lay in "/other" and was just deleted by its hash, and
  // row 3 was refused. That is why the library is empty afterwards.
  EXPECT_EQ(awaitTask(api.deleteCloudFolderData(folder)), (CloudFolderDataDeleted{1, 1}));
  EXPECT_TRUE(awaitTask(api.fetchCloudMediaHashes()).isEmpty());

  // People come from the snapshot and change through patches.
  const Json snapshot = {
      {"face_clusters", {{{"id", 7}, {"person_id", "person-7"}, {"name", "Ana"}, {"photo_count", 3}}}},
      {"trips", Json::array()},
      {"entity_clusters", Json::array()},
      {"relationships", Json::array()}};
  EXPECT_FALSE(awaitTask(api.postM12Snapshot(snapshot)).syncedAt.isEmpty());
  CloudPersonPatch rename;
  rename.name = QStringLiteral("Ana B.");
  rename.hidden = true;
  const CloudPersonPatchResult patched =
      awaitTask(api.patchCloudPerson(QStringLiteral("person-7"), QStringLiteral("desk"), rename));
  EXPECT_EQ(patched.name, QStringLiteral("Ana B."));
  // Reads the person back, so that the hidden flag is seen to be stored. The photo count was not
  // in the patch and must still be the 3 from the snapshot.
  const CloudPeopleResult people = awaitTask(api.getCloudPeople());
  ASSERT_EQ(people.persons.size(), 1u);
  EXPECT_TRUE(people.persons[0].hidden);
  EXPECT_EQ(people.persons[0].photoCount, 3);
  EXPECT_THROW(awaitTask(api.patchCloudPerson(QStringLiteral("nobody"), QStringLiteral("desk"), rename)),
               ApiBadRequestException);

  // Nothing of either kind has been stored, and that must decode to empty values rather than raise
  // an error.
  EXPECT_TRUE(awaitTask(api.fetchAssistantSearches()).empty());
  EXPECT_EQ(awaitTask(api.fetchCloudOrganization()), AssistantOrganization{});

  // MCP tokens: the text is given once; revoking twice says it is gone.
  const McpTokenCreated created = awaitTask(api.createMcpToken(QStringLiteral("laptop")));
  EXPECT_TRUE(created.token.startsWith(QStringLiteral("zmcp_")));
  const std::vector<McpTokenSummary> tokens = awaitTask(api.listMcpTokens());
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].label, QStringLiteral("laptop"));
  EXPECT_TRUE(awaitTask(api.revokeMcpToken(created.id)));
  EXPECT_FALSE(awaitTask(api.revokeMcpToken(created.id)));

  // The folder deletion emptied the library, so a new row gives disableCloud(true) something to
  // act on. The deletion after it must also work with cloud switched off.
  awaitTask(api.uploadCloudMediaBatch({mediaRow(4, folder)}));
  EXPECT_EQ(awaitTask(api.disableCloud(true)), (CloudStatus{false, 0, std::nullopt, std::nullopt}));
  awaitTask(api.deleteCloudData());
}

TEST_F(ApiStandinTest, InferenceAnswersFollowFromTheirInput) {
  signUp();
  // The first and third images have the same bytes but different hashes. Their equal captions show
  // that the answer follows the image, not its hash.
  const CaptionResponse captions =
      awaitTask(api.caption({jpeg('a'), jpeg('b'), jpeg('a')}, {fileHash(1), fileHash(2), fileHash(3)}));
  ASSERT_EQ(captions.captions.size(), 3);
  EXPECT_EQ(captions.captions[0], captions.captions[2]);

  const EmbedResponse embedded = awaitTask(api.embed({jpeg('a'), jpeg('b'), jpeg('a')}));
  EXPECT_EQ(embedded.modelId, QStringLiteral("siglip2-vit-b-16"));
  ASSERT_EQ(embedded.embeddings.size(), 3u);
  EXPECT_EQ(embedded.embeddings[0], embedded.embeddings[2]);
  EXPECT_NE(embedded.embeddings[0], embedded.embeddings[1]);
  // Summed in double to keep rounding small; the tolerance of 1e-4 covers the float components of
  // a vector that should have length one.
  double norm = 0;
  for (const float value : embedded.embeddings[1]) norm += double(value) * value;
  EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-4);

  try {
    awaitTask(api.embed({QByteArray("GIF89a")}));
    FAIL() << "an image that is no JPEG was embedded";
  } catch (const ApiBadRequestException& error) {
    EXPECT_EQ(error.statusCode(), 422);
  }

  // The surrounding spaces must be gone from the resulting term.
  const query::QueryPlan plan = awaitTask(api.decompose(QStringLiteral(" red car "), Json::object()));
  ASSERT_EQ(plan.semanticQueries.size(), 1u);
  EXPECT_EQ(plan.semanticQueries[0].term, "red car");

  const CaptioningProgress progress = awaitTask(api.getCaptioningProgress());
  EXPECT_FALSE(progress.isVisible());
  awaitTask(api.health());
}


// Faults that tests arm in the stand-in reach the client as the kinds its callers handle, and
// registered captions are answered for their file hashes.
class StandinTestControlsTest : public ::testing::Test {
 protected:
  CloudStandinProcess standin{CloudStandinProcess::Options{.testControls = true}};
  ManualTimerSource timers;
  QString sessionToken;
  ApiService api{standin.baseUrl(),
                 [this]() -> QCoro::Task<std::optional<QString>> {
                   if (sessionToken.isEmpty()) co_return std::nullopt;
                   co_return std::optional<QString>(sessionToken);  // a copy: co_return moves lvalues
                 },
                 &timers};

  void SetUp() override {
    // Runs before the test body arms any fault, so registration can never use up a fault meant for
    // the caption call.
    sessionToken = awaitTask(api.registerAccount(QStringLiteral("ana@example.org"), QStringLiteral("Ana"),
                                                 QStringLiteral("Berg"), true, QStringLiteral("long enough 1")))
                       .token;
  }
  CaptionResponse caption() { return awaitTask(api.caption({jpeg('a')}, {fileHash(1)})); }
};

TEST_F(StandinTestControlsTest, InjectedFaultsArriveAsTheirKindsAndRunOut) {
  // "times" of 1 limits the fault to one request. The retry time is sent as the text "30" and must
  // arrive as 30 seconds.
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "status", "status": 429,
                          "retry_after": "30", "times": 1})");
  try {
    caption();
    FAIL() << "no rate limit";
  } catch (const ApiRateLimitException& error) {
    EXPECT_EQ(error.retryAfter(), std::chrono::seconds(30));
  }
  EXPECT_EQ(caption().captions.size(), 1);  // the fault ran out

  struct Case {
    // A fragment of JSON members, completed with method, path and braces in the loop.
    const char* fault;
    std::optional<ApiException::Kind> kind;  // none: a failure of another kind (a reply that is no JSON)
  };
  for (const Case& c : {Case{R"("kind": "status", "status": 503)", ApiException::Kind::server},
                        Case{R"("kind": "drop_before")", ApiException::Kind::network},
                        Case{R"("kind": "drop_after")", ApiException::Kind::network},
                        Case{R"("kind": "malformed")", std::nullopt}}) {
    // No "times" is given, so a fault serves one request and is used up by the time the next case
    // arms its own.
    standin.injectFault(QByteArray(R"({"method": "POST", "path": "/api/v1/*", )") + c.fault + "}");
    try {
      caption();
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << c.fault << ": no failure";
    } catch (const ApiException& error) {
      // The malformed case expects no kind, so it fails if it lands here and passes only in the
      // handler below. The other three are the reverse, as their kind is not nullopt.
      EXPECT_EQ(std::optional(error.kind()), c.kind) << c.fault << ": " << error.message().toStdString();
    } catch (const std::exception& error) {
      EXPECT_EQ(c.kind, std::nullopt) << c.fault << ": " << error.what();
    }
  }
  // A fault that lets its first request through, then fails every later one until cleared.
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "status", "status": 500,
                          "skip": 1, "times": 0})");
  EXPECT_EQ(caption().captions.size(), 1);
  // Two failures in a row tell a fault without end ("times" of 0) from one that serves a single
  // request.
  EXPECT_THROW(caption(), ApiServerException);
  EXPECT_THROW(caption(), ApiServerException);
  standin.clearFaults();
  EXPECT_EQ(caption().captions.size(), 1);
}

// A held request is answered as usual once its time is up, a file of the model hub too (the
// screen tour holds a model download this way to see its banner).
TEST_F(StandinTestControlsTest, ADelayHoldsARequestThenAnswersItAsUsual) {
  // Must equal the delay_ms written out in both fault strings below.
  constexpr qint64 kDelayMs = 300;
  const QByteArray model = "/face/yunet/face_detection_yunet_2026may.onnx";
  standin.injectFault(R"({"method": "GET", "path": "/face/*", "kind": "delay", "delay_ms": 300})");
  standin.injectFault(R"({"method": "POST", "path": "/api/v1/caption", "kind": "delay", "delay_ms": 300})");
  QElapsedTimer held;
  held.start();
  EXPECT_EQ(standin.getStatus(model), 200);
  // restart() returns the time so far and sets the clock back to zero, so the later check measures
  // the caption call alone. Only lower bounds are tested, so a slow machine cannot fail them.
  EXPECT_GE(held.restart(), kDelayMs);
  EXPECT_EQ(caption().captions.size(), 1);
  EXPECT_GE(held.elapsed(), kDelayMs);
  // Each ran out after its one request; the files meet the other kinds too.
  standin.injectFault(R"({"method": "GET", "path": "/face/*", "kind": "status", "status": 503})");
  EXPECT_EQ(standin.getStatus(model), 503);
  EXPECT_EQ(standin.getStatus(model), 200);
}

TEST_F(StandinTestControlsTest, AnswersRegisteredCaptionsForTheirFileHashes) {
  // The quotation marks inside the caption check that it is escaped properly on the way in and
  // out.
  standin.registerCaptions({{fileHash(1), QStringLiteral("A dog on a \"Sunrise\" beach")}});
  // Both images have the same bytes, which alone would give equal captions. The difference
  // expected below can only come from hash 1 being registered and hash 2 not.
  const CaptionResponse answered = awaitTask(api.caption({jpeg('a'), jpeg('a')}, {fileHash(1), fileHash(2)}));
  ASSERT_EQ(answered.captions.size(), 2);
  EXPECT_EQ(answered.captions[0], QStringLiteral("A dog on a \"Sunrise\" beach"));
  EXPECT_NE(answered.captions[1], answered.captions[0]);  // the made-up caption of the image
}

}  // namespace
}  // namespace zentu::testing
