// SPDX-License-Identifier: GPL-3.0-or-later
// The writer of the application's own files: a file is replaced whole or left as it was, is
// the owner's alone whatever the umask, and what a killed write leaves is found afterwards.

#include "app/utils/checked_file_writer.h"

#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentu::testing {
namespace {

class CheckedFileWriterTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path(const QString& name) const { return dir.filePath(name); }

  static QByteArray readAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void put(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  static mode_t modeOf(const QString& file) {
    struct stat status = {};
    EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
    return status.st_mode & 07777;
  }
  QStringList names() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
  // Bytes that do not shrink in any buffer: noise.
  static QByteArray noise(qsizetype size) {
    std::mt19937 random(5);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
  }
};

// Restores the process's umask when it goes.
class Umask {
 public:
  explicit Umask(mode_t mask) : _saved(::umask(mask)) {}
  ~Umask() { ::umask(_saved); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t _saved;
};

TEST_F(CheckedFileWriterTest, WritesTheWholeFileForItsOwnerAloneWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const QString fresh = path(QStringLiteral("fresh-%1").arg(mask));
    const QString replaced = path(QStringLiteral("replaced-%1").arg(mask));
    put(replaced, "the old content, longer than the new");
    ASSERT_TRUE(QFile::setPermissions(replaced, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                                                    QFileDevice::ReadGroup));
    {
      const Umask umask(mask);
      EXPECT_EQ(writeFileWhole(fresh, "fresh"), std::nullopt);
      EXPECT_EQ(writeFileWhole(replaced, "new"), std::nullopt);
    }
    EXPECT_EQ(readAll(fresh), QByteArray("fresh"));
    EXPECT_EQ(readAll(replaced), QByteArray("new"));
    EXPECT_EQ(modeOf(fresh), mode_t{0600});
    EXPECT_EQ(modeOf(replaced), mode_t{0600});
  }
  EXPECT_EQ(names().size(), 8) << names().join(u' ').toStdString();
}

// A full disk: the write fails with its reason and the file keeps what it had, whether the
// bytes fit in one buffer or not.
TEST_F(CheckedFileWriterTest, AWriteThatMeetsAFullDiskFailsAndLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    std::optional<QByteArray> before;  // none: no file yet
    qsizetype size;
  };
  for (const Case& c : {Case{"new_small", std::nullopt, 3000}, Case{"new_large", std::nullopt, 300'000},
                        Case{"old_small", QByteArray("old"), 3000}, Case{"old_large", QByteArray(100, 'o'), 300'000}}) {
    SCOPED_TRACE(c.name);
    const QString target = path(QString::fromLatin1(c.name));
    if (c.before) put(target, *c.before);
    std::optional<QString> failure;
    {
      const FileSizeLimit fullDisk(static_cast<rlim_t>(c.size / 2));
      failure = writeFileWhole(target, noise(c.size));
    }
    ASSERT_TRUE(failure.has_value()) << "reported whole with " << QFileInfo(target).size() << " bytes on disk";
    EXPECT_EQ(*failure, QStringLiteral("cannot write %1: File too large").arg(target));
    EXPECT_EQ(QFileInfo::exists(target), c.before.has_value());
    if (c.before) EXPECT_EQ(readAll(target), *c.before);
  }
  // No temporary file is left beside them.
  EXPECT_EQ(names(), (QStringList{QStringLiteral("old_large"), QStringLiteral("old_small")}));
}

TEST_F(CheckedFileWriterTest, AFolderThatCannotTakeTheFileIsAFailure) {
  const QString missing = path(QStringLiteral("missing/file"));
  EXPECT_EQ(writeFileWhole(missing, "x"), QStringLiteral("cannot write %1: No such file or directory").arg(missing));
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken")));
  const QString folder = path(QStringLiteral("taken"));
  EXPECT_EQ(writeFileWhole(folder, "x"), QStringLiteral("cannot write %1: Is a directory").arg(folder));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(names(), QStringList{});
}

// A process killed in the middle of a write (here by the kernel, at a file size limit) leaves
// its temporary file; a later process finds it and removes it, and nothing else.
TEST_F(CheckedFileWriterTest, WhatAKilledWriteLeftIsRemovedByALaterProcess) {
  const QString target = path(QStringLiteral("session"));
  ASSERT_EQ(writeFileWhole(target, "the session before"), std::nullopt);
  const QStringList others{QStringLiteral("notes.tmp-1-x"), QStringLiteral("photo.jpg"),
                           QStringLiteral("session.tmp-12-3.jpg")};
  for (const QString& name : others) put(path(name), "keep");
  const QByteArray bytes = noise(200'000);

  // The kernel kills a process that writes past its file size limit (unless it ignores SIGXFSZ).
  const auto writeAndGetKilled = [&] {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlimit limit{50'000, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
    (void)writeFileWhole(target, bytes);
    std::_Exit(0);
  };
  EXPECT_EXIT(writeAndGetKilled(), ::testing::KilledBySignal(SIGXFSZ), "");

  QStringList left;
  for (const QString& name : names()) {
    if (name != QLatin1String("session") && !others.contains(name)) left << name;
  }
  ASSERT_EQ(left.size(), 1) << names().join(u' ').toStdString();
  EXPECT_TRUE(left[0].startsWith(QStringLiteral("session.tmp-"))) << left[0].toStdString();
  EXPECT_EQ(QFileInfo(path(left[0])).size(), 50'000);
  EXPECT_TRUE(isUnfinishedWriteOfAnotherProcess(left[0]));
  // Earlier versions named their temporary files by the process id alone.
  EXPECT_TRUE(isUnfinishedWriteOfAnotherProcess(QStringLiteral("x.jpg.tmp-4242-7")));
  for (const QString& name : others) EXPECT_FALSE(isUnfinishedWriteOfAnotherProcess(name)) << name.toStdString();

  EXPECT_EQ(removeUnfinishedWrites(dir.path()), 1);
  EXPECT_EQ(readAll(target), QByteArray("the session before"));
  QStringList expected = others;
  expected << QStringLiteral("session");
  expected.sort();
  EXPECT_EQ(names(), expected);
}

}  // namespace
}  // namespace zentu::testing
