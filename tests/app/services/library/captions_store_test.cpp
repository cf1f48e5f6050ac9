// SPDX-License-Identifier: GPL-3.0-or-later
// Captions and transcripts: the work queues, the cloud work lists, the transactional transcript
// writers and the two full-text searches, with their defences against hostile text.

#include "library_rows_test_support.h"

#include <sqlite3.h>

namespace zentu::testing {
namespace {

using CaptionsStoreTest = LibraryRowsTest;

// ---- captions

TEST_F(CaptionsStoreTest, CaptioningQueueHoldsEmbeddedUncaptionedMediaByPriorityThenId) {
  // Equal priorities (all indexed at the same time, undated) fall back to ascending id.
  const qint64 oldA = addMedia(MediaSpec{.path = "/p/a.jpg", .dateTaken = 100});
  // The two items dated 500 differ only by id, so their place in the expected lists shows the tie
  // rule: tieLow was added first, has the lower id and must come first.
  const qint64 tieLow = addMedia(MediaSpec{.path = "/p/b.jpg", .dateTaken = 500});
  const qint64 tieHigh = addMedia(MediaSpec{.path = "/p/c.jpg", .dateTaken = 500});
  const qint64 newest = addMedia(MediaSpec{.path = "/p/d.jpg", .dateTaken = 900});
  // Dated 1000, this would head the queue if a missing embedding did not keep it out. The
  // captioned item dated 950 would likewise come before newest.
  const qint64 noEmbedding = addMedia(MediaSpec{.path = "/p/e.jpg", .dateTaken = 1000});
  const qint64 captioned = addMedia(MediaSpec{.path = "/p/f.jpg", .dateTaken = 950});
  addFolder("/private", true, false);
  const qint64 privateOne = addMedia(MediaSpec{.path = "/private/g.jpg", .dateTaken = 300});
  // tieHigh gets its embedding before tieLow, so a queue that followed the order of the embeddings
  // would put the tied pair the wrong way round.
  for (qint64 id : {oldA, tieHigh, tieLow, newest, captioned, privateOne}) addEmbedding(id);
  addEmbedding(newest, QStringLiteral("second-model"));  // two vectors still queue it once
  db->updateCaption(captioned, QStringLiteral("a cat"));

  // The folder row for /p is added after its media, so the cloud scope must not depend on the
  // folder being known when the media were added.
  addFolder("/p", false, true);
  addFolder("/unshared", false, false);
  const qint64 unshared = addMedia(MediaSpec{.path = "/unshared/h.jpg", .dateTaken = 200});
  addEmbedding(unshared);

  // The private part is never listed: each listed item's picture goes to the cloud.
  EXPECT_EQ(db->getMediaMissingCaptionsPrioritized(100, CaptionScope::publicPart),
            (std::vector<qint64>{newest, tieLow, tieHigh, unshared, oldA}));
  // The cloud scope drops the item under /unshared, whose folder is public but not included in the
  // cloud. The public scope above keeps it between the dates 500 and 100.
  EXPECT_EQ(db->getMediaMissingCaptionsPrioritized(100, CaptionScope::cloudShared),
            (std::vector<qint64>{newest, tieLow, tieHigh, oldA}));
  // The limit applies after ordering: of the four items that qualify, 900 and the first of the two
  // dated 500 remain, so the tie rule also decides which of them is taken.
  EXPECT_EQ(db->getMediaMissingCaptionsPrioritized(2, CaptionScope::cloudShared), (std::vector<qint64>{newest, tieLow}));
  (void)noEmbedding;
  (void)privateOne;
}

// One caption and the value expected in caption_has_text afterwards. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct StoredCaptionCase {
  const char* name;
  const char* caption;
  qint64 hasText;

