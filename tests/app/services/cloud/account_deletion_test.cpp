// SPDX-License-Identifier: GPL-3.0-or-later
// Deleting the account end to end against the cloud stand-in, with two devices (two library
// folders, two sessions of one account): what is removed and what is kept on this computer, with
// its library kept or removed, and in the cloud, and that a failed cloud call leaves everything
// as it was. Then the start-up re-arm of previously synced rows and the push of the included
// folders.

#include "app/services/cloud/account_deletion.h"
#include "app/utils/api_exception.h"
#include "app/services/cloud/cloud_resync_rearm.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/library/database_test_support.h"

#include "support/await_task.h"
#include "support/cloud_account_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

using Device = CloudDevice;

class AccountDeletionTest : public CloudStandinTest {
 protected:
  std::unique_ptr<Device> device(const QString& name, bool signUp) {
    return signedInDevice(signUp, name, QStringLiteral("linux"));
  }

  // A library with a folder, a private folder, media (one held by the cloud), a trip the user
  // named, a named person, accepted terms, thumbnails and an original photo outside it.
  static void fill(Device& d) {
    ScanFolder folder;
    folder.path = d.root.filePath(QStringLiteral("photos"));
    folder.cloudIncluded = true;
    d.store->insertScanFolder(folder);
    ScanFolder secret;
    secret.path = d.root.filePath(QStringLiteral("secret"));
    secret.isPrivate = true;
    d.store->insertScanFolder(secret);
    for (int i = 0; i < 3; ++i) {
      d.store->insertMedia(makeMedia(folder.path + QStringLiteral("/%1.jpg").arg(i), QStringLiteral("h%1").arg(i)));
    }
    d.store->markCloudSynced(1, true);
    d.store->setCloudInclusionSyncedMarker(QStringLiteral("v223:") + folder.path);
    const qint64 trip = d.store->insertTrip(QStringLiteral("Detected"), 1, 2, std::nullopt, 1, 1);
    d.store->linkMediaTrip(1, trip);
    d.store->renameTrip(trip, QStringLiteral("Lisbon with Mia"));
    d.store->insertFaceCluster(FaceCluster{.name = QStringLiteral("Mia"), .photoCount = 1});
    d.store->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
    touch(folder.path + QStringLiteral("/0.jpg"));
    touch(d.folders.thumbnailsFolder() + QStringLiteral("/h0.jpg"));
    touch(d.folders.thumbnailsFolder() + QStringLiteral("/h1_frames/0.jpg"));
  }

  // What this computer's library holds, in one line.
  static QString library(Device& d) {
    const auto column = [&d](const char* sql) {
      QStringList values;
      for (const SqlRow& row : d.store->rawSelect(QString::fromLatin1(sql))) {
        values << row.text(row.columnNames().front()).value_or(QStringLiteral("-"));
      }
      return values.join(u',');
    };
    return QStringLiteral("items %1; private folders %2 of %3; trips %4; people %5; terms %6")
        .arg(d.store->countMedia())
        .arg(column("SELECT CAST(COUNT(*) AS TEXT) FROM scan_folders WHERE is_private = 1"),
             column("SELECT CAST(COUNT(*) AS TEXT) FROM scan_folders"), column("SELECT user_name FROM trips"),
             column("SELECT name FROM face_clusters"), d.store->getTermsAcceptedVersion().value_or(QStringLiteral("-")));
  }
};

