// SPDX-License-Identifier: GPL-3.0-or-later
// The fault run: the library's work (a scan of a public and a private folder, the private
// folder's switch flipped, people renamed) in a process of its own (tests/support/
// fault_run_driver.cpp), killed 50 times at points drawn from a fixed seed, by SIGKILL or
// SIGTERM in turn. After each kill a checker opens the library and finds it whole: every rename
// and switch acknowledged before the signal stored, every row a file of the folders, nothing of
// the private folder on the public side while it is private; and in the end every photo indexed.

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <random>

#include <signal.h>

namespace zentu::testing {
namespace {

constexpr int kKills = 50;
constexpr int kPublicPhotos = 24;
constexpr int kPrivatePhotos = 12;

void writePhoto(const QString& path, int shade) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((shade * 37) % 360, 200, 60 + shade % 150));
  ASSERT_TRUE(image.save(path, "JPEG"));
}

// What the driver acknowledged: the highest round of each person's name, and the switch.
struct Acknowledged {
  std::map<qint64, int> rounds;
  std::optional<bool> isPrivate;
  bool completed = false;

  void take(const QByteArray& line) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts[0] == "N" && parts.size() == 3) rounds[parts[1].toLongLong()] = parts[2].toInt();
    if (parts[0] == "V" && parts.size() == 2) isPrivate = parts[1] == "1";
    if (parts[0] == "C") completed = true;
  }
};

TEST(FaultRunTest, EveryKillLeavesTheLibraryWholeAndEveryAcknowledgedChangeStored) {
  QTemporaryDir dir;
  const QString open = dir.filePath(QStringLiteral("Pictures"));
  const QString vault = dir.filePath(QStringLiteral("Private"));
  for (int k = 0; k < kPublicPhotos; ++k) writePhoto(open + QStringLiteral("/p%1.jpg").arg(k), k);
  for (int k = 0; k < kPrivatePhotos; ++k) writePhoto(vault + QStringLiteral("/q%1.jpg").arg(k), 100 + k);
  const QString library = dir.filePath(QStringLiteral("zentu.db"));
  const QString cache = dir.filePath(QStringLiteral("thumbnails"));
  ManualClock clock;
  std::mt19937 draws(20261217);
  std::uniform_int_distribution<int> linesBeforeTheKill(1, 12);

  Acknowledged acknowledged;
  int kills = 0;
  for (int run = 0; run <= kKills; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool last = run == kKills;
    const int signal = run % 2 == 0 ? SIGKILL : SIGTERM;
    QProcess driver;
    driver.start(QStringLiteral(ZENTU_FAULT_DRIVER_PATH), {library, cache, open, vault});
    ASSERT_TRUE(driver.waitForStarted());
    const int killAfter = last ? std::numeric_limits<int>::max() : linesBeforeTheKill(draws);
    int lines = 0;
    bool ended = false;
    while (lines < killAfter && !ended) {
      if (!driver.canReadLine() && !driver.waitForReadyRead(60'000)) {
        ended = driver.state() != QProcess::Running;
        if (!ended) FAIL() << "the driver stopped answering: " << driver.readAllStandardError().toStdString();
      }
      while (driver.canReadLine() && lines < killAfter) {
        acknowledged.take(driver.readLine().trimmed());
        ++lines;
      }
    }
    if (driver.state() == QProcess::Running && !last) {
      ::kill(static_cast<pid_t>(driver.processId()), signal);
      ++kills;
    }
    ASSERT_TRUE(driver.state() == QProcess::NotRunning || driver.waitForFinished(60'000));
    while (driver.canReadLine()) acknowledged.take(driver.readLine().trimmed());
    if (last) ASSERT_EQ(driver.exitCode(), 0) << driver.readAllStandardError().toStdString();

    // The checker.
    const auto db = DatabaseService::_openAtSync(library, clock);
    EXPECT_EQ(*db->rawSelect(QStringLiteral("PRAGMA integrity_check")).front().text(QStringLiteral("integrity_check")),
              QStringLiteral("ok"));
    int highest = 0;
    for (const auto& [person, round] : acknowledged.rounds) {
      const std::optional<FaceCluster> stored = db->getFaceCluster(person);
      ASSERT_TRUE(stored.has_value()) << person;
      const int storedRound = stored->name.value_or(QString()).mid(1).toInt();
      EXPECT_GE(storedRound, round) << "person " << person << " lost an acknowledged name";
    }
    for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT name FROM face_clusters"))) {
      highest = std::max(highest, row.text(QStringLiteral("name")).value_or(QString()).mid(1).toInt());
    }
    // The switch follows the round (private while round / 3 is even), stored after the rename:
    // the kill may come between the two.
    std::optional<bool> vaultPrivate;
    for (const ScanFolder& folder : db->listScanFolders()) {
      if (folder.path == vault) vaultPrivate = folder.isPrivate;
    }
    if (acknowledged.isPrivate) {
      ASSERT_TRUE(vaultPrivate.has_value());
      const auto privateAt = [](int round) { return (round / 3) % 2 == 0; };
      EXPECT_TRUE(*vaultPrivate == privateAt(highest) || *vaultPrivate == privateAt(std::max(0, highest - 1)))
          << "round " << highest << ", private " << *vaultPrivate;
    }
    QSet<QString> paths;
    for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT file_path FROM media"))) {
      const QString path = row.text(QStringLiteral("file_path")).value_or(QString());
      EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
      EXPECT_FALSE(paths.contains(path)) << path.toStdString();
      paths.insert(path);
    }
    for (const MediaItem& item : db->getRecentMediaByPrivacy(1000, std::nullopt, false)) {
      EXPECT_FALSE(vaultPrivate.value_or(true) && item.filePath.startsWith(vault + u'/')) << item.filePath.toStdString();
    }
    if (last) {
      EXPECT_TRUE(acknowledged.completed);
      EXPECT_EQ(paths.size(), kPublicPhotos + kPrivatePhotos);
    }
  }
  EXPECT_EQ(kills, kKills);
}

}  // namespace
}  // namespace zentu::testing
