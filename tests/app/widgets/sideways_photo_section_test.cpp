// SPDX-License-Identifier: GPL-3.0-or-later
// The sideways photos section over a real library: its states and texts, the batch loop (stop,
// failures, the end-of-loop notices), "Fix" and "Looks right", and a check through the real
// probe with a face detector whose answers depend on the turn, so the suspects are known.

#include "app/widgets/sideways_photo_section.h"
#include "app/services/ingest/rotation_probe_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <deque>

namespace zentu::testing {
namespace {

// Holds a fake probe in mid-batch: the probe awaits opened, and the test emits it through open().
// A signal is not remembered, so the probe must already be waiting when open() is called. Q_OBJECT
// in a .cpp file is why the .moc is included at the end.
class ProbeGate : public QObject {
  Q_OBJECT
 public:
  void open() { emit opened(); }
 signals:
  void opened();
};

// Where the blue quarter of a thumbnail is.
enum class Corner { topLeft, topRight, bottomRight, bottomLeft };

// White with one blue quarter, so the picture's turn can be read from where the blue is. At 64x48
// a quarter is 32x24, and topRight starts at (32, 0).
QImage markedPicture(Corner blue) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  const int w = image.width() / 2;
  const int h = image.height() / 2;
  const QPoint at = blue == Corner::topLeft       ? QPoint(0, 0)
                    : blue == Corner::topRight    ? QPoint(w, 0)
                    : blue == Corner::bottomRight ? QPoint(w, h)
                                                  : QPoint(0, h);
  painter.fillRect(QRect(at, QSize(w, h)), Qt::blue);
  return image;
}

// Samples the middle of the top-left quarter, pixel (16, 12) of a 64x48 picture, away from the
// edges that JPEG smears. The limits leave room for lossy colours; white fails on its red and
// green.
bool blueAtTopLeft(const QImage& image) {
  const QColor c = image.pixelColor(image.width() / 4, image.height() / 4);
  return c.blue() > 180 && c.red() < 80 && c.green() < 80;
}

// A section wired to a real database and to fakes for the rest. Tests steer the fakes through
// answers, holdProbe and fixSucceeds, and read what happened from probeCalls, fixes, notices and
// evicted. The callbacks from inputs() capture this fixture, so a section must not outlive it.
class SidewaysTest : public ::testing::Test {
 protected:
  ManualClock clock{1'750'000'000'000};
  QTemporaryDir dir;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  QStringList notices;
  std::deque<RotationProbeCounts> answers;  // empty: the probe fails
  int probeCalls = 0;
  // Read once as each probe call starts. Clearing it does not release a call that is already
  // waiting; gate.open() does. Tests clear it first so that later batches run straight through.
  bool holdProbe = false;
  ProbeGate gate;
  std::vector<std::pair<qint64, int>> fixes;
  bool fixSucceeds = true;
  QStringList evicted;

  // A probe candidate whose display thumbnail has its blue quarter at `blue`.
  qint64 addPhoto(const QString& name, Corner blue, int state = 0) {
    const QString thumbnail = dir.filePath(name + QStringLiteral(".jpg"));
    EXPECT_TRUE(markedPicture(blue).save(thumbnail, "JPEG", 95));
    MediaItem item;
    item.filePath = QStringLiteral("/photos/") + name + QStringLiteral(".jpg");
    item.fileHash = name;
    item.mediaType = QStringLiteral("image");
    item.thumbnailPath = thumbnail;
    item.metadata.originalWidth = 4000;
    item.metadata.originalHeight = 3000;
    item.metadata.dateTaken = 1'625'423'400;
    item.metadata.cameraMake = QStringLiteral("TestMake");
    const qint64 id = db->insertMedia(item);
    db->markMediaFaceDetected(id);
    // In these tests 1 means settled, and 2, 3 and 4 mark suspects that need one, two or three
    // clockwise quarter turns, so the turns are the state less one. 0 leaves the row as it was
    // inserted.
    if (state != 0) db->setRotationProbeState(id, state);
    return id;
  }

