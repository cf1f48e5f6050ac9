// SPDX-License-Identifier: GPL-3.0-or-later
// The one test of which part of the library a file belongs to: by the folder its real path
// lies in, a private folder winning over a public one, whatever path reached it.

#include "app/services/ingest/real_path_parts.h"

#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zentu::testing {
namespace {

TEST(RealPathPartsTest, AFileBelongsToThePartItsRealPathLiesIn) {
  QTemporaryDir dir;
  const QString root = QFileInfo(dir.path()).canonicalFilePath();
  for (const char* folder : {"Public/inner", "vault/open", "outside"}) {
    ASSERT_TRUE(QDir().mkpath(root + u'/' + QString::fromLatin1(folder)));
  }
  const auto scanFolder = [&root](const char* path, bool isPrivate) {
    ScanFolder folder;
    folder.path = root + u'/' + QString::fromLatin1(path);
    folder.isPrivate = isPrivate;
    return folder;
  };
  // A private folder inside a public one and a public one inside a private one; a folder that
  // is gone holds nothing.
  const RealPathParts parts = RealPathParts::resolve({scanFolder("Public", false), scanFolder("Public/inner", true),
                                                      scanFolder("vault", true), scanFolder("vault/open", false),
                                                      scanFolder("gone", true)});

  const struct {
    const char* stored;
    const char* real;  // empty: it could not be resolved
    bool elsewhere;
  } cases[] = {
      {"Public/a.jpg", "Public/a.jpg", false},
      {"Public/l.jpg", "vault/a.jpg", true},
      {"vault/l.jpg", "Public/a.jpg", true},
      {"Public/l.jpg", "outside/x.jpg", false},
      {"vault/l.jpg", "outside/x.jpg", false},
      {"vault/l.jpg", "Public/inner/a.jpg", false},
      {"Public/l.jpg", "Public/inner/a.jpg", true},
      {"Public/inner/l.jpg", "Public/a.jpg", true},
      {"vault/open/a.jpg", "vault/open/a.jpg", false},
      {"Public/l.jpg", "vault/open/a.jpg", true},
      {"Public/l.jpg", "gone/a.jpg", false},
      // What cannot be resolved cannot be told from a private file.
      {"Public/l.jpg", "", true},
      {"vault/l.jpg", "", false},
  };
  for (const auto& c : cases) {
    const QString real = *c.real ? root + u'/' + QString::fromLatin1(c.real) : QString();
    EXPECT_EQ(parts.belongsElsewhere(root + u'/' + QString::fromLatin1(c.stored), real, std::nullopt), c.elsewhere)
        << c.stored << " -> " << c.real;
  }

  // The stored path's own links are resolved: a folder link and a photo link each way.
  ASSERT_TRUE(QFile(root + QStringLiteral("/vault/a.jpg")).open(QIODevice::WriteOnly));
  ASSERT_TRUE(QFile(root + QStringLiteral("/Public/a.jpg")).open(QIODevice::WriteOnly));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/vault"), root + QStringLiteral("/Public/to_vault")));
  ASSERT_TRUE(QFile::link(root + QStringLiteral("/Public/a.jpg"), root + QStringLiteral("/vault/l.jpg")));
  EXPECT_TRUE(parts.belongsElsewhere(root + QStringLiteral("/Public/to_vault/a.jpg")));
  EXPECT_TRUE(parts.belongsElsewhere(root + QStringLiteral("/vault/l.jpg")));
  EXPECT_FALSE(parts.belongsElsewhere(root + QStringLiteral("/Public/a.jpg")));
  EXPECT_TRUE(parts.belongsElsewhere(root + QStringLiteral("/Public/to_vault/missing.jpg")));
}

// A hard link shares nothing with its other name but the file itself: by path alone each name
// lies in its own folder. Whichever name is made first, and whichever folder holds the first,
// every name of a file that has one below a private folder is private.
TEST(RealPathPartsTest, EveryNameOfAFileWithAPrivateNameIsPrivate) {
  QTemporaryDir dir;
  const QString root = QFileInfo(dir.path()).canonicalFilePath();
  const auto path = [&root](const char* relative) { return root + u'/' + QString::fromLatin1(relative); };
  for (const char* folder : {"Public/deep", "vault/sub"}) ASSERT_TRUE(QDir().mkpath(path(folder)));
  for (const char* file : {"Public/own.jpg", "Public/later.jpg", "vault/sub/a.jpg"}) {
    ASSERT_TRUE(QFile(path(file)).open(QIODevice::WriteOnly));
  }
  const auto hardLink = [&path](const char* target, const char* name) {
    ASSERT_EQ(::link(QFile::encodeName(path(target)).constData(), QFile::encodeName(path(name)).constData()), 0);
  };
  hardLink("vault/sub/a.jpg", "Public/deep/a.jpg");  // a private photo given a public name
  hardLink("Public/own.jpg", "vault/own.jpg");        // a public photo given a private name
  std::vector<ScanFolder> folders(2);
  folders[0].path = path("Public");
  folders[1].path = path("vault");
  folders[1].isPrivate = true;

  PrivateIdentityCache cache;
  for (PrivateIdentityCache* identities : {static_cast<PrivateIdentityCache*>(nullptr), &cache}) {
    const RealPathParts parts = RealPathParts::resolve(folders, identities);
    EXPECT_TRUE(parts.privateFilesHaveOtherNames());
    EXPECT_TRUE(parts.belongsElsewhere(path("Public/deep/a.jpg")));
    EXPECT_TRUE(parts.belongsElsewhere(path("Public/own.jpg")));
    EXPECT_FALSE(parts.belongsElsewhere(path("Public/later.jpg")));
    EXPECT_FALSE(parts.belongsElsewhere(path("vault/own.jpg")));
    EXPECT_FALSE(parts.belongsElsewhere(path("vault/sub/a.jpg")));
  }

  // The cache holds what it collected until told the private folders changed.
  hardLink("Public/later.jpg", "vault/sub/later.jpg");
  EXPECT_FALSE(RealPathParts::resolve(folders, &cache).belongsElsewhere(path("Public/later.jpg")));
  cache.forget();
  EXPECT_TRUE(RealPathParts::resolve(folders, &cache).belongsElsewhere(path("Public/later.jpg")));
  EXPECT_TRUE(RealPathParts::resolve(folders).belongsElsewhere(path("Public/later.jpg")));
}

}  // namespace
}  // namespace zentu::testing
