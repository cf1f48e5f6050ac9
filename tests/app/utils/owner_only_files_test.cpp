// SPDX-License-Identifier: GPL-3.0-or-later
// The application folder is the user's alone whatever the umask: what is made there, by us or by
// any writer, and what an older version left open to others.

#include "app/utils/owner_only_files.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zentu {
namespace {

mode_t modeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// Sets the process's umask for the test's span.
class Umask {
 public:
  explicit Umask(mode_t mask) : _saved(::umask(mask)) {}
  ~Umask() { ::umask(_saved); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t _saved;
};

void write(const QString& path, mode_t mode) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write("x");
  file.close();
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

class OwnerOnlyFilesTest : public ::testing::TestWithParam<mode_t> {
 protected:
  QTemporaryDir root;
  QString path(const QString& relative) const { return QDir(root.path()).filePath(relative); }
};

// The loosest umask, the usual one, and one so strict it takes the owner's own bits.
INSTANTIATE_TEST_SUITE_P(Umasks, OwnerOnlyFilesTest, ::testing::Values(mode_t{0}, mode_t{022}, mode_t{0277}),
                         [](const auto& info) { return "umask_" + std::to_string(info.param); });

TEST_P(OwnerOnlyFilesTest, AFolderAndAFileMadeHereAreTheOwnersAloneExactly) {
  Umask umask(GetParam());
  ASSERT_TRUE(ensureOwnerOnlyFolder(path(QStringLiteral("data/zentu-app"))));
  EXPECT_EQ(modeOf(path(QStringLiteral("data/zentu-app"))), 0700u);
  ASSERT_TRUE(ensureOwnerOnlyFile(path(QStringLiteral("data/zentu-app/zentu.db"))));
  EXPECT_EQ(modeOf(path(QStringLiteral("data/zentu-app/zentu.db"))), 0600u);
  // Something already there is left as it is.
  EXPECT_FALSE(ensureOwnerOnlyFile(path(QStringLiteral("data"))));
}

// Writers that know nothing of this (a save file, a plain file, a folder made with the usual
// modes, at any depth) make only what the owner alone may read, where the file system keeps
// access lists (this one does).
TEST_P(OwnerOnlyFilesTest, WhatAnyWriterMakesInsideIsTheOwnersAlone) {
  const QString folder = path(QStringLiteral("zentu-app"));
  ASSERT_TRUE(ensureOwnerOnlyFolder(folder));
  Umask umask(GetParam());
  ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("thumbnails/abc_frames")));
  {
    QSaveFile saved(QDir(folder).filePath(QStringLiteral("thumbnails/abc_frames/0.jpg")));
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write("jpeg");
    ASSERT_TRUE(saved.commit());
  }
  QFile plain(QDir(folder).filePath(QStringLiteral("models/model.onnx")));
  ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("models")));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  for (const char* made : {"thumbnails", "thumbnails/abc_frames", "models"}) {
    EXPECT_EQ(modeOf(QDir(folder).filePath(QString::fromLatin1(made))) & 077, 0u) << made;
  }
  for (const char* made : {"thumbnails/abc_frames/0.jpg", "models/model.onnx"}) {
    EXPECT_EQ(modeOf(QDir(folder).filePath(QString::fromLatin1(made))) & 077, 0u) << made;
  }
}

TEST(OwnerOnlyRepairTest, ClosesATreeLeftOpenAndLeavesLinksAndWhatTheyPointAt) {
  QTemporaryDir root;
  const QString folder = QDir(root.path()).filePath(QStringLiteral("zentu-app"));
  ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(QStringLiteral("thumbnails/v_frames"))));
  write(QDir(folder).filePath(QStringLiteral("zentu.db")), 0644);
  write(QDir(folder).filePath(QStringLiteral("thumbnails/a.jpg")), 0664);
  write(QDir(folder).filePath(QStringLiteral("thumbnails/v_frames/1.jpg")), 0755);
  write(QDir(folder).filePath(QStringLiteral("private.txt")), 0600);
  // The user's own photo, reached from inside through a link.
  const QString photo = QDir(root.path()).filePath(QStringLiteral("photo.jpg"));
  write(photo, 0644);
  ASSERT_EQ(::symlink(QFile::encodeName(photo).constData(),
                      QFile::encodeName(QDir(folder).filePath(QStringLiteral("link.jpg"))).constData()),
            0);
  // And a folder of the user's, reached the same way: neither it nor what it holds is ours.
  const QString theirs = QDir(root.path()).filePath(QStringLiteral("album"));
  ASSERT_TRUE(QDir().mkpath(theirs));
  ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0755), 0);
  write(QDir(theirs).filePath(QStringLiteral("b.jpg")), 0644);
  ASSERT_EQ(::symlink(QFile::encodeName(theirs).constData(),
                      QFile::encodeName(QDir(folder).filePath(QStringLiteral("thumbnails/album"))).constData()),
            0);
  for (const char* made : {"", "/thumbnails", "/thumbnails/v_frames"}) {
    ASSERT_EQ(::chmod(QFile::encodeName(folder + QLatin1String(made)).constData(), 0755), 0);
  }

  const OwnerOnlyRepair repair = repairOwnerOnly(folder);
  EXPECT_EQ(repair.failed, 0);
  EXPECT_GE(repair.changed, 6);  // three folders and three files (and the folders' inherited access)
  for (const char* made : {"", "/thumbnails", "/thumbnails/v_frames"}) {
    EXPECT_EQ(modeOf(folder + QLatin1String(made)), 0700u) << made;
  }
  EXPECT_EQ(modeOf(QDir(folder).filePath(QStringLiteral("zentu.db"))), 0600u);
  EXPECT_EQ(modeOf(QDir(folder).filePath(QStringLiteral("thumbnails/a.jpg"))), 0600u);
  EXPECT_EQ(modeOf(QDir(folder).filePath(QStringLiteral("thumbnails/v_frames/1.jpg"))), 0700u);  // owner's bits kept
  EXPECT_EQ(modeOf(QDir(folder).filePath(QStringLiteral("private.txt"))), 0600u);
  EXPECT_EQ(modeOf(photo), 0644u);
  EXPECT_EQ(modeOf(theirs), 0755u);
  EXPECT_EQ(modeOf(QDir(theirs).filePath(QStringLiteral("b.jpg"))), 0644u);

  // A second pass finds nothing to do.
  const OwnerOnlyRepair again = repairOwnerOnly(folder);
  EXPECT_EQ(again.changed, 0);
  EXPECT_EQ(again.failed, 0);
}

}  // namespace
}  // namespace zentu
