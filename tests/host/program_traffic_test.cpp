// SPDX-License-Identifier: GPL-3.0-or-later
// The real program, with every name lookup and every connection to an internet address it or a
// process it starts makes recorded from outside (tests/support/traffic_recorder.cpp, loaded with
// LD_PRELOAD). Started without an account over a folder of photos, it scans them and does the
// rest of a start's work, and asks nothing of any address: no update check, no model or place
// table from a default address, no telemetry, and its log says nothing of the cloud. Signed in,
// it asks the user's service alone, models included.

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/program_home.h"
#include "support/solid_jpeg.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <signal.h>

namespace zentu::testing {
namespace {

// A home with a folder of two photos the program has not scanned yet, with face grouping on.
struct TrafficHome {
  ProgramHome home;
  QString photos = home.path(QStringLiteral("home/Pictures"));
  QString traffic = home.path(QStringLiteral("traffic.log"));
  SystemClock clock;

  explicit TrafficHome(bool withoutAccount) {
    EXPECT_TRUE(QDir().mkpath(photos));
    for (const auto& [name, color] : {std::pair{"a.jpg", Qt::red}, std::pair{"b.jpg", Qt::blue}}) {
      QFile file(QDir(photos).filePath(QString::fromLatin1(name)));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(solidJpeg(color));
    }
    auto library = DatabaseService::_openAtSync(home.library(), clock);
    library->setUsedWithoutAccount(withoutAccount);
    library->setFaceClusteringEnabled(true);
    library->insertScanFolder(ScanFolder{std::nullopt, photos, clock.nowSeconds(), std::nullopt, false, true});
  }

  // Signs up at the service as the program would, its session kept where the program finds it
  // on a computer without a keyring.
  void signUpAt(const QString& service) {
    auto library = DatabaseService::_openAtSync(home.library(), clock);
    const QDir app(home.appFolder());
    auto storage = ProtectedFileSecureStorage::openPlainAt(app.filePath(QStringLiteral("session.json")),
                                                           app.filePath(QStringLiteral("auth.json")));
    std::unique_ptr<AuthService> auth;
    ApiService api(service, [&auth]() -> QCoro::Task<std::optional<QString>> {
      co_return auth ? auth->token() : std::nullopt;
    });
    auth = std::make_unique<AuthService>(api, *library, *storage, []() -> QCoro::Task<void> { co_return; }, clock);
    awaitTask(auth->init());
    awaitTask(auth->signUp(QStringLiteral("ana@example.org"), QStringLiteral("a long enough passphrase"),
                           QStringLiteral("Ana"), QStringLiteral("Berg"), false));
    ASSERT_TRUE(auth->isAuthenticated());
  }

  // What the log must show before the program goes on, and what is done then.
  struct Stage {
    QStringList awaited;
    std::function<void()> then;
  };

  // Starts the program, goes through the stages, ends it with SIGTERM; the log.
  QString run(const std::vector<Stage>& stages) {
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZENTU_TRAFFIC_RECORDER));
    environment.insert(QStringLiteral("ZENTU_TRAFFIC_LOG"), traffic);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(ZENTU_HOST_PATH), {});
    EXPECT_TRUE(program.waitForStarted(20'000));
    QString log;
    for (const Stage& stage : stages) {
      const auto seen = [&log, &stage] {
        return std::all_of(stage.awaited.begin(), stage.awaited.end(),
                           [&log](const QString& line) { return log.contains(line); });
      };
      while (!seen()) {
        if (!program.waitForReadyRead(120'000)) {
          ADD_FAILURE() << "the program did not get on: " << log.toStdString();
          break;
        }
        log += QString::fromUtf8(program.readAll());
      }
      if (stage.then) stage.then();
    }
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(60'000)) << log.toStdString();
    log += QString::fromUtf8(program.readAll());
    EXPECT_EQ(program.exitCode(), 0) << log.toStdString();
    return log;
  }
  QString runUntil(const QStringList& awaited) { return run({{awaited, {}}}); }

  // The log's lines of a start's first frame, its first scan's end and the face models' look
  // (which fetches them when a service is named).
  static QStringList scannedStart() {
    return {QStringLiteral("[boot] first frame"), QStringLiteral("[indexer] first scan of"),
            QStringLiteral("face models cached=")};
  }

  // A start up to its first scan and the face models' look; the log.
  QString runUntilScanned() {
    const QString log = runUntil(scannedStart());
    auto library = DatabaseService::_openAtSync(home.library(), clock);
    EXPECT_EQ(library->countMedia(), 2) << log.toStdString();
    return log;
  }

  // Each recorded lookup or connection: "<what> <address>".
  QStringList recorded() const {
    QFile file(traffic);
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
      lines << line.section(u' ', 1);  // without the process id
    }
    return lines;
  }
};

TEST(ProgramTrafficTest, WithoutAnAccountTheProgramContactsNothing) {
  TrafficHome home(true);
  home.runUntilScanned();
  EXPECT_EQ(home.recorded(), QStringList());
}

// Nor does its log speak of the cloud: no update check, no upload, and a photo the watcher
// indexes is added whole, with no failure for the embedding that is not asked for.
TEST(ProgramTrafficTest, WithoutAnAccountTheLogSaysNothingOfTheCloud) {
  TrafficHome home(true);
  const QString added = QDir(home.photos).filePath(QStringLiteral("c.jpg"));
  const QString log = home.run({{TrafficHome::scannedStart(),
                                 [&added] {
                                   QFile file(added);
                                   ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                                   file.write(solidJpeg(Qt::green));
                                 }},
                                {{QStringLiteral("[index] WatcherIndexAdded: ") + added}, {}}});
  for (const char* cloud : {"[updater]", "update feed", "WatcherIndexFailed", "no auth token", "upload", "policy="}) {
    EXPECT_FALSE(log.contains(QString::fromLatin1(cloud))) << cloud << "\n" << log.toStdString();
  }
  EXPECT_EQ(DatabaseService::_openAtSync(home.home.library(), home.clock)->countMedia(), 3) << log.toStdString();
  EXPECT_EQ(home.recorded(), QStringList());
}

TEST(ProgramTrafficTest, SignedInTheProgramContactsOnlyTheUsersService) {
  CloudStandinProcess service;
  TrafficHome home(false);
  home.signUpAt(service.baseUrl());
  const QString first = home.runUntilScanned();
  const QString allowed = QStringLiteral("connect 127.0.0.1:%1").arg(service.port());
  // The models were asked of the service (a first start fetches them).
  EXPECT_TRUE(home.recorded().contains(allowed)) << first.toStdString();
  // The next start gives the photos to the face models: ONNX Runtime is loaded and runs (the
  // stand-in's files are no real models, so loading them fails after the runtime started).
  const QString second = home.runUntil({QStringLiteral("[boot] first frame"), QStringLiteral("[face queue] batch")});
  const QStringList recorded = home.recorded();
  for (const QString& line : recorded) EXPECT_EQ(line, allowed) << second.toStdString();
}

}  // namespace
}  // namespace zentu::testing