TEST_F(AccountDeletionTest, RemovesTheCloudAccountAndTheSessionAndKeepsOrRemovesTheLibraryAsAsked) {
  struct Case {
    LibraryOnThisComputer choice;
    QString library;
    bool sameDeviceId;  // the settings stayed with the library
    bool thumbnails;
  };
  const QString kept = QStringLiteral("items 3; private folders 1 of 2; trips Lisbon with Mia; people Mia; terms ") +
                       TermsAcceptanceState::kCurrentTermsVersion;
  const Case cases[] = {
      {LibraryOnThisComputer::keep, kept, true, true},
      {LibraryOnThisComputer::remove, QStringLiteral("items 0; private folders 0 of 0; trips ; people ; terms -"), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice == LibraryOnThisComputer::keep ? "keep" : "remove");
    auto mine = device(QStringLiteral("desk"), true);
    auto other = device(QStringLiteral("laptop"), false);
    fill(*mine);
    fill(*other);
    ASSERT_EQ(library(*mine), kept);
    awaitTask(mine->api->enableCloud());
    awaitTask(mine->api->createMcpToken(QStringLiteral("phone")));
    ASSERT_EQ(awaitTask(other->api->listDevices()).devices.size(), 2u);
    const QString oldDeviceId = mine->store->getOrCreateDeviceId();
    touch(mine->folders.appFolder() + QStringLiteral("/models/kept.onnx"));

    awaitTask(deleteAccountAndCleanup(*mine->api, *mine->auth, *mine->store, mine->folders, c.choice));

    // This computer: signed out with no stored session, and nothing left of the account.
    EXPECT_FALSE(mine->auth->isAuthenticated());
    EXPECT_EQ(awaitTask(mine->keyring.read(AuthService::kTokenKey)), std::nullopt);
    EXPECT_EQ(mine->auth->lastEmail(), std::nullopt) << "the address of an account that is gone";
    EXPECT_EQ(mine->store->getCloudSyncProgress().synced, 0) << "the cloud's copies went with the account";
    EXPECT_EQ(mine->store->getCloudInclusionSyncedMarker(), std::nullopt);
    // The library, as asked.
    EXPECT_EQ(library(*mine), c.library);
    EXPECT_EQ(mine->store->getOrCreateDeviceId() == oldDeviceId, c.sameDeviceId);
    EXPECT_EQ(QFile::exists(mine->folders.thumbnailsFolder() + QStringLiteral("/h0.jpg")), c.thumbnails);
    // Kept either way: the user's own photos and the application's other files.
    EXPECT_TRUE(QFile::exists(mine->root.filePath(QStringLiteral("photos/0.jpg"))));
    EXPECT_TRUE(QFile::exists(mine->folders.appFolder() + QStringLiteral("/models/kept.onnx")));
    EXPECT_TRUE(QFile::exists(mine->folders.databasePath()));

    // The cloud: the account and everything it held are gone, so neither a sign-in nor the other device's session works.
    for (const char* table : {"accounts", "devices", "mcp_tokens"}) {
      EXPECT_EQ(standinColumn((std::string("SELECT COUNT(*) FROM ") + table).c_str()),
                QStringList{QStringLiteral("0")})
          << table;
    }
    EXPECT_THROW(awaitTask(mine->api->login(kAccountEmail, kAccountPassword)), ApiAuthException);
    EXPECT_THROW(awaitTask(other->api->listDevices()), ApiAuthException);
    // The other computer's own library is not this computer's to change.
    EXPECT_EQ(library(*other), kept);
    EXPECT_TRUE(QFile::exists(other->folders.thumbnailsFolder() + QStringLiteral("/h0.jpg")));
  }
}

TEST_F(AccountDeletionTest, AFailedCloudDeletionChangesNothing) {
  struct Case {
    const char* name;
    const char* fault;
  };
  const Case cases[] = {
      {"connection lost", R"({"method":"DELETE","path":"/api/v1/account","kind":"drop_before"})"},
      {"server error", R"({"method":"DELETE","path":"/api/v1/account","kind":"status","status":503})"},
  };
  auto mine = device(QStringLiteral("desk"), true);
  fill(*mine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin.clearFaults();
    standin.injectFault(c.fault);
    EXPECT_THROW(awaitTask(deleteAccountAndCleanup(*mine->api, *mine->auth, *mine->store, mine->folders,
                                                   LibraryOnThisComputer::remove)),
                 ApiException);
    EXPECT_TRUE(mine->auth->isAuthenticated());
    EXPECT_EQ(mine->store->countMedia(), 3);
    EXPECT_TRUE(QFile::exists(mine->folders.thumbnailsFolder() + QStringLiteral("/h0.jpg")));
  }
  standin.clearFaults();
  EXPECT_NO_THROW(awaitTask(mine->api->listDevices())) << "the account is still there";
}

// ---- the start-up re-arm

class CloudResyncRearmTest : public AccountDeletionTest {
 protected:
  void SetUp() override {
    mine = device(QStringLiteral("desk"), true);
    awaitTask(mine->api->enableCloud());
  }
  qint64 addSynced(int count) {
    qint64 last = 0;
    for (int i = 0; i < count; ++i) {
      ++_made;
      last = mine->store->insertMedia(makeMedia(QStringLiteral("/p/%1.jpg").arg(_made), QStringLiteral("s%1").arg(_made)));
      mine->store->markCloudSynced(last, true);
    }
    return last;
  }
  qint64 addFolder(const QString& path, bool included, bool isPrivate = false) {
    ScanFolder folder;
    folder.path = path;
    folder.cloudIncluded = included;
    folder.isPrivate = isPrivate;
    return mine->store->insertScanFolder(folder);
  }
  std::unique_ptr<Device> mine;

 private:
  int _made = 0;
};

