// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the query tokenizer from the assets folder: the copy the build installs beside the
// application, and the ways a folder can fail to hold a usable one.

#include "app/services/inference/query_tokenizer_asset.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu {
namespace {

TEST(QueryTokenizerAssetTest, LoadsTheInstalledDescription) {
  const auto tokenizer = loadQueryTokenizer(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR));
  ASSERT_NE(tokenizer, nullptr);
  const auto output = tokenizer->encode("dog on the beach");
  EXPECT_EQ(output.ids[0], 265);  // the shipped description's "d"
  EXPECT_EQ(output.ids[5], SigLIP2Tokenizer::kEndId);
}

TEST(QueryTokenizerAssetTest, FolderWithoutAUsableDescriptionFails) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file at all
    const char* cause;
  };
  const Case cases[] = {
      {"missing", nullptr, "cannot read the query tokenizer"},
      {"not JSON", "{\"model\":", "is malformed"},
      {"other model", R"({"model": {"type": "Unigram", "byte_fallback": true, "vocab": {}, "merges": []}})",
       "is malformed: expected BPE model, got Unigram"},
      {"no byte fallback", R"({"model": {"type": "BPE", "byte_fallback": false, "vocab": {}, "merges": []}})",
       "is malformed: expected byte_fallback=true"},
  };
  for (const auto& c : cases) {
    QTemporaryDir assets;
    ASSERT_TRUE(assets.isValid());
    if (c.contents) {
      ASSERT_TRUE(QDir(assets.path()).mkpath(QStringLiteral("models")));
      QFile file(QDir(assets.path()).filePath(QString::fromLatin1(kQueryTokenizerAssetPath)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.contents);
    }
    try {
      (void)loadQueryTokenizer(assets.path());
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const QueryTokenizerAssetError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.cause), std::string::npos) << c.name << ": " << message;
      EXPECT_NE(message.find("models/tokenizer_v2.json"), std::string::npos) << c.name << ": " << message;
    }
  }
}

}  // namespace
}  // namespace zentu
