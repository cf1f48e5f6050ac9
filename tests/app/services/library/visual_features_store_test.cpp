// SPDX-License-Identifier: GPL-3.0-or-later
// The image featurizer's features in the library: kept and replaced per item, the queue of items
// without features, and the read of one part's features by capture time.

#include "library_rows_test_support.h"

namespace zentu::testing {
namespace {

using VisualFeaturesStoreTest = LibraryRowsTest;

// Both ends of the 512 codes are set and the rest stay 0, so a vector that came back shortened or
// shifted would not compare equal. takenAt is left unset: the read fills it from the item's
// capture time, so an expected value has to set it itself.
VisualFeatures featuresOf(qint64 mediaId, std::int8_t first, float sharpness = 12.5F, float exposure = 0.75F) {
  std::vector<std::int8_t> codes(512, 0);
  codes[0] = first;
  codes[511] = -127;
  return VisualFeatures{.mediaId = mediaId, .vector = codes, .sharpness = sharpness, .exposure = exposure};
}

TEST_F(VisualFeaturesStoreTest, FeaturesComeBackAsStoredAndAStoreReplacesTheLast) {
  const qint64 id = addMedia(MediaSpec{.path = "/p/a.jpg", .dateTaken = 1'600'000'000});
  db->storeVisualFeatures(featuresOf(id, 127));
  // The second store differs in its first code, its sharpness and its exposure, so a value left
  // over from the first would show in the comparison.
  db->storeVisualFeatures(featuresOf(id, -5, 3.25F, 0.5F));
  // A gone item's features are not kept.
  db->storeVisualFeatures(featuresOf(4242, 1));

  VisualFeatures expected = featuresOf(id, -5, 3.25F, 0.5F);
  expected.takenAt = 1'600'000'000;
  // Comparing the whole list also shows that item 4242 left no row and that the first store left
  // no second one.
  EXPECT_EQ(db->readVisualFeatures(LibraryPart::wholeLibrary), (std::vector<VisualFeatures>{expected}));
}

TEST_F(VisualFeaturesStoreTest, TheQueueIsEveryPhotoAndVideoWithoutFeaturesByIdPrivateAndUnreadableIncluded) {
  addFolder("/private", true, false);
  const qint64 photo = addMedia("/p/a.jpg");
  const qint64 hidden = addMedia("/private/b.jpg");
  const qint64 video = addMedia("/p/c.mp4", QStringLiteral("video"));
  const qint64 done = addMedia("/p/d.jpg");
  const qint64 unreadable = addMedia("/p/e.jpg");
  db->storeVisualFeatures(featuresOf(done, 1));
  db->storeVisualFeaturesUnreadable(unreadable);

  EXPECT_EQ(db->getMediaMissingVisualFeatures(10), (std::vector<qint64>{photo, hidden, video}));
  // The second argument is the id to go on after. It is itself left out: after photo, a limit of 1
  // gives hidden and stops before video.
  EXPECT_EQ(db->getMediaMissingVisualFeatures(1, photo), (std::vector<qint64>{hidden}));
  // Done without features: never read back.
  const std::vector<VisualFeatures> read = db->readVisualFeatures(LibraryPart::wholeLibrary);
  // An assertion, because read[0] below needs an element to exist.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].mediaId, done);
}

TEST_F(VisualFeaturesStoreTest, EachPartReadsItsOwnItemsByCaptureTimeThoseWithoutOneLast) {
  addFolder("/private", true, false);
  // Insertion order differs from time order: a read by id would give late, undated, early.
  const qint64 late = addMedia(MediaSpec{.path = "/p/late.jpg", .dateTaken = 300});
  const qint64 undated = addMedia(MediaSpec{.path = "/p/undated.jpg"});
  const qint64 early = addMedia(MediaSpec{.path = "/p/early.jpg", .dateTaken = 100});
  const qint64 hidden = addMedia(MediaSpec{.path = "/private/h.jpg", .dateTaken = 200});
  for (const qint64 id : {late, undated, early, hidden}) db->storeVisualFeatures(featuresOf(id, 1));

  const auto idsOf = [&](LibraryPart part) {
    std::vector<std::pair<qint64, qint64>> ids;
    for (const VisualFeatures& features : db->readVisualFeatures(part)) ids.emplace_back(features.mediaId, features.takenAt);
    return ids;
  };
  using Ids = std::vector<std::pair<qint64, qint64>>;
  // An undated item reads back with takenAt 0 yet stands last; sorting by the returned number
  // alone would put it before early's 100.
  EXPECT_EQ(idsOf(LibraryPart::publicPart), (Ids{{early, 100}, {late, 300}, {undated, 0}}));
  EXPECT_EQ(idsOf(LibraryPart::privatePart), (Ids{{hidden, 200}}));
  EXPECT_EQ(idsOf(LibraryPart::wholeLibrary), (Ids{{early, 100}, {hidden, 200}, {late, 300}, {undated, 0}}));
}

}  // namespace
}  // namespace zentu::testing