TEST_F(CloudResyncRearmTest, RearmsSyncedRowsOnlyOncePerMarkerAndNeverWhileAResyncIsPending) {
  struct Case {
    const char* name;
    int synced;
    bool pending;
    bool currentMarker;
    bool rearmed;
    bool markerCurrentAfter;  // later synced rows are known to be of the current format
  };
  const Case cases[] = {
      {"old library", 4, false, false, true, true},
      // Its rows can only be synced by this build from now on.
      {"nothing synced", 0, false, false, false, true},
      {"resync already pending", 4, true, false, false, false},
      {"marker current", 4, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    awaitTask(mine->store->deleteAndReopenEmpty());
    addSynced(c.synced);
    mine->store->insertMedia(makeMedia(QStringLiteral("/p/unsynced.jpg"), QStringLiteral("u")));
    mine->store->setCloudResyncPending(c.pending);
    if (c.currentMarker) mine->store->setCloudResyncSchemaMarker();

    ::testing::internal::CaptureStdout();
    rearmCloudSyncedRows(*mine->store);
    const std::string out = ::testing::internal::GetCapturedStdout();

    const CloudSyncProgress progress = mine->store->getCloudSyncProgress();
    EXPECT_EQ(progress.synced, c.rearmed ? 0 : c.synced);
    EXPECT_EQ(mine->store->isCloudResyncPending(), c.rearmed || c.pending);
    EXPECT_EQ(out.find("re-armed 4 previously-synced rows") != std::string::npos, c.rearmed) << out;
    if (c.rearmed) EXPECT_EQ(mine->store->getCloudResyncSchemaMarker(), QStringLiteral("feature08-v5"));
    // A later start: a marker made current stops a second re-arm even once the upload cleared
    // the pending flag; any other library is re-armed then.
    const bool markerCurrent = c.markerCurrentAfter;
    addSynced(1);
    mine->store->setCloudResyncPending(false);
    ::testing::internal::CaptureStdout();
    rearmCloudSyncedRows(*mine->store);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(mine->store->getCloudSyncProgress().synced, markerCurrent ? progress.synced + 1 : 0);
  }
}

TEST_F(CloudResyncRearmTest, PushesTheIncludedFoldersWhenTheyChangedAndRetriesAFailedPushAtTheNextStart) {
  const auto held = [this] {
    return standinColumn("SELECT folder_path FROM included_folders ORDER BY folder_path");
  };
  const auto start = [this] {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    awaitTask(pushCloudInclusion(*mine->store, *mine->api));
    return ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(start(), "") << "no folders: nothing to push";
  EXPECT_EQ(mine->store->getCloudInclusionSyncedMarker(), std::nullopt);

  addFolder(QStringLiteral("/photos/b"), true);
  addFolder(QStringLiteral("/photos/a"), true);
  addFolder(QStringLiteral("/photos/secret"), true, /*isPrivate=*/true);
  standin.injectFault(R"({"method":"PUT","path":"/api/v1/cloud/included-folders","kind":"status","status":503})");
  EXPECT_NE(start().find("[boot] server inclusion-list push failed: "), std::string::npos);
  EXPECT_EQ(mine->store->getCloudInclusionSyncedMarker(), std::nullopt) << "a failed push is tried again";
  EXPECT_TRUE(held().isEmpty());

  standin.clearFaults();
  EXPECT_NE(start().find("[boot] synced 2 included folder(s) to the server."), std::string::npos);
  EXPECT_EQ(held(), (QStringList{QStringLiteral("/photos/a"), QStringLiteral("/photos/b")}))
      << "a private folder never reaches the cloud";
  EXPECT_EQ(mine->store->getCloudInclusionSyncedMarker(), QStringLiteral("v223:/photos/a\n/photos/b"));

  // A folder the cloud mode does not include changes nothing, so nothing is sent.
  addFolder(QStringLiteral("/photos/c"), false);
  standin.injectFault(R"({"method":"PUT","path":"/api/v1/cloud/included-folders","kind":"status","status":503})");
  EXPECT_EQ(start(), "");

  // Signed out: the push fails with the authentication error at every start until it succeeds.
  standin.clearFaults();
  const qint64 d = addFolder(QStringLiteral("/photos/d"), true);
  Q_UNUSED(d);
  awaitTask(mine->auth->signOut());
  for (int run = 0; run < 2; ++run) EXPECT_NE(start().find("push failed"), std::string::npos);
  awaitTask(mine->auth->signIn(kAccountEmail, kAccountPassword));
  EXPECT_NE(start().find("synced 3 included folder(s)"), std::string::npos);
  EXPECT_EQ(held().size(), 3);
}

TEST(CloudInclusionMarkerTest, DependsOnlyOnTheIncludedPublicFolders) {
  const auto folder = [](const char* path, bool included, bool isPrivate = false) {
    ScanFolder f;
    f.path = QString::fromUtf8(path);
    f.cloudIncluded = included;
    f.isPrivate = isPrivate;
    return f;
  };
  EXPECT_EQ(cloudInclusionMarker({folder("/b", true), folder("/a", true)}), QStringLiteral("v223:/a\n/b"));
  EXPECT_EQ(cloudInclusionMarker({folder("/a", true), folder("/b", true)}),
            cloudInclusionMarker({folder("/b", true), folder("/a", true), folder("/c", false)}));
  EXPECT_EQ(cloudInclusionMarker({folder("/a", false), folder("/s", true, true)}), QStringLiteral("v223:"));
}

}  // namespace
}  // namespace zentu::testing
