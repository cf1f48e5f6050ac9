// SPDX-License-Identifier: GPL-3.0-or-later
// From picture to search: the clean renders of tests/fixtures/make_ocr_images.sh read on four
// threads, their words stored in a library, and every word searched for: the search finds every
// picture that holds the word and no other.

#include "app/services/inference/text_languages.h"
#include "app/services/inference/text_recognition_pool.h"
#include "app/services/library/database_test_support.h"
#include "support/ocr_images.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace zentu::testing {
namespace {

TEST(TextSearchOverFixture, AWordFindsEveryPictureThatHoldsIt) {
  const std::vector<OcrImage> all = readOcrImages(ocrFixtureFolder());
  ManualClock clock(1'700'000'000'000);
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);

  std::map<qint64, const OcrImage*> byId;
  std::map<QString, std::set<qint64>> holding;
  for (const OcrImage& image : all) {
    if (image.kind != QLatin1String("clean")) continue;
    const qint64 id = db->insertMedia(makeMedia(image.path, image.path));
    byId[id] = &image;
    for (const QString& word : image.words) holding[word.toLower()].insert(id);
  }
  ASSERT_EQ(byId.size(), 56u);
  std::vector<qint64> ids;
  for (const auto& [id, image] : byId) ids.push_back(id);

  const TextRecognitionPool pool(defaultTessdataDir(qEnvironmentVariable("TESSDATA_PREFIX")), QStringLiteral("eng"), 4);
  for (const TextRecognitionPool::Result& result : pool.read(ids, [&](qint64 id) { return QImage(byId.at(id)->path); })) {
    ASSERT_TRUE(result.words) << result.error.toStdString();
    db->storeRecognisedText(result.mediaId, pool.language(), *result.words);
  }
  EXPECT_EQ(db->countMediaMissingRecognisedText(), 0);

  ASSERT_EQ(holding.size(), 12u);
  for (const auto& [word, expected] : holding) {
    const std::vector<qint64> found = db->searchRecognisedTextByFts(DatabaseService::ftsPhrase(word));
    EXPECT_EQ(std::set<qint64>(found.begin(), found.end()), expected) << word.toStdString();
    EXPECT_EQ(found.size(), expected.size()) << word.toStdString() << ": an item found twice";
  }
}

}  // namespace
}  // namespace zentu::testing
