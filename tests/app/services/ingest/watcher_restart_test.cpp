// SPDX-License-Identifier: GPL-3.0-or-later
// Nothing is lost when the program ends without warning in the middle of a burst of changes:
// after it starts again, the library equals a fresh scan of the folder.

#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "support/await_task.h"
#include "support/no_frames.h"
#include "support/sanitizer_allowance.h"
#include "watcher_test_support.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <map>
#include <signal.h>

namespace zentu::testing {
namespace {

QByteArray jpegNumbered(int n) {
  QImage image(32, 24, QImage::Format_RGB32);
  image.fill(QColor((n * 37) % 256, (n * 11) % 256, (n * 5) % 256));
  image.setPixel(n % 32, (n / 32) % 24, qRgb(255, 255, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

// The library's rows as (path, hash), with whether the thumbnail file is there.
std::map<QString, std::pair<QString, bool>> rowsOf(const QString& libraryFile, const QString& folder) {
  ManualClock clock;
  auto db = DatabaseService::_openAtSync(libraryFile, clock);
  EXPECT_EQ(db->countMedia(), static_cast<qint64>(db->getMediaUnderFolder(folder).size()));
  std::map<QString, std::pair<QString, bool>> rows;
  for (const MediaItem& row : db->getMediaUnderFolder(folder)) {
    rows[row.filePath] = {row.fileHash, row.thumbnailPath && QFile::exists(*row.thumbnailPath)};
  }
  return rows;
}

class Helper {
 public:
  Helper(const QString& library, const QString& thumbnails, const QString& folder) {
    _process.setProgram(QStringLiteral(ZENTU_WATCHER_BURST_HELPER));
    _process.setArguments({library, thumbnails, folder});
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
      while (_process.canReadLine()) {
        const QString line = QString::fromUtf8(_process.readLine()).trimmed();
        if (line == QLatin1String("ready")) _ready = true;
        if (line.startsWith(QLatin1String("WatcherIndexAdded"))) ++added;
      }
    });
    _process.start();
  }
  ~Helper() { kill(); }
  // The restarted helper catches up on hundreds of files before it is ready: slow under the
  // sanitizers on two cores.
  bool awaitReady() { return pumpUntil([this] { return _ready; }, 30'000 * kSanitizerAllowance); }
  void kill() {
    if (_process.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(_process.processId()), SIGKILL);
    _process.waitForFinished(10'000);
  }
  int added = 0;

 private:
  QProcess _process;
  bool _ready = false;
};

TEST(WatcherRestartTest, AKillMidBurstThenARestartLeavesTheLibraryEqualToAFreshScan) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("photos"));
  const QString library = dir.filePath(QStringLiteral("library.db"));
  const QString thumbs = dir.filePath(QStringLiteral("thumbnails"));
  QDir().mkpath(folder);
  const auto photo = [&](int n) { return folder + QStringLiteral("/burst/%1.jpg").arg(n); };

  {
    Helper first(library, thumbs, folder);
    ASSERT_TRUE(first.awaitReady());
    // A burst: some files settle and are indexed, the rest are still settling at the kill.
    for (int n = 0; n < 300; ++n) {
      writeFileBytes(photo(n), jpegNumbered(n));
      if (n == 150) ASSERT_TRUE(pumpUntil([&] { return first.added >= 1; }, 20'000 * kSanitizerAllowance));
    }
    first.kill();
    ASSERT_GT(first.added, 0);
    ASSERT_LT(first.added, 300);
  }
  // While nothing runs: some files go, some change.
  for (int n = 0; n < 5; ++n) QFile::remove(photo(n));
  for (int n = 5; n < 10; ++n) writeFileBytes(photo(n), jpegNumbered(1000 + n));

  {
    Helper second(library, thumbs, folder);
    ASSERT_TRUE(second.awaitReady());
    second.kill();
  }

  // The reference: a fresh library scanned from nothing.
  const QString fresh = dir.filePath(QStringLiteral("fresh.db"));
  {
    ManualClock clock;
    auto db = DatabaseService::_openAtSync(fresh, clock);
    ThumbnailService thumbnails(dir.filePath(QStringLiteral("fresh-thumbnails")), defaultHeicDecoder(), clock);
    MetadataService metadata;
    NoFrames frames;
    PipelineService pipeline(*db, thumbnails, metadata, frames, clock);
    auto run = [&]() -> QCoro::Task<void> {
      auto events = pipeline.run({folder});
      auto it = co_await events.begin();
      while (it != events.end()) co_await ++it;
    };
    awaitTask(run());
  }
  const auto expected = rowsOf(fresh, folder);
  EXPECT_EQ(expected.size(), 295u);
  EXPECT_EQ(rowsOf(library, folder), expected);
}

}  // namespace
}  // namespace zentu::testing
