// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/text_document_loader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// An assets folder with one document, beside a secret the loader must never hand out.
class TextDocumentLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("assets/legal")));
    write(QStringLiteral("assets/legal/terms.md"), "# Terms\n\nK\xC3\xB6ln \xE2\x80\x94 ok\n");
    write(QStringLiteral("secret.txt"), "not for you");
    assets_ = root_.filePath(QStringLiteral("assets"));
  }
  void write(const QString& relative, const QByteArray& bytes) {
    QFile file(root_.filePath(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QTemporaryDir root_;
  QString assets_;
};

TEST_F(TextDocumentLoaderTest, ReadsADocumentAsUtf8) {
  const TextDocumentLoader load = defaultTextDocumentLoader(assets_);
  EXPECT_EQ(load(QStringLiteral("legal/terms.md")), QString::fromUtf8("# Terms\n\nK\xC3\xB6ln \xE2\x80\x94 ok\n"));
}

TEST_F(TextDocumentLoaderTest, RefusesWhatIsMissingOrOutsideTheFolder) {
  ASSERT_TRUE(QFile::link(root_.filePath(QStringLiteral("secret.txt")), root_.filePath(QStringLiteral("assets/legal/link.md"))));
  const TextDocumentLoader load = defaultTextDocumentLoader(assets_);
  const char* refused[] = {
      "legal/missing.md",
      "../secret.txt",
      "legal/../../secret.txt",
      "legal/link.md",  // a link that leads out of the folder
      "legal",          // a folder is no document
      "",
  };
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    EXPECT_THROW(load(QString::fromUtf8(path)), TextDocumentError);
  }
  // An absolute path is taken under the folder, never as itself.
  EXPECT_THROW(load(root_.filePath(QStringLiteral("secret.txt"))), TextDocumentError);
}

TEST_F(TextDocumentLoaderTest, AMissingAssetsFolderRefusesEverything) {
  const TextDocumentLoader load = defaultTextDocumentLoader(root_.filePath(QStringLiteral("nowhere")));
  EXPECT_THROW(load(QStringLiteral("legal/terms.md")), TextDocumentError);
}

}  // namespace
}  // namespace zentu
