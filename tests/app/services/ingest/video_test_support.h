// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for the tests of the FFmpeg tools: real videos made once per test run by the fixture
// script, folders of fake tools (shell scripts), and time limits that pass when a test says so
// instead of on the clock.

#include "app/services/ingest/ffmpeg_runner.h"
#include "support/await_task.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>

namespace zentu::testing {

// The folder of videos made by tests/fixtures/make_video_fixtures.sh, or empty when Debian's
// ffmpeg is not installed (callers then skip). CTest runs every test in a process of its own, so
// the videos are made once per version of the script beside the test program and shared: the
// first process to need them makes them in a private folder and moves it into place whole, while
// the others wait for it.
inline QString videoFixtures() {
  static const QString made = []() -> QString {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
      return {};
    }
    // The folder comes from the build: with ccache's base folder, __FILE__ is a relative path.
    const QString script = QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures/make_video_fixtures.sh");
    QFile scriptFile(script);
    if (!scriptFile.open(QIODevice::ReadOnly)) {
      ADD_FAILURE() << "the fixture script is missing: " << script.toStdString();
      return {};
    }
    const QString version =
        QString::fromLatin1(QCryptographicHash::hash(scriptFile.readAll(), QCryptographicHash::Sha256).toHex().left(16));
    const QDir base(QCoreApplication::applicationDirPath());
    const QString ready = base.filePath(QStringLiteral("video_fixtures_") + version);
    const QString doneMarker = QStringLiteral("complete");
    if (QFileInfo::exists(QDir(ready).filePath(doneMarker))) return ready;
    // Processes that start together wait for one of them instead of all making the videos.
    QLockFile lock(base.filePath(QStringLiteral("video_fixtures.lock")));
    lock.setStaleLockTime(0);
    lock.lock();
    if (QFileInfo::exists(QDir(ready).filePath(doneMarker))) return ready;

    QTemporaryDir staging(base.filePath(QStringLiteral("video_fixtures_making_XXXXXX")));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/bin/sh"), {script, staging.path()});
    const bool finished = process.waitForFinished(300'000);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      ADD_FAILURE() << "the fixture script failed: " << script.toStdString();
      return {};
    }
    QFile done(QDir(staging.path()).filePath(doneMarker));
    if (!done.open(QIODevice::WriteOnly)) {
      ADD_FAILURE() << "cannot write into " << staging.path().toStdString();
      return {};
    }
    done.close();
    // Fails when another process was first; its complete folder is then used.
    if (QDir().rename(staging.path(), ready)) staging.setAutoRemove(false);
    return ready;
  }();
  return made;
}

#define ZENTU_REQUIRE_VIDEO_FIXTURES()                                     \
  do {                                                                     \
    if (::zentu::testing::videoFixtures().isEmpty()) {                     \
      GTEST_SKIP() << "ffmpeg is not installed; video fixtures are missing"; \
    }                                                                      \
  } while (false)

inline QString fixture(const char* name) { return QDir(videoFixtures()).filePath(QString::fromUtf8(name)); }

// A folder of fake tools: shell scripts named like the real ones. PATH is never searched, so a
// tool that is not written here is missing.
class FakeToolFolder {
 public:
  FakeToolFolder() = default;

  // Writes an executable /bin/sh script with the body; "{marker}" in it stands for the path of
  // the hang marker (see expireOnMarker).
  void write(const QString& name, QString body) const {
    body.replace(QStringLiteral("{marker}"), marker());
    writeRaw(name, "#!/bin/sh\n" + body.toUtf8() + "\n");
  }

  // An executable file with exactly these bytes.
  void writeRaw(const QString& name, const QByteArray& bytes) const {
    QFile file(_folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup);
  }

  // A tool that the system cannot start: its interpreter does not exist.
  void writeUnstartable(const QString& name) const { writeRaw(name, "#!/nonexistent/interpreter\n"); }

  // The file whose appearance makes the current run's time limit pass.
  QString marker() const { return _folder.filePath(QStringLiteral("hanging")); }

  FfmpegTools tools() const { return FfmpegTools(_folder.path(), /*searchPath=*/false); }
  QString path() const { return _folder.path(); }
  QString filePath(const QString& name) const { return _folder.filePath(name); }

 private:
  QTemporaryDir _folder;
};

// A time limit that passes as soon as a marker file appears (a fake tool creates it when it
// starts to hang), instead of after real time. The marker is consumed, so that a later run is
// only cut short by a later hang. Runs that never hang end on their own before it matters.
inline TimeLimitTimer expireOnMarker(const QString& marker) {
  return [marker](std::chrono::milliseconds, std::function<void()> expired) -> std::unique_ptr<QObject> {
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(2);
    QObject::connect(poll.get(), &QTimer::timeout, poll.get(), [marker, expired, timer = poll.get()]() {
      if (!QFile::exists(marker)) return;
      QFile::remove(marker);
      timer->stop();
      expired();
    });
    poll->start();
    return poll;
  };
}

// Files below a folder, as paths relative to it.
inline QStringList filesBelow(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
  files.sort();
  return files;
}

// Whether a process runs (a zombie waiting to be reaped does not).
inline bool processRuns(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0 || close + 2 >= line.size()) return false;
  const char state = line.at(close + 2);
  return state != 'Z' && state != 'X';
}

// A killed process is gone once the kernel has processed the signal; this waits for that
// condition, not for a fixed time.
inline bool processEnds(qint64 pid, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (processRuns(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    QThread::yieldCurrentThread();
  }
  return true;
}

inline qint64 pidFrom(const QString& file) {
  QFile pidFile(file);
  if (!pidFile.open(QIODevice::ReadOnly)) return -1;
  return pidFile.readAll().trimmed().toLongLong();
}

}  // namespace zentu::testing
