// The real program, with every name lookup and every connection to an internet address it or a
// process it starts makes recorded from outside (tests/support/traffic_recorder.cpp, loaded with
// LD_PRELOAD). Started without an account over a folder of photos, it scans them and does the
// rest of a start's work, and asks nothing of any address: no update check, no model or place
// table from a default address, no telemetry.

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "support/program_home.h"
#include "support/solid_jpeg.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

namespace zentu::testing {
namespace {

TEST(ProgramTrafficTest, WithoutAnAccountTheProgramContactsNothing) {
  ProgramHome home;
  const QString photos = home.path(QStringLiteral("home/Pictures"));
  ASSERT_TRUE(QDir().mkpath(photos));
  for (const auto& [name, color] : {std::pair{"a.jpg", Qt::red}, std::pair{"b.jpg", Qt::blue}}) {
    QFile file(QDir(photos).filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(solidJpeg(color));
  }
  {
    SystemClock clock;
    auto library = DatabaseService::_openAtSync(home.library(), clock);
    library->setUsedWithoutAccount(true);
    library->setFaceClusteringEnabled(true);
    library->insertScanFolder(ScanFolder{std::nullopt, photos, clock.nowSeconds(), std::nullopt, false, true});
  }
  const QString traffic = home.path(QStringLiteral("traffic.log"));
  QProcessEnvironment environment = home.environment();
  environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZENTU_TRAFFIC_RECORDER));
  environment.insert(QStringLiteral("ZENTU_TRAFFIC_LOG"), traffic);

  QProcess program;
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(QStringLiteral(ZENTU_HOST_PATH), {});
  ASSERT_TRUE(program.waitForStarted(20'000));
  QString log;
  // The folder's first scan and its upload decision, and the face models' look, which fetches
  // them when a service is named.
  const auto seen = [&log] {
    return log.contains(QStringLiteral("[boot] first frame")) && log.contains(QStringLiteral("[indexer] policy=")) &&
           log.contains(QStringLiteral("face models cached="));
  };
  while (!seen()) {
    ASSERT_TRUE(program.waitForReadyRead(120'000)) << log.toStdString();
    log += QString::fromUtf8(program.readAll());
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
  ASSERT_TRUE(program.waitForFinished(60'000)) << log.toStdString();
  log += QString::fromUtf8(program.readAll());
  EXPECT_EQ(program.exitCode(), 0) << log.toStdString();

  {
    SystemClock clock;
    auto library = DatabaseService::_openAtSync(home.library(), clock);
    EXPECT_EQ(library->countMedia(), 2) << log.toStdString();
  }
  QFile recorded(traffic);
  const QString lines = recorded.open(QIODevice::ReadOnly) ? QString::fromUtf8(recorded.readAll()) : QString();
  EXPECT_TRUE(lines.isEmpty()) << lines.toStdString();
}

}  // namespace
}  // namespace zentu::testing
