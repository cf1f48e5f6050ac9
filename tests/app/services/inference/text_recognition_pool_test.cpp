// SPDX-License-Identifier: GPL-3.0-or-later
// Reading many items on several threads, each with its own engine: the same words as one engine
// reads, one failing item failing alone, a stop honoured between items, and at most one picture
// held per thread.

#include "app/services/inference/text_languages.h"
#include "app/services/inference/text_recognition_pool.h"
#include "app/services/inference/text_recognizer.h"
#include "support/ocr_images.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace zentu {
namespace {

// Runs the pool over real pictures with the English data and checks its results against the ids it
// was given. The fixture maps ids to paths, and each test passes read() a load callback that turns
// an id into a picture, which is where threads are counted and failures or stops are provoked. The
// callback runs on the pool's threads, so what it changes is atomic or behind a mutex.
QString poolTessdata() { return defaultTessdataDir(qEnvironmentVariable("TESSDATA_PREFIX")); }

class TextRecognitionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<testing::OcrImage> all = testing::readOcrImages(testing::ocrFixtureFolder());
    // Twelve pictures of every kind, by id 1, 2, 3, ...
    for (std::size_t i = 0; i < all.size() && paths.size() < 12; i += 6) {
      // Ids run from 1 without gaps and the map is sorted, so ids[i] is i + 1; the tests below
      // index results by that.
      paths[static_cast<qint64>(paths.size() + 1)] = all[i].path;
    }
    for (const auto& [id, path] : paths) ids.push_back(id);
  }
  std::map<qint64, QString> paths;
  std::vector<qint64> ids;
};

TEST_F(TextRecognitionPoolTest, FourThreadsReadWhatOneEngineReadsInTheGivenOrder) {
  const TextRecognitionPool pool(poolTessdata(), QStringLiteral("eng"), 4);
  std::mutex lock;
  std::set<std::thread::id> threads;
  std::atomic<int> held{0};
  std::atomic<int> mostHeld{0};
  const auto load = [&](qint64 id) {
    {
      const std::lock_guard<std::mutex> guard(lock);
      threads.insert(std::this_thread::get_id());
    }
    const int now = ++held;
    int seen = mostHeld.load();
    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
    // the stored value is at least now.
    while (now > seen && !mostHeld.compare_exchange_weak(seen, now)) {
    }
    QImage picture(paths.at(id));
    --held;
    return picture;
  };
  const std::vector<TextRecognitionPool::Result> results = pool.read(ids, load);

  TextRecognizer single(poolTessdata(), QStringLiteral("eng"));
  ASSERT_EQ(results.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(results[i].mediaId, ids[i]);
    // Stops the test here, since the next line dereferences words.
    ASSERT_TRUE(results[i].words) << results[i].error.toStdString();
    EXPECT_EQ(*results[i].words, single.read(QImage(paths.at(ids[i])))) << paths.at(ids[i]).toStdString();
  }
  EXPECT_LE(threads.size(), 4u);
  EXPECT_GE(threads.size(), 2u);
  EXPECT_LE(mostHeld.load(), 4);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "read on the caller's thread";
}

TEST_F(TextRecognitionPoolTest, AnItemThatFailsFailsAlone) {
  const TextRecognitionPool pool(poolTessdata(), QStringLiteral("eng"), 3);
  QTemporaryDir dir;
  const auto load = [&](qint64 id) {
    // The exception's text becomes this item's error, checked at index 1 below.
    if (id == 2) throw std::runtime_error("the file went away");
    if (id == 3) return QImage(dir.filePath(QStringLiteral("missing.png")));
    // Begins like a JPEG but cannot be decoded; the 12 bytes are 3 of header, 8 of text and the
    // closing zero.
    if (id == 4) return QImage::fromData(QByteArray("\xff\xd8\xff garbage", 12));
    return QImage(paths.at(id));
  };
  const std::vector<TextRecognitionPool::Result> results = pool.read(ids, load);
  ASSERT_EQ(results.size(), ids.size());
  EXPECT_EQ(results[1].error, QStringLiteral("the file went away"));
  EXPECT_FALSE(results[1].words);
  EXPECT_FALSE(results[2].words);
  EXPECT_FALSE(results[2].error.isEmpty());
  EXPECT_FALSE(results[3].words);
  // Ids 1, 5, 6 and 12: before the failures, right after them, and the last one.
  for (std::size_t i : {0u, 4u, 5u, 11u}) {
    ASSERT_TRUE(results[i].words) << i;
    EXPECT_FALSE(results[i].words->empty()) << i;
  }
}

TEST_F(TextRecognitionPoolTest, AStopEndsTheReadingBetweenItems) {
  const TextRecognitionPool pool(poolTessdata(), QStringLiteral("eng"), 2);
  std::atomic<int> loaded{0};
  const auto load = [&](qint64 id) {
    ++loaded;
    return QImage(paths.at(id));
  };
  const std::vector<TextRecognitionPool::Result> results = pool.read(ids, load, [&] { return loaded.load() >= 3; });
  // Each of the two threads may have taken one item while the third was loading.
  EXPECT_GE(results.size(), 3u);
  EXPECT_LE(results.size(), 4u);
  // Shows that the stop, not the end of the list, finished the reading.
  EXPECT_LT(results.size(), ids.size());
  // An item already taken when the stop comes is still read to its end.
  for (const TextRecognitionPool::Result& result : results) EXPECT_TRUE(result.words);
}

TEST(TextRecognitionPoolLoading, LanguageDataThatDoesNotLoadIsToldBeforeAnyItem) {
  QTemporaryDir empty;
  // The constructor itself throws, so no read() is needed to learn of it.
  EXPECT_THROW(TextRecognitionPool(empty.path(), QStringLiteral("eng"), 4), TextRecognitionLoadError);
}

}  // namespace
}  // namespace zentu
