// The one test of which part of the library a file belongs to: by the folder its real path
// lies in, a private folder winning over a public one, whatever path reached it.

#include "app/services/ingest/real_path_parts.h"

#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
      {"Public/l.jpg", "", false},
  };
  for (const auto& c : cases) {
    const QString real = *c.real ? root + u'/' + QString::fromLatin1(c.real) : QString();
    EXPECT_EQ(parts.belongsElsewhere(root + u'/' + QString::fromLatin1(c.stored), real), c.elsewhere)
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
  EXPECT_FALSE(parts.belongsElsewhere(root + QStringLiteral("/Public/to_vault/missing.jpg")));
}

}  // namespace
}  // namespace zentu::testing