  SidewaysPhotoSection::Inputs inputs() {
    return SidewaysPhotoSection::Inputs{
        .database = *db,
        .runRotationProbe = [this]() -> QCoro::Task<RotationProbeCounts> {
          // Counted before the gate, so a batch that is still held is already in probeCalls.
          ++probeCalls;
          if (holdProbe) co_await qCoro(&gate, &ProbeGate::opened);
          // The queue is looked at after the gate, so a held call takes whatever stands at the
          // front when it is released.
          if (answers.empty()) throw std::runtime_error("detector crashed");
          const RotationProbeCounts next = answers.front();
          answers.pop_front();
          co_return next;
        },
        .rotationFix = [this](qint64 id, int turns) -> QCoro::Task<bool> {
          // Recorded before the outcome is decided, so a failed fix counts here too.
          fixes.emplace_back(id, turns);
          // Stores the photo as settled, so the section's next reading of the list no longer finds
          // it among the suspects.
          if (fixSucceeds) db->setRotationProbeState(id, 1);
          co_return fixSucceeds;
        },
        .showNotice = [this](const QString& text, int ms) { notices << text + QStringLiteral(" | ") + QString::number(ms); },
        .evictThumbnail = [this](const QString& path) { evicted << path; },
    };
  }

  static QString status(SidewaysPhotoSection& section) {
    return section.findChild<QLabel*>(QStringLiteral("sidewaysStatus"))->text();
  }
  static QPushButton* button(SidewaysPhotoSection& section) {
    return section.findChild<QPushButton*>(QStringLiteral("sidewaysCheck"));
  }
  // A fixed number of event passes, for steps that need no worker thread. Results that come from a
  // worker are awaited with pumpUntil instead.
  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // The section reads its list on a worker: waits until `reads` reads have landed.
  static void listRead(SidewaysPhotoSection& section, int reads = 1) {
    // listReads() counts up over the section's life, so after an action a test passes the earlier
    // count plus one. A failed ASSERT leaves this helper, not the calling test.
    ASSERT_TRUE(pumpUntil([&] { return section.listReads() >= reads; }, 30'000));
  }
};

TEST_F(SidewaysTest, NothingToDoIsAllCaughtUp) {
  SidewaysPhotoSection section(inputs());
  listRead(section);
  EXPECT_EQ(status(section), QStringLiteral("All caught up"));
  EXPECT_FALSE(button(section)->isEnabled());
  EXPECT_EQ(button(section)->text(), QStringLiteral("Check for sideways photos"));
  // The status stands clear of the button, as the rest of the layout spaces its parts.
  section.resize(640, 400);
  // Computes the geometry now, since the section is not shown here and would not be laid out by
  // itself.
  section.layout()->activate();
  QLabel* text = section.findChild<QLabel*>(QStringLiteral("sidewaysStatus"));
  // QRect::right() is the last pixel inside, hence the extra 1: a button ending at pixel 99 and a
  // label starting at 112 are 12 apart.
  EXPECT_GE(text->geometry().left() - button(section)->geometry().right() - 1, 12);
}

TEST_F(SidewaysTest, ALoopThatFindsNothingSaysHowManyItChecked) {
  const qint64 a = addPhoto(QStringLiteral("a"), Corner::topLeft);
  const qint64 b = addPhoto(QStringLiteral("b"), Corner::topLeft);
  SidewaysPhotoSection section(inputs());
  // The list is read off the UI thread: the section stands built before it lands.
  EXPECT_EQ(section.listReads(), 0);
  listRead(section);
  EXPECT_EQ(status(section), QStringLiteral("2 photos to check"));
  // The first batch probes two photos with no suspects; the second probes none, which ends the
  // loop.
  answers = {{2, 0}, {0, 0}};
  holdProbe = true;
  button(section)->click();
  settle();
  EXPECT_EQ(button(section)->text(), QStringLiteral("Stop checking"));
  EXPECT_FALSE(button(section)->icon().isNull()) << "a spinner shows while checking";
  EXPECT_EQ(status(section), QStringLiteral("Checked 0 so far \u00B7 2 to go"));
  holdProbe = false;
  // The fake probe writes no states, so the test settles both photos itself before the batch
  // returns; otherwise the status would still find them waiting.
  db->setRotationProbeState(a, 1);
  db->setRotationProbeState(b, 1);
  gate.open();
  ASSERT_TRUE(pumpUntil([&] { return !section.checking(); }, 30'000));
  EXPECT_TRUE(button(section)->icon().isNull());
  // One call for the batch of two and one for the empty batch that ends the loop.
  EXPECT_EQ(probeCalls, 2);
  EXPECT_EQ(notices, QStringList({QStringLiteral("Checked 2 photos. None look sideways. | 4000")}));
  EXPECT_EQ(status(section), QStringLiteral("All caught up"));
}

TEST_F(SidewaysTest, AProbeThatProbesNothingTellsOnlyWithoutSuspects) {
  addPhoto(QStringLiteral("a"), Corner::topLeft);
  {
    SidewaysPhotoSection section(inputs());
    answers = {{0, 0}};
    awaitTask(section.check());
    EXPECT_EQ(notices, QStringList({QStringLiteral("Nothing new to check right now. | 4000")}));
  }
  notices.clear();
  // A photo already flagged as a suspect: with it in the list, an empty batch gives no notice.
  addPhoto(QStringLiteral("s"), Corner::bottomLeft, 2);
  SidewaysPhotoSection section(inputs());
  answers = {{0, 0}};
  awaitTask(section.check());
  EXPECT_TRUE(notices.isEmpty());
  // A failing probe ends the loop quietly too.
  answers.clear();
  awaitTask(section.check());
  EXPECT_FALSE(section.checking());
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SidewaysTest, StopLetsTheRunningBatchFinish) {
  addPhoto(QStringLiteral("a"), Corner::topLeft);
  SidewaysPhotoSection section(inputs());
  // More results are queued than may be used, so a loop that ignored the stop would show up as
  // further probe calls.
  answers = {{1, 0}, {1, 0}, {0, 0}};
  holdProbe = true;
  button(section)->click();
  settle();
  button(section)->click();  // "Stop checking"
  // The click only asks for the stop; the held batch is still running, and its one photo is
  // counted below.
  EXPECT_TRUE(section.checking());
  holdProbe = false;
  gate.open();
  ASSERT_TRUE(pumpUntil([&] { return !section.checking(); }, 30'000));
  EXPECT_EQ(probeCalls, 1);
  EXPECT_EQ(section.checked(), 1);
}

TEST_F(SidewaysTest, ASectionThatGoesMidBatchStopsEverything) {
  addPhoto(QStringLiteral("a"), Corner::topLeft);
  auto* section = new SidewaysPhotoSection(inputs());
  answers = {{1, 0}, {1, 0}};
  holdProbe = true;
  // The test holds the task itself, so it can see the loop end after the section has been deleted.
  RunningTask loop(section->check());
  delete section;
  holdProbe = false;
  // Resumes the probe after its section is gone. The gate and the answers belong to the fixture,
  // so the fake can still finish; the loop must then end without another batch or a notice.
  gate.open();
  settle();
  EXPECT_TRUE(loop.done());
  EXPECT_EQ(probeCalls, 1);
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SidewaysTest, FixTurnsBySuspectStateAndLooksRightMarksIt) {
  const qint64 threeQuarters = addPhoto(QStringLiteral("q"), Corner::topRight, 4);
  const qint64 half = addPhoto(QStringLiteral("h"), Corner::bottomRight, 3);
  SidewaysPhotoSection section(inputs());
  listRead(section);
  ASSERT_EQ(section.suspects().size(), 2u);
  auto* row = section.findChild<QWidget*>(QStringLiteral("sidewaysSuspect%1").arg(threeQuarters));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("sidewaysPreview"))->property("quarterTurns").toInt(), 3);
  // The preview turned three quarters clockwise brings the top-right quarter to the top left.
  EXPECT_TRUE(blueAtTopLeft(SidewaysPhotoSection::preview(dir.filePath(QStringLiteral("q.jpg")), 3, 72)));
  // One clockwise turn takes the top-right quarter to the bottom right, two to the bottom left,
  // and the third to the top left.
  EXPECT_FALSE(blueAtTopLeft(SidewaysPhotoSection::preview(dir.filePath(QStringLiteral("q.jpg")), 1, 72)));
  EXPECT_TRUE(SidewaysPhotoSection::preview(dir.filePath(QStringLiteral("missing.jpg")), 1, 72).isNull());

  fixSucceeds = false;
  awaitTask(section.fix(threeQuarters));
  EXPECT_EQ(fixes, (std::vector<std::pair<qint64, int>>{{threeQuarters, 3}}));
  EXPECT_EQ(notices, QStringList({SidewaysPhotoSection::kFixFailed + QStringLiteral(" | 4000")}));
  // A failed fix keeps the photo in the list, and its row is still there to be clicked below.
  EXPECT_EQ(section.suspects().size(), 2u);
  fixSucceeds = true;
  // Taken before the click, so the wait cannot be met by a read that landed earlier.
  const int readsBefore = section.listReads();
  row->findChild<QPushButton*>(QStringLiteral("sidewaysFix"))->click();
  listRead(section, readsBefore + 1);
  EXPECT_EQ(fixes.back(), (std::pair<qint64, int>{threeQuarters, 3}));
  // One entry after two attempts: the thumbnail is dropped for the fix that worked, not for the
  // one that failed.
  EXPECT_EQ(evicted, QStringList({dir.filePath(QStringLiteral("q.jpg"))}));
  ASSERT_EQ(section.suspects().size(), 1u);
  // Already handled: nothing.
  awaitTask(section.fix(threeQuarters));
  // Still the failed and the successful attempt; the call for a photo no longer listed did not
  // reach rotationFix.
  EXPECT_EQ(fixes.size(), 2u);

  auto* halfRow = section.findChild<QWidget*>(QStringLiteral("sidewaysSuspect%1").arg(half));
  ASSERT_NE(halfRow, nullptr);
  halfRow->findChild<QPushButton*>(QStringLiteral("sidewaysLooksRight"))->click();
  // Off the list at once; stored on the library's write line.
  EXPECT_TRUE(section.suspects().empty());
  EXPECT_TRUE(pumpUntil([&] { return db->getRotationProbeState(half) == 1; }, 30'000));
  EXPECT_EQ(db->countRotationProbeBacklog(), 0);
  // "Looks right" settles the photo without turning it, so no fix was added.
  EXPECT_EQ(fixes.size(), 2u);
}

// The blue corner decides each result: top left is upright (1), bottom left needs one clockwise
// turn (2), bottom right two (3) and top right three (4).
TEST_F(SidewaysTest, TheRealProbeWithATurnAwareDetectorFindsTheKnownSuspects) {
  const qint64 upright = addPhoto(QStringLiteral("upright"), Corner::topLeft);
  const qint64 quarter = addPhoto(QStringLiteral("quarter"), Corner::bottomLeft);
  const qint64 half = addPhoto(QStringLiteral("half"), Corner::bottomRight);
  const qint64 threeQuarters = addPhoto(QStringLiteral("three"), Corner::topRight);
  ThumbnailService thumbnails(dir.filePath(QStringLiteral("thumbs")), nullptr, clock);
  // A face wherever the turned picture's top-left quarter is blue.
  RotationProbeService probe(*db, thumbnails, [](QByteArray jpeg) -> QCoro::Task<std::vector<ProbeFaceDetection>> {
    QImage image;
    image.loadFromData(jpeg, "JPEG");
    std::vector<ProbeFaceDetection> faces;
    if (blueAtTopLeft(image)) faces.push_back({0.95});
    co_return faces;
  });
  auto in = inputs();
  // Keeps a reference to probe, which is declared before the section and so is destroyed after it.
  in.runRotationProbe = [&probe]() -> QCoro::Task<RotationProbeCounts> {
    const RotationProbeResult result = co_await probe.run();
    co_return RotationProbeCounts{result.probed, result.suspects};
  };
  SidewaysPhotoSection section(std::move(in));
  listRead(section);
  EXPECT_EQ(section.toGo(), 4);
  awaitTask(section.check());
  EXPECT_EQ(section.checked(), 4);
  EXPECT_EQ(section.toGo(), 0);
  EXPECT_EQ(db->getRotationProbeState(upright), 1);
  EXPECT_EQ(db->getRotationProbeState(quarter), 2);
  EXPECT_EQ(db->getRotationProbeState(half), 3);
  EXPECT_EQ(db->getRotationProbeState(threeQuarters), 4);
  std::vector<qint64> ids;
  for (const MediaItem& item : section.suspects()) ids.push_back(*item.id);
  EXPECT_EQ(ids, (std::vector<qint64>{quarter, half, threeQuarters}));
  // The loop ended with suspects in the list, so the rows speak for themselves and neither
  // end-of-loop notice is shown.
  EXPECT_TRUE(notices.isEmpty());
  // Nothing is left to check, but the flagged photos wait for an answer: never "All caught up"
  // beside them.
  EXPECT_EQ(status(section), QStringLiteral("3 photos to review"));
}

}  // namespace
}  // namespace zentu::testing

#include "sideways_photo_section_test.moc"