  // GoogleTest finds this by argument-dependent lookup and prints the case name in its output.
  // Without it the struct would be dumped as raw bytes, pointers included.
  friend void PrintTo(const StoredCaptionCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateCaptionTest : public CaptionsStoreTest, public ::testing::WithParamInterface<StoredCaptionCase> {};

// Both flags are set to 1 before the write, so the zeros read afterwards can only come from
// updateCaption. The caption must come back unchanged whether or not it counts as having text.
TEST_P(UpdateCaptionTest, StoresTheTextClearsTheRefreshAndUnsyncs) {
  const StoredCaptionCase& c = GetParam();
  const qint64 id = addMedia("/p/a.jpg");
  setColumn(id, "caption_refresh_pending", qint64{1});
  setColumn(id, "cloud_caption_synced", qint64{1});
  // Guards the setup: if the flag could not be read as set, the later check that it is cleared
  // would pass without proving anything.
  ASSERT_TRUE(db->isCaptionRefreshPending(id));

  db->updateCaption(id, QString::fromUtf8(c.caption));
  EXPECT_EQ(db->getCaption(id), QString::fromUtf8(c.caption));
  // The column tells whether the caption quotes text seen in the picture. A quoted "OPEN" gives 1,
  // a single quoted letter gives 0, and so does a caption without quotes.
  EXPECT_EQ(intColumn(id, "caption_has_text"), c.hasText);
  EXPECT_FALSE(db->isCaptionRefreshPending(id));
  EXPECT_EQ(intColumn(id, "cloud_caption_synced"), 0);
}

// The last case spells its accented letter as two UTF-8 bytes, so quoted words outside ASCII are
// covered too and must give 1.
INSTANTIATE_TEST_SUITE_P(
    Captions, UpdateCaptionTest,
    ::testing::Values(StoredCaptionCase{"quoted_sign", R"(A shop sign reading "OPEN")", 1},
                      StoredCaptionCase{"one_quoted_character", R"(the letter "a" painted on a wall)", 0},
                      StoredCaptionCase{"no_quotes", "a dog on a beach", 0},
                      StoredCaptionCase{"quoted_accented_word", "a sign \"caf\xc3\xa9\"", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// What the row looks like before the pull and whether the pull may write. No existingCaption means
// updateCaption is not called at all, which differs from storing an empty caption.
struct PullCase {
  const char* name;
  std::optional<const char*> existingCaption;
  bool refreshPending;
  bool rowExists;
  bool applied;

  friend void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }
};

class ApplyPulledCaptionTest : public CaptionsStoreTest, public ::testing::WithParamInterface<PullCase> {};

// The pull must fill a row that has no caption and no pending refresh, and report true. In the
// other cases it must report false and leave the caption and its source as they were.
TEST_P(ApplyPulledCaptionTest, FillsOnlyAnEmptyRowWithoutAPendingRefresh) {
  const PullCase& c = GetParam();
  const qint64 id = addMedia("/p/a.jpg");
  if (c.existingCaption) db->updateCaption(id, QString::fromUtf8(*c.existingCaption));
  if (c.refreshPending) setColumn(id, "caption_refresh_pending", qint64{1});
  // Only one media row exists, so id + 100 addresses none. The checks below still read the real
  // row, which shows that a miss does not write to another one.
  const qint64 target = c.rowExists ? id : id + 100;

  EXPECT_EQ(db->applyPulledCaption(target, QStringLiteral(R"(a "STOP" sign)"), QStringLiteral("cloud-v2")), c.applied);
  if (c.applied) {
    EXPECT_EQ(db->getCaption(id), QStringLiteral(R"(a "STOP" sign)"));
    EXPECT_EQ(textColumn(id, "caption_source"), QStringLiteral("cloud-v2"));
    EXPECT_EQ(intColumn(id, "caption_has_text"), 1);
    // A pulled caption came from the cloud, so it is stored as already synced and is not waiting
    // to be pushed back. updateCaption does the opposite and resets this flag to 0.
    EXPECT_EQ(intColumn(id, "cloud_caption_synced"), 1);
  } else {
    // For already_captioned the expected text is the local caption; for the other refused cases it
    // is null, since nothing was ever stored.
    EXPECT_EQ(db->getCaption(id),
              c.existingCaption ? std::optional(QString::fromUtf8(*c.existingCaption)) : std::nullopt);
    // Null also holds for the case with a local caption, so updateCaption leaves no source behind
    // and a source here would betray a partial pull.
    EXPECT_EQ(textColumn(id, "caption_source"), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ApplyPulledCaptionTest,
                         ::testing::Values(PullCase{"empty_row", std::nullopt, false, true, true},
                                           PullCase{"already_captioned", "a local caption", false, true, false},
                                           PullCase{"refresh_pending", std::nullopt, true, true, false},
                                           PullCase{"missing_row", std::nullopt, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One captioned image lies in an ordinary place and one captioned video in a private folder. Both
// must count, so neither privacy nor media type narrows these reads.
TEST_F(CaptionsStoreTest, CaptionReadsAndCountsCoverEveryFolder) {
  addFolder("/private", true, false);
  const qint64 open = addMedia("/p/a.jpg");
  const qint64 hidden = addMedia("/private/b.mp4", "video");
  const qint64 bare = addMedia("/p/c.jpg");
  db->updateCaption(open, QStringLiteral("a"));
  db->updateCaption(hidden, QStringLiteral("[0:00] a clip"));

  EXPECT_EQ(db->countCaptionedMedia(), 2);
  EXPECT_EQ(db->getCaption(bare), std::nullopt);
  // An id without a row reads like a row without a caption: no value, and below no pending
  // refresh, rather than an exception.
  EXPECT_EQ(db->getCaption(9999), std::nullopt);
  EXPECT_FALSE(db->isCaptionRefreshPending(9999));
  db->markCloudCaptionSynced(open);
  EXPECT_EQ(intColumn(open, "cloud_caption_synced"), 1);
}

// ---- cloud work lists

class CloudWorkListTest : public CaptionsStoreTest {
 protected:
  void SetUp() override {
    addFolder("/cloud", false, true);
    addFolder("/cloud/secret", true, false);  // private, nested inside a cloud folder
    addFolder("/local", false, false);
    addFolder("/cloud_old", false, false);  // shares a prefix with /cloud, not included
  }

  // A synced video under /cloud that every list would take if its state fits.
  qint64 eligible(const char* name, qint64 date, const QString& type = QStringLiteral("video")) {
    const qint64 id = addMedia(MediaSpec{.path = QStringLiteral("/cloud/%1").arg(QLatin1String(name)), .type = type,
                                         .dateTaken = date});
    setColumn(id, "cloud_synced", qint64{1});
    return id;
  }

  // Keeps the order of the list, so that the comparisons check the sorting as well as the
  // membership.
  std::vector<qint64> ids(const std::vector<MediaHashRef>& refs) {
    std::vector<qint64> out;
    for (const auto& ref : refs) out.push_back(ref.mediaId);
    return out;
  }
};

// Each excluded item fails for one reason. The four outside paths are marked synced, so only their
// folder keeps them out, while unsynced.mp4 lies in the included folder and lacks only the flag.
TEST_F(CloudWorkListTest, OnlySyncedVisibleMediaOfIncludedFoldersQualify) {
  const qint64 good = eligible("good.mp4", 10);
  // In turn: a private folder inside an included one, a folder not included, a folder whose name
  // merely begins like an included one, and a path with no folder row at all.
  for (const char* path : {"/cloud/secret/a.mp4", "/local/b.mp4", "/cloud_old/c.mp4", "/elsewhere/d.mp4"}) {
    setColumn(addMedia(QString::fromLatin1(path), QStringLiteral("video")), "cloud_synced", qint64{1});
  }
  addMedia("/cloud/unsynced.mp4", "video");

  EXPECT_EQ(ids(db->getMediaNeedingCaptionPull(50)), (std::vector<qint64>{good}));
  EXPECT_EQ(ids(db->getMediaNeedingTranscriptPull(50)), (std::vector<qint64>{good}));
  EXPECT_EQ(db->getMediaNeedingCaptionPull(50).front().fileHash, QStringLiteral("h"));

  // Captioned and transcribed, every row now waits for a push; still only the eligible one.
  for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT id FROM media"))) {
    const qint64 id = *row.integer(QStringLiteral("id"));
    db->updateCaption(id, QStringLiteral("words"));
    // An empty segment list still marks the video as transcribed, which is enough to make it wait
    // for a push. The rows need no spoken text for this check.
    db->insertTranscriptSegments(id, {});
  }
  const auto captions = db->getCaptionsNotSyncedToCloud(50);
  // Stops the test here if the list is empty, because front() on an empty vector is undefined
  // behaviour.
  ASSERT_EQ(captions.size(), 1u);
  EXPECT_EQ(captions.front().id, good);
  EXPECT_EQ(captions.front().filePath, QStringLiteral("/cloud/good.mp4"));
  EXPECT_EQ(ids(db->getTranscriptsNotSyncedToCloud(50)), (std::vector<qint64>{good}));
}

// Follows items from pull to push to done. A caption moves the photo from the pull list to the
// push list, a transcript does the same for the video, and marking them synced empties the push
// lists.
TEST_F(CloudWorkListTest, EachListFollowsItsOwnState) {
  const qint64 photo = eligible("photo.jpg", 1, QStringLiteral("image"));
  const qint64 video = eligible("video.mp4", 2);
  const qint64 pending = eligible("pending.jpg", 3, QStringLiteral("image"));
  // A pending refresh means a new local caption is due. applyPulledCaption would refuse such a
  // row, so it must not appear in the pull list either.
  setColumn(pending, "caption_refresh_pending", qint64{1});

  EXPECT_EQ(ids(db->getMediaNeedingCaptionPull(50)), (std::vector<qint64>{video, photo}));
  // Images never enter the transcript list, although photo and pending are synced and lie in the
  // included folder.
  EXPECT_EQ(ids(db->getMediaNeedingTranscriptPull(50)), (std::vector<qint64>{video}));
  EXPECT_TRUE(db->getCaptionsNotSyncedToCloud(50).empty());
  EXPECT_TRUE(db->getTranscriptsNotSyncedToCloud(50).empty());

  db->updateCaption(photo, QStringLiteral("a photo"));
  db->insertTranscriptSegments(video, {TranscriptSegmentInput{0, 900, QStringLiteral("hi"), {}, {}}});
  // The video stays on the caption pull list after getting its transcript: the two kinds of text
  // are tracked apart.
  EXPECT_EQ(ids(db->getMediaNeedingCaptionPull(50)), (std::vector<qint64>{video}));
  EXPECT_TRUE(db->getMediaNeedingTranscriptPull(50).empty());
  ASSERT_EQ(db->getCaptionsNotSyncedToCloud(50).size(), 1u);
  EXPECT_EQ(ids(db->getTranscriptsNotSyncedToCloud(50)), (std::vector<qint64>{video}));

  db->markCloudCaptionSynced(photo);
  db->markTranscriptSynced(video);
  EXPECT_TRUE(db->getCaptionsNotSyncedToCloud(50).empty());
  EXPECT_TRUE(db->getTranscriptsNotSyncedToCloud(50).empty());
}

// The four videos are added in an order that matches neither ids nor the expected result. created
// has no capture date, so its creation time 700 stands in and beats the capture date 500.
TEST_F(CloudWorkListTest, NewestCaptureFirstWithCreationTimeFallbackThenIndexTime) {
  const qint64 taken = eligible("taken.mp4", 500);
  const qint64 created = addMedia(MediaSpec{.path = "/cloud/created.mp4", .type = "video", .createdAt = 700});
  const qint64 undatedOld = addMedia(MediaSpec{.path = "/cloud/u1.mp4", .type = "video", .indexedAt = 10});
  // With neither a capture date nor a creation time, only the index time is left. These two come
  // after the dated ones, 20 before 10.
  const qint64 undatedNew = addMedia(MediaSpec{.path = "/cloud/u2.mp4", .type = "video", .indexedAt = 20});
  for (qint64 id : {created, undatedOld, undatedNew}) setColumn(id, "cloud_synced", qint64{1});

  EXPECT_EQ(ids(db->getMediaNeedingTranscriptPull(50)), (std::vector<qint64>{created, taken, undatedNew, undatedOld}));
  EXPECT_EQ(ids(db->getMediaNeedingTranscriptPull(2)), (std::vector<qint64>{created, taken}));
}

// ---- transcripts

TEST_F(CaptionsStoreTest, StoringSegmentsNumbersThemAndReplacesTheWholeTranscript) {
  // Stores three segments, then replaces them with one. The second write must leave nothing of the
  // first behind, neither in the table nor in the search index.
  const qint64 id = addMedia("/p/v.mp4", "video");
  // Set beforehand, so that the 0 expected after the write shows that new segments make the
  // transcript wait for a push again.
  setColumn(id, "transcript_synced", qint64{1});
  // The clock is fixed, so the creation time can be compared to the exact millisecond.
  clock.setMs(1'700'000'123'456);
  db->insertTranscriptSegments(
      id, {TranscriptSegmentInput{0, 1500, QStringLiteral("good morning"), QStringLiteral("en"), 0.25},
           TranscriptSegmentInput{1500, 3000, QStringLiteral("second line"), {}, {}},
           TranscriptSegmentInput{3000, 4000, QStringLiteral("third"), QStringLiteral("en"), {}}});

  const auto segments = db->getTranscriptForMedia(id);
  ASSERT_EQ(segments.size(), 3u);
  // The caller gives no numbers; the index follows the position in the list and starts at 0. The
  // cast turns the signed counter into the vector's index type.
  for (qint64 i = 0; i < 3; ++i) EXPECT_EQ(segments[static_cast<size_t>(i)].segmentIndex, i);
  // The row id is taken from the result itself because it is not known beforehand; the other
  // fields are compared with what was stored. 0.25 is exact in binary, so equality works for the
  // probability.
  EXPECT_EQ(segments[0], (TranscriptSegmentRecord{segments[0].id, id, 0, 0, 1500, QStringLiteral("good morning"),
                                                  QStringLiteral("en"), 0.25}));
  EXPECT_EQ(segments[1].language, std::nullopt);
  EXPECT_EQ(segments[1].noSpeechProb, std::nullopt);
  EXPECT_EQ(scalar(QStringLiteral("SELECT MIN(created_at) FROM transcripts")), 1'700'000'123'456);
  // Segments made locally carry no source. Those written by applyPulledTranscript are marked
  // 'cloud', which tells the two apart later.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM transcripts WHERE source IS NULL")), 3);
  EXPECT_TRUE(db->isTranscriptExtracted(id));
  EXPECT_EQ(intColumn(id, "transcript_synced"), 0);

  // Marks the transcript synced once more, so that the replacing write has a flag to reset.
  db->markTranscriptSynced(id);
  db->insertTranscriptSegments(id, {TranscriptSegmentInput{0, 800, QStringLiteral("only this"), {}, {}}});
  const auto replaced = db->getTranscriptForMedia(id);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].segmentIndex, 0);
  EXPECT_EQ(replaced[0].text, QStringLiteral("only this"));
  EXPECT_EQ(intColumn(id, "transcript_synced"), 0);
  // The external-content index follows: the old words are gone, the new ones are found.
  EXPECT_TRUE(db->searchTranscriptsByFts(QStringLiteral("morning"), 10).empty());
  EXPECT_EQ(db->searchTranscriptsByFts(QStringLiteral("only"), 10).size(), 1u);
}

// An empty list is a result, not a failure: no rows are stored, but the video is marked as
// extracted. Without that mark a silent video would be transcribed again on each pass.
TEST_F(CaptionsStoreTest, AVideoWithoutSpeechIsMarkedAndLeavesTheQueue) {
  const qint64 id = addMedia("/p/v.mp4", "video");
  ASSERT_EQ(db->getMediaMissingTranscripts(), (std::vector<qint64>{id}));
  db->insertTranscriptSegments(id, {});
  EXPECT_TRUE(db->getTranscriptForMedia(id).empty());
  EXPECT_TRUE(db->isTranscriptExtracted(id));
  EXPECT_TRUE(db->getMediaMissingTranscripts().empty());
  EXPECT_EQ(db->countMediaMissingTranscripts(), 0);
}

// A failure either carries a time for the next try or no time, which gives up. The dates 3, 2 and
// 1 fix the queue order, so a missing item shows at once.
TEST_F(CaptionsStoreTest, AFailedVideoWaitsForItsRetryAndAGivenUpOneLeavesTheQueue) {
  clock.setMs(1'000'000);
  const qint64 waiting = addMedia(MediaSpec{.path = "/p/waiting.mp4", .type = "video", .dateTaken = 3});
  const qint64 givenUp = addMedia(MediaSpec{.path = "/p/given_up.mp4", .type = "video", .dateTaken = 2});
  const qint64 fresh = addMedia(MediaSpec{.path = "/p/fresh.mp4", .type = "video", .dateTaken = 1});
  // The retry lies 500 ms after the clock set above, so this video is not due yet.
  db->recordTranscriptFailure(waiting, 1'000'500);
  db->recordTranscriptFailure(givenUp, 1'000'500);
  // The second failure has no retry time and takes the video out for good, while the count still
  // rises to 2.
  db->recordTranscriptFailure(givenUp, std::nullopt);
  EXPECT_EQ(db->transcriptFailureCount(waiting), 1);
  EXPECT_EQ(db->transcriptFailureCount(givenUp), 2);

  EXPECT_EQ(db->getMediaMissingTranscripts(), (std::vector<qint64>{fresh}));
  // Due now and still missing are separate counts: only fresh is due, while the next count adds
  // the video that waits for its retry. The given-up one is in neither.
  EXPECT_EQ(db->countMediaDueForTranscription(), 1);
  EXPECT_EQ(db->countMediaMissingTranscripts(), 2);  // the waiting one still counts

  clock.setMs(1'000'500);
  // The clock now equals the retry time exactly, and that already counts as due. The given-up
  // video stays out however far the clock moves here.
  EXPECT_EQ(db->getMediaMissingTranscripts(), (std::vector<qint64>{waiting, fresh}));
  EXPECT_EQ(db->countMediaDueForTranscription(), 2);

  // A transcript, made here or pulled, clears what was counted.
  db->insertTranscriptSegments(givenUp, {});
  EXPECT_EQ(db->transcriptFailureCount(givenUp), 0);
  EXPECT_EQ(intColumn(givenUp, "transcript_retry_at"), std::nullopt);
}

// The opposite of a local write: the rows are marked 'cloud' and the transcript counts as synced,
// so it is not sent back to where it came from.
TEST_F(CaptionsStoreTest, PulledTranscriptReplacesLocalOneAndCountsAsSynced) {
  const qint64 id = addMedia("/p/v.mp4", "video");
  // The local segment has a speech probability, so finding none afterwards shows that the row was
  // replaced and not merely updated.
  db->insertTranscriptSegments(id, {TranscriptSegmentInput{0, 1, QStringLiteral("local words"), {}, 0.5}});
  clock.setMs(42'000);

  EXPECT_TRUE(
      db->applyPulledTranscript(id, {PulledTranscriptSegment{10, 20, QStringLiteral("cloud one"), QStringLiteral("de")},
                                     PulledTranscriptSegment{20, 30, QStringLiteral("cloud two"), {}}}));
  const auto segments = db->getTranscriptForMedia(id);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].segmentIndex, 1);
  EXPECT_EQ(segments[0].language, QStringLiteral("de"));
  EXPECT_EQ(segments[0].noSpeechProb, std::nullopt);
  // Counts rows that have both the source and the fixed clock time, so 2 proves both columns for
  // both segments.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM transcripts WHERE source = 'cloud' AND created_at = 42000")),
            2);
  EXPECT_EQ(intColumn(id, "transcript_extracted"), 1);
  EXPECT_EQ(intColumn(id, "transcript_synced"), 1);
  EXPECT_TRUE(db->searchTranscriptsByFts(QStringLiteral("local"), 10).empty());

  // A pull for a video without a row returns false and stores nothing, whereas
  // insertTranscriptSegments throws for a missing video. The count of 2 is the earlier transcript,
  // untouched.
  EXPECT_FALSE(db->applyPulledTranscript(id + 1, {PulledTranscriptSegment{0, 1, QStringLiteral("x"), {}}}));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM transcripts")), 2);
}

// Both writers replace a whole transcript, so a failure halfway must bring back the old rows, the
// synced flag and the search index together.
TEST_F(CaptionsStoreTest, AFailedTranscriptWriteKeepsTheEarlierTranscript) {
  const qint64 id = addMedia("/p/v.mp4", "video");
  db->insertTranscriptSegments(id, {TranscriptSegmentInput{0, 1, QStringLiteral("kept words"), {}, {}}});
  db->markTranscriptSynced(id);
  failInsertsWhere("transcripts", "text", QStringLiteral("boom"));

  // The good segment stands before the bad one, so the write fails after part of its work is done.
  // Without a rollback, "fine" would remain or the kept words would be lost.
  EXPECT_THROW(db->insertTranscriptSegments(id, {TranscriptSegmentInput{0, 1, QStringLiteral("fine"), {}, {}},
                                                 TranscriptSegmentInput{1, 2, QStringLiteral("boom"), {}, {}}}),
               DatabaseException);
  EXPECT_THROW(db->applyPulledTranscript(id, {PulledTranscriptSegment{0, 1, QStringLiteral("boom"), {}}}),
               DatabaseException);

  const auto segments = db->getTranscriptForMedia(id);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, QStringLiteral("kept words"));
  // Still 1: the reset of the flag belongs to the same transaction as the rows, and the old
  // transcript is still the one the cloud has.
  EXPECT_EQ(intColumn(id, "transcript_synced"), 1);
  EXPECT_EQ(db->searchTranscriptsByFts(QStringLiteral("kept"), 10).size(), 1u);
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_NO_THROW(db->runInTransaction([] {}));
}

TEST_F(CaptionsStoreTest, TranscriptsOfAMissingVideoAreRefused) {
  // Throws instead of leaving segments that belong to no video; the count below confirms that no
  // row stayed behind.
  EXPECT_THROW(db->insertTranscriptSegments(777, {TranscriptSegmentInput{0, 1, QStringLiteral("x"), {}, {}}}),
               DatabaseException);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM transcripts")), 0);
  EXPECT_FALSE(db->isTranscriptExtracted(777));
}

// The dates run from 100 to 109. The video dated 109 gets a transcript and leaves, so the queue
// starts at 108 and its limit of eight ends at 102.
TEST_F(CaptionsStoreTest, TranscriptionQueueAndProgress) {
  addFolder("/private", true, false);
  std::vector<qint64> queued;
  // Ten queued videos with distinct times: newest first, at most eight.
  for (int i = 0; i < 10; ++i) {
    queued.push_back(
        addMedia(MediaSpec{.path = QStringLiteral("/p/v%1.mp4").arg(i), .type = "video", .dateTaken = 100 + i}));
  }
  const qint64 modifiedOnly = addMedia(MediaSpec{.path = "/p/m.mp4", .type = "video", .modifiedAt = 105});
  const qint64 privateVideo = addMedia(MediaSpec{.path = "/private/v.mp4", .type = "video", .dateTaken = 1});
  // Dates 999 and 998 would put the poster-only video and the photo at the front, so their absence
  // shows that they are filtered out and not cut off by the limit.
  const qint64 poster = addMedia(MediaSpec{.path = "/p/poster.mp4", .type = "video", .dateTaken = 999});
  setColumn(poster, "video_poster_only", qint64{1});
  addMedia(MediaSpec{.path = "/p/photo.jpg", .dateTaken = 998});
  db->insertTranscriptSegments(queued[9], {});

  // Equal times (v5 and modifiedOnly both at 105) fall back to the higher id first.
  EXPECT_EQ(db->getMediaMissingTranscripts(), (std::vector<qint64>{queued[8], queued[7], queued[6], modifiedOnly,
                                                                   queued[5], queued[4], queued[3], queued[2]}));
  // Nine of the ten numbered videos, the one with only a modification time and the private one
  // make 11. This count is not held to the queue's limit of eight.
  EXPECT_EQ(db->countMediaMissingTranscripts(), 11);  // private included, poster-only not
  (void)privateVideo;

  // Progress over visible videos only: done, all but poster-only, poster-only.
  EXPECT_EQ(db->getTranscriptProgress(), (TranscriptProgress{1, 11, 1}));
  // A transcript for a private video must not move the progress. It stays at 1 done of 11, the ten
  // numbered videos and the one with only a modification time, plus 1 poster-only.
  db->insertTranscriptSegments(privateVideo, {});
  EXPECT_EQ(db->getTranscriptProgress(), (TranscriptProgress{1, 11, 1}));
  EXPECT_FALSE(db->isTranscriptExtracted(queued[0]));
}

// ---- full-text search over captions

class CaptionSearchTest : public CaptionsStoreTest {
 protected:
  // Three captions that share words in different pairs: dog and kite each occur in two, beach in
  // two, and both words together only in the last. A wrong operator therefore gives a different
  // set.
  void SetUp() override {
    kite = captioned("a red kite over the beach");
    dog = captioned("a dog running on the beach");
    both = captioned("a dog chasing a red kite");
  }
  // The counter gives each image its own path, including those a test adds after the setup.
  qint64 captioned(const char* caption) {
    const qint64 id = addMedia(QStringLiteral("/p/%1.jpg").arg(++count));
    db->updateCaption(id, QString::fromUtf8(caption));
    return id;
  }
  int count = 0;
  qint64 kite = 0, dog = 0, both = 0;
};

TEST_F(CaptionSearchTest, MatchesCandidatesAndBadExpressions) {
  struct Case {
    const char* name;
    const char* query;
    // No value means no restriction, while an empty set means that nothing may match. The last two
    // cases keep these apart.
    std::optional<QSet<qint64>> candidates;
    std::vector<qint64> expected;
  };
  const std::vector<Case> cases = {
      {"one_word", "kite", std::nullopt, {kite, both}},
      {"and_of_phrases", R"("dog" AND "beach")", std::nullopt, {dog}},
      {"or_of_phrases", R"("kite" OR "running")", std::nullopt, {kite, dog, both}},
      {"surrounding_blanks", "  beach \t", std::nullopt, {kite, dog}},
      {"blank", "   ", std::nullopt, {}},
      {"unbalanced_quote", "\"dog", std::nullopt, {}},
      {"dangling_operator", "dog AND", std::nullopt, {}},
      {"unknown_column", "nosuchcolumn: dog", std::nullopt, {}},
      {"candidates_narrow", "dog", QSet<qint64>{dog, kite}, {dog}},
      {"empty_candidates", "dog", QSet<qint64>{}, {}},
  };
  for (const Case& c : cases) {
    // Both sides are sorted, since this checks which captions match and not their order. A
    // malformed expression must give an empty result, not an exception.
    EXPECT_EQ(sortedIds(db->searchCaptionsByFts(QString::fromUtf8(c.query), c.candidates)), sorted(c.expected))
        << c.name;
  }
}

// The filler ids start at 1000, far above the few rows, and match nothing. The caption with only a
// kite also matches but is no candidate, so it must be missing. 40,000 ids exceed SQLite's default
// parameter limit of 32,766.
TEST_F(CaptionSearchTest, CandidateSetsOfAnySizeFilterInsideTheQuery) {
  for (qint64 size : {999, 1000, 40'000}) {
    QSet<qint64> candidates;
    for (qint64 i = 0; i < size; ++i) candidates.insert(1000 + i);
    candidates.insert(both);
    EXPECT_EQ(sortedIds(db->searchCaptionsByFts(QStringLiteral("kite"), candidates)), (std::vector<qint64>{both}))
        << size;
  }
}

// User text goes into an expression only as quoted phrases; whatever it holds, it must neither
// break the expression nor widen or narrow it beyond the phrase of its own words.
TEST_F(CaptionSearchTest, QuotedUserTermsCannotChangeTheExpression) {
  struct Case {
    const char* name;
    const char* term;
    std::vector<qint64> expected;
  };
  // The one caption where "dog or kite" stands as consecutive words. If OR still worked as an
  // operator, the three captions from the setup would match as well.
  const qint64 hostile = captioned("dog or kite near the cat");
  // Inside a phrase the signs lose their meaning and only the words count. "ki*" looks for the
  // word ki, not for words that begin with it, and "(dog" becomes a plain search for dog.
  const std::vector<Case> cases = {
      {"operator_inside_quotes", R"(dog" OR "kite)", {hostile}},
      {"bare_operators", "dog OR kite", {hostile}},
      {"near_group", "NEAR(dog kite)", {}},
      {"column_filter", "caption: dog", {}},
      {"prefix_star", "ki*", {}},
      {"caret_and_minus", "^dog -kite", {}},
      {"parentheses", "(dog", {dog, both, hostile}},
      {"lone_quote", "\"", {}},
      {"doubled_quotes", "\"\"dog\"\"", {dog, both, hostile}},
  };
  for (const Case& c : cases) {
    const QString phrase = DatabaseService::ftsPhrase(QString::fromUtf8(c.term));
    // Straight through SQLite, which throws on a malformed expression.
    std::vector<qint64> ids;
    // searchCaptionsByFts answers a malformed expression with an empty list, which would hide a
    // quoting mistake behind the cases that expect no match. The raw query makes it throw.
    ASSERT_NO_THROW({
      for (const SqlRow& row :
           db->rawSelect(QStringLiteral("SELECT rowid AS id FROM media_fts WHERE media_fts MATCH ?"), {phrase})) {
        ids.push_back(*row.integer(QStringLiteral("id")));
      }
    }) << c.name;
    EXPECT_EQ(sorted(ids), sorted(c.expected)) << c.name << ": " << phrase.toStdString();
  }
}

// Needs no database, as both functions only build text. The result is checked character by
// character because it is handed to MATCH as it stands.
TEST(FtsExpressionTest, JoinsUsableTermsAsPhrases) {
  struct Case {
    const char* name;
    QStringList terms;
    const char* all;
    const char* any;
  };
  // Terms without a letter or digit, such as "!!" or blanks, are dropped. With one term left there
  // is no operator, and with none the expression is empty. A quote inside a term is doubled.
  const std::vector<Case> cases = {
      {"two_terms", {"dog", "beach"}, R"("dog" AND "beach")", R"("dog" OR "beach")"},
      {"quote_doubled", {R"(say "hi")"}, R"("say ""hi""")", R"("say ""hi""")"},
      {"unusable_terms_dropped", {"", "  ", "!!", "kite"}, R"("kite")", R"("kite")"},
      {"accented_word_kept", {"caf\u00e9"}, "\"caf\u00e9\"", "\"caf\u00e9\""},
      {"nothing_usable", {"?"}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DatabaseService::ftsAllOf(c.terms), QString::fromUtf8(c.all)) << c.name;
    EXPECT_EQ(DatabaseService::ftsAnyOf(c.terms), QString::fromUtf8(c.any)) << c.name;
  }
}

// ---- full-text search over transcripts

class TranscriptSearchTest : public CaptionsStoreTest {
 protected:
  // Gives each text one second, one after the other: the second text runs from 1000 to 2000 ms.
  // Tests can tell from the times which segment was found.
  qint64 videoWith(const std::vector<QString>& texts) {
    const qint64 id = addMedia(QStringLiteral("/v/%1.mp4").arg(++count), QStringLiteral("video"));
    std::vector<TranscriptSegmentInput> segments;
    qint64 start = 0;
    for (const QString& text : texts) {
      segments.push_back(TranscriptSegmentInput{start, start + 1000, text, {}, {}});
      start += 1000;
    }
    db->insertTranscriptSegments(id, segments);
    return id;
  }
  int count = 0;
};

TEST_F(TranscriptSearchTest, BestMatchFirstWithSegmentTimesAndMarkedSnippets) {
  const qint64 a =
      videoWith({QStringLiteral("nothing to see"), QStringLiteral("happy birthday to you, happy birthday")});
  const qint64 b = videoWith({QStringLiteral(
      "we sang happy birthday at the very end of a long and rambling evening with many friends and family there")});

  const auto matches = db->searchTranscriptsByFts(QStringLiteral(R"("birthday")"), 10);
  // The matches are read by index below, so a wrong count has to end the test here.
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].mediaId, a);  // the short segment that says it twice ranks first
  EXPECT_EQ(matches[0].startMs, 1000);
  EXPECT_EQ(matches[0].endMs, 2000);
  EXPECT_EQ(matches[0].snippet, QStringLiteral("happy <b>birthday</b> to you, happy <b>birthday</b>"));
  EXPECT_EQ(matches[1].mediaId, b);
  EXPECT_TRUE(matches[1].snippet.contains(QStringLiteral("<b>birthday</b>")));
  EXPECT_TRUE(matches[1].snippet.contains(QStringLiteral("\u2026")));  // cut to 15 tokens
  // The limit cuts the ranked list, and the word is found without quotes as well.
  EXPECT_EQ(db->searchTranscriptsByFts(QStringLiteral("birthday"), 1).size(), 1u);
}

// A transcript may contain markup of its own. Only the tags around the matched word may be real
// ones, so the text is escaped and the fake bold tags arrive as entities.
TEST_F(TranscriptSearchTest, SnippetTextIsEscapedSoOnlyTheMarksAreMarkup) {
  videoWith({QStringLiteral(R"(rock & roll <img src=x onerror=alert(1)> "loud" <b>fake</b>)")});

  const auto matches = db->searchTranscriptsByFts(QStringLiteral("roll"), 10);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].snippet,
            QStringLiteral("rock &amp; <b>roll</b> &lt;img src=x onerror=alert(1)&gt; &quot;loud&quot; "
                           "&lt;b&gt;fake&lt;/b&gt;"));
  // Undoing the markup removes the tags around the match but brings back the spoken text's own
  // tags, because those were escaped.
  EXPECT_EQ(matches[0].plainSnippet(),
            QStringLiteral(R"(rock & roll <img src=x onerror=alert(1)> "loud" <b>fake</b>)"));
}

// The two private-use characters stand in reverse order, closing before opening. Turned into tags,
// they would give a closing tag with no opening one before it.
TEST_F(TranscriptSearchTest, MarkCharactersInsideATranscriptCannotUnbalanceTheTags) {
  videoWith({QStringLiteral("stray \uE001 close then \uE000 open and the word hello")});
  const auto matches = db->searchTranscriptsByFts(QStringLiteral("hello"), 10);
  ASSERT_EQ(matches.size(), 1u);
  const QString& snippet = matches[0].snippet;
  // The text reaches the snippet, but its own mark characters do not: tags must balance and
  // neither character may be left over.
  EXPECT_EQ(snippet.count(QStringLiteral("<b>")), snippet.count(QStringLiteral("</b>"))) << snippet.toStdString();
  EXPECT_FALSE(snippet.contains(QChar(0xE000)));
  EXPECT_FALSE(snippet.contains(QChar(0xE001)));
  EXPECT_TRUE(snippet.contains(QStringLiteral("hello")));
}

TEST_F(TranscriptSearchTest, CandidatesOfAnyLengthKeepTheLimitForTheirOwnMatches) {
  // Many matches outside the candidates rank above the one inside them; the limit must still be
  // filled from the candidates' matches, also with more ids than SQLite takes as parameters.
  for (int i = 0; i < 30; ++i) videoWith({QStringLiteral("sunset sunset")});
  const qint64 wanted =
      videoWith({QStringLiteral("a long remark that mentions the sunset only once among many words")});
  for (qint64 size : {1, 999, 1000, 40'000}) {
    // The list has exactly the given size: the wanted id first, then ids from 100,001 on that
    // belong to no video. Thirty better matches against a limit of 5 would crowd out the wanted
    // one if the filter came after the limit.
    std::vector<qint64> candidates{wanted};
    for (qint64 i = 1; i < size; ++i) candidates.push_back(100'000 + i);
    const auto matches = db->searchTranscriptsByFts(QStringLiteral("sunset"), 5, candidates);
    ASSERT_EQ(matches.size(), 1u) << size;
    EXPECT_EQ(matches[0].mediaId, wanted) << size;
  }
}

TEST_F(TranscriptSearchTest, EmptyOrBrokenQueriesGiveNoMatches) {
  const qint64 id = videoWith({QStringLiteral("hello world")});
  EXPECT_TRUE(db->searchTranscriptsByFts(QStringLiteral("  "), 10).empty());
  EXPECT_TRUE(db->searchTranscriptsByFts(QStringLiteral("\"hello"), 10).empty());
  EXPECT_TRUE(db->searchTranscriptsByFts(QStringLiteral("hello OR"), 10).empty());
  // A list that is present but empty allows no video at all. Leaving the argument out searches
  // them all.
  EXPECT_TRUE(db->searchTranscriptsByFts(QStringLiteral("hello"), 10, std::vector<qint64>{}).empty());
  EXPECT_EQ(db->searchTranscriptsByFts(QStringLiteral("hello"), 10, std::vector<qint64>{id}).size(), 1u);
  // One video can answer with several segments.
  const qint64 twice = videoWith({QStringLiteral("hello"), QStringLiteral("well hello again")});
  // Both segments of the same video are returned, so its id occurs twice. The first video also
  // says hello but is not among the candidates.
  EXPECT_EQ(db->searchTranscriptsByFts(QStringLiteral("hello"), 10, std::vector<qint64>{twice}).size(), 2u);
}

// Each entity is decoded once. An escaped ampersand followed by "lt;" becomes the text of an
// entity, not a less-than sign, as it would if the result were decoded again. An entity without
// its semicolon stays as it is.
TEST(TranscriptMatchTest, PlainSnippetUndoesExactlyTheMarkup) {
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("<b>a</b> &amp;lt; b"), QStringLiteral("a &lt; b")},
      {QStringLiteral("&quot;x&quot; &gt; y"), QStringLiteral("\"x\" > y")},
      {QStringLiteral("\u2026 tail"), QStringLiteral("\u2026 tail")},
      {QStringLiteral("&amp"), QStringLiteral("&amp")},
  };
  for (const auto& [snippet, plain] : cases) {
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((TranscriptMatch{1, 0, 0, snippet}.plainSnippet()), plain) << snippet.toStdString();
  }
}

}  // namespace
}  // namespace zentu::testing
