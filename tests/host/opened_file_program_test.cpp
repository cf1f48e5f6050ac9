// SPDX-License-Identifier: GPL-3.0-or-later
// "Open with Zentu" through the real program: a running instance is handed a file by a second
// start, which names it relative to the folder it was started in, and opens it in the detail view
// (indexing it first when the library has no row for it); a file that is not there is said.

#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "support/program_home.h"
#include "support/solid_jpeg.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <signal.h>

namespace zentu::testing {
namespace {

// Reads the program's merged output until it holds `line`; false when it stops before.
bool readUntil(QProcess& program, QString& log, const QString& line) {
  while (!log.contains(line)) {
    if (!program.waitForReadyRead(120'000)) return false;
    log += QString::fromUtf8(program.readAll());
  }
  return true;
}

TEST(OpenedFileProgramTest, ARunningZentuOpensWhatASecondStartIsAskedToOpen) {
  ProgramHome home;
  const QString photos = home.path(QStringLiteral("home/Pictures"));
  ASSERT_TRUE(QDir().mkpath(photos));
  {
    QFile file(QDir(photos).filePath(QStringLiteral("new photo.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(solidJpeg(Qt::red));
  }
  {
    SystemClock clock;
    auto library = DatabaseService::_openAtSync(home.library(), clock);
    library->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
    library->setUsedWithoutAccount(true);
    library->setOnboarded();
    library->insertScanFolder(ScanFolder{std::nullopt, photos, clock.nowSeconds(), std::nullopt, false, true});
  }
  QProcess running;
  running.setProcessEnvironment(home.environment());
  running.setProcessChannelMode(QProcess::MergedChannels);
  running.start(QStringLiteral(ZENTU_HOST_PATH), {});
  QString log;
  ASSERT_TRUE(readUntil(running, log, QStringLiteral("[gate] navigation shell"))) << log.toStdString();

  const auto secondStart = [&](const QString& argument) {
    QProcess second;
    second.setProcessEnvironment(home.environment());
    second.setWorkingDirectory(photos);
    second.start(QStringLiteral(ZENTU_HOST_PATH), {argument});
    EXPECT_TRUE(second.waitForFinished(30'000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  };
  // Whether the start's own catch-up or the opening indexes it first, it opens.
  secondStart(QStringLiteral("new photo.jpg"));
  EXPECT_TRUE(readUntil(running, log, QStringLiteral("in the detail view: %1/new photo.jpg").arg(photos)))
      << log.toStdString();
  secondStart(QStringLiteral("file://") + QString::fromUtf8(QUrl::toPercentEncoding(photos + QStringLiteral("/gone.jpg"), "/")));
  EXPECT_TRUE(readUntil(running, log, QStringLiteral("[open file] not opened: %1/gone.jpg").arg(photos)))
      << log.toStdString();

  ::kill(static_cast<pid_t>(running.processId()), SIGTERM);
  EXPECT_TRUE(running.waitForFinished(60'000));
  EXPECT_EQ(running.exitCode(), 0);
}

}  // namespace
}  // namespace zentu::testing
