// SPDX-License-Identifier: GPL-3.0-or-later
// The application's side of the folder watcher: settling on virtual time with a scripted
// transport, and the whole chain with the in-process host on real folders.

#include "app/services/ingest/watcher_service.h"

#include "app/platform/local_fs_watcher_host.h"
#include "app/services/ingest/platform_fs_event_transport.h"

#include "support/await_task.h"
#include "watcher_test_support.h"

#include <QTemporaryDir>
#include <QVariantMap>

#include <gmock/gmock.h>

#include <map>
#include <set>

namespace zentu::testing {
namespace {

using K = WatcherEventKind;

// Stands in for the host. It records what the service asks of it and lets a test put raw reports
// on the signal in the host's map form. Neither coroutine suspends, so awaiting a start or stop
// needs no real time. The tests read the service's state right after a report, so they count on
// each report being handled before the emitting call returns.
class ScriptedTransport final : public FsEventTransport {
 public:
  std::vector<QStringList> starts;
  int stops = 0;
  QCoro::Task<void> start(QStringList paths) override {
    starts.push_back(paths);
    co_return;
  }
  QCoro::Task<void> stop() override {
    ++stops;
    co_return;
  }
  // A file's report carries no folder key at all, which is what sets it apart from the reports
  // made by reportFolder.
  void report(const QString& path, const QString& kind) {
    QVariantMap map;
    map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("kind"), kind);
    Q_EMIT rawEvent(map);
  }
  // A report about a folder, as the host marks it.
  void reportFolder(const QString& path, const QString& kind, const QString& from = QString()) {
    // A rename has no kind of its own: it is a created report that also names the old path. The
    // from key is left out when empty, so a plain creation carries no such key.
    QVariantMap map;
    map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("kind"), kind);
    map.insert(QStringLiteral("folder"), true);
    if (!from.isEmpty()) map.insert(QStringLiteral("from"), from);
    Q_EMIT rawEvent(map);
  }
};

// Runs the service on virtual time over the scripted transport. The service is built from
// references to the transport and the timers, and its existence test reads the set and the
// counter, so these four have to stay declared above it: members are built in that order and
// destroyed in reverse.
class WatcherServiceTest : public ::testing::Test {
 protected:
  ScriptedTransport transport;
  ManualTimerSource timers;
  // Stands for the disk. The existence test reads it when it is called, not when a report comes,
  // so a test can change it between the report and the settling.
  std::set<QString> existing;
  // Lets a test tell an event that settled after a look at the disk from one that needed none.
  int existenceTests = 0;
  WatcherService service{transport, timers, [this](QString path) -> QCoro::Task<bool> {
                           ++existenceTests;
                           co_return existing.count(path) > 0;
                         }};
  std::vector<std::pair<WatcherEvent, qint64>> events;  // with the virtual time of each

  // The slot is connected before the start, so no event can be missed. This start is also the
  // first one that the transport records, which matters to tests that count starts.
  void SetUp() override {
    QObject::connect(&service, &WatcherService::settled, [this](const WatcherEvent& e) {
      events.emplace_back(e, timers.nowMs());
    });
    awaitTask(service.start({QStringLiteral("/photos")}));
  }
};

// One path's reports and the single event they should settle into. Without an expected kind no
// event may come at all, and the two fields after it are then not compared.
struct SettleCase {
  const char* name;
  std::vector<std::pair<const char*, qint64>> reports;  // kind, virtual ms before it
  bool fileThereAtTheEnd;
  std::optional<K> expected;
  qint64 expectedAtMs;  // after the first report
  bool existenceTested;
};

// Each time is the sum of the gaps plus 2000 ms of quiet. In the first case the last report comes
// at 500 + 500 + 500 = 1500, so the event is due at 3500. The slow writer never pauses for 2000
// ms, so its event waits until 3 x 1900 + 2000 = 7700. Only a last report of deleted settles
// without an existence test; a file found gone turns created or modified into deleted.
const SettleCase kSettleCases[] = {
    {"created_then_modified_three_times", {{"created", 0}, {"modified", 500}, {"modified", 500}, {"modified", 500}}, true,
     K::modified, 3500, true},
    {"the_same_when_the_file_is_gone", {{"created", 0}, {"modified", 500}, {"modified", 500}, {"modified", 500}}, false,
     K::deleted, 3500, true},
    {"created_then_deleted", {{"created", 0}, {"deleted", 1000}}, false, K::deleted, 3000, false},
    {"deleted_then_created", {{"deleted", 0}, {"created", 1999}}, true, K::created, 3999, true},
    {"created_but_gone_before_settling", {{"created", 0}}, false, K::deleted, 2000, true},
    {"a_slow_writer_every_1900_ms", {{"created", 0}, {"modified", 1900}, {"modified", 1900}, {"modified", 1900}}, true,
     K::modified, 7700, true},
    {"unknown_kind_is_dropped", {{"renamed", 0}}, true, std::nullopt, 0, false},
};

class WatcherSettleTest : public WatcherServiceTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(WatcherSettleTest, OneEventTwoSecondsAfterTheLastReport) {
  const SettleCase& c = GetParam();
  const QString path = QStringLiteral("/photos/a.jpg");
  existing.insert(path);
  const qint64 start = timers.nowMs();
  for (const auto& [kind, gap] : c.reports) {
    timers.advanceMs(gap);
    transport.report(path, QString::fromLatin1(kind));
  }
  // The file goes after the last report but before the settling time is over, so only the
  // existence test can notice it.
  if (!c.fileThereAtTheEnd) existing.clear();
  // Far more than the settling time, so a second event would show up too. The time noted with an
  // event is the moment its timer was due, not the end of this advance, which is why exact values
  // such as 3500 can be compared.
  timers.advanceMs(10'000);
  if (!c.expected) {
    EXPECT_TRUE(events.empty());
    return;
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, (WatcherEvent{path, *c.expected}));
  EXPECT_EQ(events[0].second - start, c.expectedAtMs);
  // Compares only whether the disk was asked, not how often.
  EXPECT_EQ(existenceTests > 0, c.existenceTested);
  EXPECT_EQ(service.pendingCount(), 0);
}

// The case's name becomes part of the test's name, so within a table names must be unique and made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, WatcherSettleTest, ::testing::ValuesIn(kSettleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the filter directly and then through the service. The cases cover an extension in
// capitals, a name that is nothing but an extension, a Windows path with backslashes, and a folder
// that looks like an image above a file that does not.
TEST_F(WatcherServiceTest, OnlyImagePathsAreReported) {
  const std::pair<const char*, bool> cases[] = {
      {"/photos/photo.JPG", true}, {"/photos/a.heic", true},    {"/photos/clip.mp4", false},
      {"/photos/notes.txt", false}, {"/photos/.jpg", false},     {"/photos/noext", false},
      {"C:\\photos\\b.png", true},  {"/photos/dir.jpg/x", false},
  };
  for (const auto& [path, reported] : cases) {
    EXPECT_EQ(WatcherService::_isImagePath(QString::fromLatin1(path)), reported) << path;
    existing.insert(QString::fromLatin1(path));
    transport.report(QString::fromLatin1(path), QStringLiteral("created"));
  }
  // Exactly the settling time: a timer due at the very end of an advance still fires.
  timers.advanceMs(2000);
  std::set<QString> paths;
  for (const auto& [e, at] : events) paths.insert(e.path);
  EXPECT_EQ(paths, (std::set<QString>{"/photos/photo.JPG", "/photos/a.heic", "C:\\photos\\b.png"}));
}

TEST_F(WatcherServiceTest, MalformedReportsAreDropped) {
  // A bare string instead of a map. It looks like an image path, so it is the shape of the report
  // that gets it dropped.
  Q_EMIT transport.rawEvent(QVariant(QStringLiteral("x.jpg")));
  QVariantMap noKind;
  noKind.insert(QStringLiteral("path"), QStringLiteral("/photos/a.jpg"));
  Q_EMIT transport.rawEvent(noKind);
  // Both keys are there, but the path is a number rather than a string.
  QVariantMap numberPath;
  numberPath.insert(QStringLiteral("path"), 7);
  numberPath.insert(QStringLiteral("kind"), QStringLiteral("created"));
  Q_EMIT transport.rawEvent(numberPath);
  // No virtual time has passed, so a report that had been accepted would still be counted as
  // pending here.
  EXPECT_EQ(service.pendingCount(), 0);
}

TEST_F(WatcherServiceTest, StopDropsEverythingSettling) {
  transport.report(QStringLiteral("/photos/a.jpg"), QStringLiteral("created"));
  transport.report(QStringLiteral("/photos/b.jpg"), QStringLiteral("modified"));
  awaitTask(service.stop());
  // Both reports would have been due at 2000 ms. Neither file is in the existing set, but a
  // missing file settles as deleted rather than silently, so an empty list does show that the
  // reports were dropped.
  timers.advanceMs(10'000);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(transport.stops, 1);
}

TEST_F(WatcherServiceTest, ASecondStartKeepsOneSubscription) {
  // SetUp made the first start, so this is the second without a stop between them. Both reach the
  // transport, yet one report still gives one event.
  awaitTask(service.start({QStringLiteral("/other")}));
  existing.insert(QStringLiteral("/other/a.jpg"));
  transport.report(QStringLiteral("/other/a.jpg"), QStringLiteral("created"));
  timers.advanceMs(2000);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(transport.starts.size(), 2u);
}

// ---- folders

TEST_F(WatcherServiceTest, AFolderRemovedSettlesAsARescanOfIt) {
  // A removed folder cannot be settled as one photo, so it comes out as a rescan of its path. The
  // disk is not asked about it, hence the count of zero below.
  transport.reportFolder(QStringLiteral("/photos/album"), QStringLiteral("deleted"));
  transport.reportFolder(QStringLiteral("/photos/new"), QStringLiteral("created"));  // its entries come one by one
  timers.advanceMs(WatcherService::kSettleMs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, (WatcherEvent{QStringLiteral("/photos/album"), K::rescan}));
  EXPECT_EQ(existenceTests, 0);
}

// Both photos are reported at 0 and the folder is renamed at 1000, while they are still settling.
// The second photo's folder, ab, begins with the same letters as a but is not below it, so its
// path must stay as it is: matching by bare string prefix would break this.
TEST_F(WatcherServiceTest, AFolderRenamedMovesAtOnceAndWhatSettlesBelowItFollows) {
  transport.report(QStringLiteral("/photos/a/x.jpg"), QStringLiteral("created"));
  transport.report(QStringLiteral("/photos/ab/y.jpg"), QStringLiteral("created"));
  timers.advanceMs(1000);
  // Taken alone, this would settle as a rescan of the old name. The rename that follows has to
  // cancel it.
  transport.reportFolder(QStringLiteral("/photos/a"), QStringLiteral("deleted"));
  transport.reportFolder(QStringLiteral("/photos/b"), QStringLiteral("created"), QStringLiteral("/photos/a"));
  // No time has passed since the rename, so the move is sent without waiting to settle.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, (WatcherEvent{QStringLiteral("/photos/b"), K::moved, QStringLiteral("/photos/a")}));
  // The first photo exists only under its new name. Looked up under the old one, it would settle
  // as deleted.
  existing = {QStringLiteral("/photos/b/x.jpg"), QStringLiteral("/photos/ab/y.jpg")};
  timers.advanceMs(10'000);
  std::set<std::pair<QString, K>> settled;
  for (const auto& [e, at] : events) settled.insert({e.path, e.kind});
  // No rescan of the old name, and the photo is looked at under its new one.
  EXPECT_EQ(settled, (std::set<std::pair<QString, K>>{{QStringLiteral("/photos/b"), K::moved},
                                                      {QStringLiteral("/photos/b/x.jpg"), K::created},
                                                      {QStringLiteral("/photos/ab/y.jpg"), K::created}}));
}

// A root inside another is told gone by its own watch and, as a move or a removal, by the
// enclosing one's, in either order and possibly more than the settling time apart.
struct RootGoneCase {
  // The last root in the list is the one that goes. The expected set holds cleaned paths, and says
  // which events come but not when.
  const char* name;
  QStringList roots;
  std::optional<QString> unwatched;  // a folder the enclosing root's watches do not reach
  bool renamed;                      // the enclosing root's report: a move rather than a removal
  std::set<std::pair<QString, K>> settled;
};

// The new name begins with the old one without being below it, so a comparison that ignores the
// separator would mix them up. Both strings must stay above the table, which copies them when it
// is initialised.
const QString kInner = QStringLiteral("/photos/Private");
const QString kRenamed = QStringLiteral("/photos/Private stuff");

// Where the enclosing root's watches reach, its report alone counts: a rename gives just the move,
// with no rescan from the inner root's own watch. Where they do not reach, the inner root's own
// report counts as well, so its rescan comes beside the move, along with the rescan of the
// unwatched folder. A root with no other around it is rescanned on its own word.
const RootGoneCase kRootGoneCases[] = {
    {"renamed_inside_the_enclosing_root", {QStringLiteral("/photos"), kInner}, std::nullopt, true,
     {{kRenamed, K::moved}}},
    {"removed_inside_the_enclosing_root", {QStringLiteral("/photos/"), kInner + u'/'}, std::nullopt, false,
     {{kInner, K::rescan}}},
    {"where_the_enclosing_root_does_not_reach", {QStringLiteral("/photos"), kInner}, QStringLiteral("/photos"), true,
     {{QStringLiteral("/photos"), K::rescan}, {kInner, K::rescan}, {kRenamed, K::moved}}},
    {"a_root_alone", {kInner}, std::nullopt, false, {{kInner, K::rescan}}},
};

class RootGoneTest : public WatcherServiceTest, public ::testing::WithParamInterface<RootGoneCase> {};

TEST_P(RootGoneTest, TheEnclosingRootsReportDecides) {
  const RootGoneCase& c = GetParam();
  // Starts again with the case's roots in place of the one given in SetUp.
  awaitTask(service.start(c.roots));
  if (c.unwatched) transport.reportFolder(*c.unwatched, QStringLiteral("unwatched"));
  // The root's own watch first, settled before the enclosing root's report comes.
  transport.reportFolder(c.roots.back(), QStringLiteral("deleted"));
  timers.advanceMs(WatcherService::kSettleMs);
  if (c.roots.size() > 1) {
    // The enclosing watch names the folder without a trailing slash even where the root was given
    // with one, so the service has to see both spellings as the same folder.
    transport.reportFolder(kInner, QStringLiteral("deleted"));
    if (c.renamed) transport.reportFolder(kRenamed, QStringLiteral("created"), kInner);
  }
  timers.advanceMs(WatcherService::kSettleMs);
  std::set<std::pair<QString, K>> settled;
  // Cleaning the path removes a trailing slash, so an event may carry the root as it was given.
  for (const auto& [e, at] : events) settled.insert({QDir::cleanPath(e.path), e.kind});
  EXPECT_EQ(settled, c.settled);
}

INSTANTIATE_TEST_SUITE_P(Roots, RootGoneTest, ::testing::ValuesIn(kRootGoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A root told created came back. Its rescan waits until nothing was reported at or below it for
// the quiet time (a copy that goes on puts it off); what was reported there, and what was still
// settling there, is left to that one rescan.
struct Report {
  // The folder flag comes last and defaults to false, so a photo's entry in the tables can leave
  // it out.
  qint64 gapMs;  // virtual time before it
  const char* path;
  const char* kind;
  bool folder = false;
};

// The rescan times must be in ascending order, because the test advances to the last of them and
// then expects nothing to be pending.
struct RootBackCase {
  const char* name;
  QStringList roots;
  const char* root;  // the one that comes back, clean
  std::vector<Report> reports;
  std::vector<qint64> rescansAtMs;  // of the root, from the first report
};

// Times are running sums of the gaps. In the first case 1000 + 5000 + 9000 + 9999 + 9999 + 3000 +
// 9000 = 46998 is the last report, and the quiet time counts from there. The root is back at 1000,
// before its departure settles, so that gives no rescan of its own. In the third case it returns
// only at 5000, so the departure is rescanned first, and the return after 5000 + 500 + 4000 =
// 9500. In the last case the unwatched folder's rescan is taken in by the root's.
const RootBackCase kRootBackCases[] = {
    {"copied_back_in_steps_before_its_departure_settled",
     {QStringLiteral("/photos"), QStringLiteral("/vault")},
     "/vault",
     {{0, "/vault", "deleted", true},
      {1000, "/vault", "created", true},
      {5000, "/vault/1.jpg", "created"},
      {9000, "/vault/1.jpg", "modified"},
      {9999, "/vault/in", "created", true},
      {9999, "/vault/in/2.jpg", "created"},
      {3000, "/vault/in/2.jpg", "modified"},
      // Not a photo, but still the copy going on.
      {9000, "/vault/clip.mp4", "modified"}},
     {46998 + WatcherService::kReturnQuietMs}},
    {"given_with_a_trailing_slash",
     {QStringLiteral("/vault/")},
     "/vault",
     {{0, "/vault/", "deleted", true}, {1500, "/vault/", "created", true}, {1000, "/vault/1.jpg", "created"}},
     {2500 + WatcherService::kReturnQuietMs}},
    // Told back by the enclosing root's watch and then by its own, after its departure settled.
    {"inside_another_root",
     {QStringLiteral("/photos"), QStringLiteral("/photos/Private")},
     "/photos/Private",
     {{0, "/photos/Private", "deleted", true},
      {0, "/photos/Private", "deleted", true},
      {5000, "/photos/Private", "created", true},
      {0, "/photos/Private/1.jpg", "created"},
      {500, "/photos/Private", "created", true},
      {4000, "/photos/Private/1.jpg", "modified"}},
     {WatcherService::kSettleMs, 9500 + WatcherService::kReturnQuietMs}},
    {"missing_at_the_start_with_a_folder_past_the_watch_limit",
     {QStringLiteral("/vault")},
     "/vault",
     {{3000, "/vault", "created", true}, {0, "/vault/big", "unwatched", true}},
     {3000 + WatcherService::kReturnQuietMs}},
};

class RootBackTest : public WatcherServiceTest, public ::testing::WithParamInterface<RootBackCase> {};

TEST_P(RootBackTest, OneRescanOnceNothingIsReportedThereForTheQuietTime) {
  const RootBackCase& c = GetParam();
  const QString root = QString::fromLatin1(c.root);
  awaitTask(service.start(c.roots));
  const qint64 start = timers.nowMs();
  // The photos reported below the root are left out on purpose: if one settled by itself, it would
  // come as deleted and spoil the exact comparison.
  existing = {QStringLiteral("/other/a.jpg"), root + QStringLiteral("/later.jpg")};
  // A photo outside the returning root, reported at time zero. It has to settle after the usual
  // time, which shows that only what lies at or below the root is held back.
  transport.report(QStringLiteral("/other/a.jpg"), QStringLiteral("created"));
  for (const Report& r : c.reports) {
    timers.advanceMs(r.gapMs);
    if (r.folder) {
      transport.reportFolder(QString::fromLatin1(r.path), QString::fromLatin1(r.kind));
    } else {
      transport.report(QString::fromLatin1(r.path), QString::fromLatin1(r.kind));
    }
  }
  // Advances to the very moment the last rescan is due, whatever time the reports have already
  // used up.
  timers.advanceMs(c.rescansAtMs.back() - (timers.nowMs() - start));
  std::vector<std::pair<WatcherEvent, qint64>> expected{{{QStringLiteral("/other/a.jpg"), K::created}, WatcherService::kSettleMs}};
  for (const qint64 at : c.rescansAtMs) expected.push_back({{root, K::rescan}, at});
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::pair<WatcherEvent, qint64>> settled;
  // Times become relative to the start, and the path is cleaned because a root may be reported
  // with a trailing slash while the table holds it without.
  for (const auto& [e, at] : events) settled.push_back({WatcherEvent{QDir::cleanPath(e.path), e.kind, e.from}, at - start});
  EXPECT_EQ(settled, expected);
  EXPECT_EQ(service.pendingCount(), 0);
  // Once rescanned, a change there settles on its own again.
  transport.report(root + QStringLiteral("/later.jpg"), QStringLiteral("created"));
  timers.advanceMs(WatcherService::kSettleMs);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, (WatcherEvent{root + QStringLiteral("/later.jpg"), K::created}));
}

INSTANTIATE_TEST_SUITE_P(Roots, RootBackTest, ::testing::ValuesIn(kRootBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatcherServiceTest, UnwatchedFoldersAreRescannedNowAndEveryFewMinutesUntilTheNextStart) {
  // Keeps each list the service announces, so the last one can be compared with what the service
  // answers when asked.
  std::vector<QStringList> coverage;
  QObject::connect(&service, &WatcherService::coverageChanged, [&](const QStringList& f) { coverage.push_back(f); });
  transport.reportFolder(QStringLiteral("/photos/big"), QStringLiteral("unwatched"));
  transport.reportFolder(QStringLiteral("/photos/big/deeper"), QStringLiteral("unwatched"));  // already covered
  transport.reportFolder(QStringLiteral("/photos/other"), QStringLiteral("unwatched"));
  const QStringList both = {QStringLiteral("/photos/big"), QStringLiteral("/photos/other")};
  EXPECT_EQ(service.unwatchedFolders(), both);
  EXPECT_EQ(coverage.back(), both);
  // The range includes its start and excludes its end. A multiset keeps repeats, so a folder
  // rescanned twice within one range would fail the comparison.
  const auto rescansAt = [&](qint64 from, qint64 to) {
    std::multiset<QString> folders;
    for (const auto& [e, at] : events) {
      if (e.kind == K::rescan && at >= from && at < to) folders.insert(e.path);
    }
    return folders;
  };
  const qint64 start = timers.nowMs();
  timers.advanceMs(WatcherService::kUnwatchedRescanMs * 2);
  // The first rescans go through the normal settling, so the range ends just past it. Each
  // unwatched report gives one, even for the deeper folder, while the periodic rescans below cover
  // only the two outer folders, since rescanning big takes in what is below it.
  EXPECT_EQ(rescansAt(start, start + WatcherService::kSettleMs + 1),
            (std::multiset<QString>{QStringLiteral("/photos/big"), QStringLiteral("/photos/big/deeper"),
                                    QStringLiteral("/photos/other")}));
  for (int period = 1; period <= 2; ++period) {
    // A range of one millisecond: the periodic rescans come exactly on the period, counted from
    // the reports, with no settling time added.
    const qint64 due = start + period * WatcherService::kUnwatchedRescanMs;
    EXPECT_EQ(rescansAt(due, due + 1), (std::multiset<QString>{QStringLiteral("/photos/big"), QStringLiteral("/photos/other")}))
        << period;
  }
  // A rename keeps the folder covered under its new name.
  transport.reportFolder(QStringLiteral("/photos/huge"), QStringLiteral("created"), QStringLiteral("/photos/big"));
  EXPECT_EQ(service.unwatchedFolders(), (QStringList{QStringLiteral("/photos/huge"), QStringLiteral("/photos/other")}));
  // The next start tells afresh what is unwatched; until then nothing is rescanned.
  awaitTask(service.start({QStringLiteral("/photos")}));
  EXPECT_TRUE(service.unwatchedFolders().isEmpty());
  EXPECT_TRUE(coverage.back().isEmpty());
  // Counted after the rename and the new start, so only events from here on can change it. Three
  // whole periods without one show that the periodic timer has stopped too.
  const size_t before = events.size();
  timers.advanceMs(WatcherService::kUnwatchedRescanMs * 3);
  EXPECT_EQ(events.size(), before);
}

TEST_F(WatcherServiceTest, ChangesLostByTheHostSettleAsARescan) {
  // The host sends this kind itself, for a folder. It waits out the settling time like other
  // reports instead of being passed on at once.
  transport.reportFolder(QStringLiteral("/photos"), QStringLiteral("rescan"));
  timers.advanceMs(WatcherService::kSettleMs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, (WatcherEvent{QStringLiteral("/photos"), K::rescan}));
}

// All reports come at the same virtual time, so nothing settles in between and the pending count
// only grows. The first photos of a use up the budget; its other 300 become one entry for the
// folder, and the 200 of b another.
TEST_F(WatcherServiceTest, AStormPastThePendingBudgetSettlesAsRescansOfItsFolders) {
  for (int i = 0; i < WatcherService::kPendingBudget + 300; ++i) {
    const QString path = QStringLiteral("/photos/a/%1.jpg").arg(i);
    existing.insert(path);
    transport.report(path, QStringLiteral("created"));
  }
  // These come when the budget is already spent, so none is held by itself. They are not put in
  // the existing set, as no existence test should be made for them.
  for (int i = 0; i < 200; ++i) transport.report(QStringLiteral("/photos/b/%1.jpg").arg(i), QStringLiteral("created"));
  // What settles one by one stays within the budget; the rest is held as its two folders.
  EXPECT_EQ(service.pendingCount(), WatcherService::kPendingBudget + 2);
  timers.advanceMs(WatcherService::kSettleMs);
  std::map<K, int> kinds;
  std::set<QString> rescanned;
  for (const auto& [e, at] : events) {
    ++kinds[e.kind];
    if (e.kind == K::rescan) rescanned.insert(e.path);
  }
  EXPECT_EQ(kinds[K::created], WatcherService::kPendingBudget);
  EXPECT_EQ(rescanned, (std::set<QString>{QStringLiteral("/photos/a"), QStringLiteral("/photos/b")}));
}

// ---- the whole chain on real folders

class WatcherChainTest : public ::testing::Test {
 protected:
  // The real host and transport on a real folder, with only the timers virtual. Each member may
  // refer to those above it, so the service goes first at the end and the temporary folder last.
  QTemporaryDir dir;
  LocalFsWatcherHost host;
  PlatformFsEventTransport transport{host};
  ManualTimerSource timers;
  WatcherService service{transport, timers};
  std::vector<WatcherEvent> events;
  // Counts every raw report, including those the service drops, so a test can wait for the kernel
  // without relying on what the service makes of them.
  int raw = 0;

  QString root() const { return dir.filePath(QStringLiteral("root")); }
  QString at(const QString& relative) const { return root() + u'/' + relative; }

  void SetUp() override {
    // The root has to exist before the service starts, since that is when its watch is set up.
    QDir().mkpath(root());
    QObject::connect(&transport, &FsEventTransport::rawEvent, [this] { ++raw; });
    QObject::connect(&service, &WatcherService::settled, [this](const WatcherEvent& e) { events.push_back(e); });
    awaitTask(service.start({root()}));
  }

  // The kernel's reports come in real time: wait until one more has reached the service.
  void awaitReports(int atLeast) { ASSERT_TRUE(pumpUntil([&] { return raw >= atLeast; })); }
  // Settles on virtual time, then lets the existence tests (on a worker) finish.
  void settle(size_t eventsExpected) {
    timers.advanceMs(WatcherService::kSettleMs);
    // Returns as soon as that many events are there. A failed ASSERT leaves only this helper, so
    // the test itself runs on to its own checks.
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= eventsExpected; }));
  }
};

TEST_F(WatcherChainTest, AWriterThatTakesSecondsGivesOneEventAfterItsLastWrite) {
  const QString path = at(QStringLiteral("slow.jpg"));
  writeFileBytes(path, "start");
  awaitReports(1);
  for (int step = 0; step < 5; ++step) {
    timers.advanceMs(1500);  // quieter than the settle time, so nothing may settle yet
    // Read before the write, so the wait asks for a report that arrives after this point. Waiting
    // for it before time moves on matters: the settling time has to restart at the current virtual
    // time, or the next 1500 ms would be added to the previous step's.
    const int before = raw;
    writeFileBytes(path, "more", QIODevice::Append);
    awaitReports(before + 1);
  }
  // By now 5 x 1500 = 7500 ms have passed since the first write, well over the settling time, but
  // never 2000 ms without a report.
  EXPECT_TRUE(events.empty());
  // One millisecond short of settling after the last write; the call to settle below then takes it
  // past the limit.
  timers.advanceMs(1999);
  EXPECT_TRUE(events.empty());
  settle(1);
  EXPECT_EQ(events, (std::vector<WatcherEvent>{{path, K::modified}}));
}

TEST_F(WatcherChainTest, NonImageFilesAndFoldersAreIgnored) {
  writeFileBytes(at(QStringLiteral("notes.txt")), "x");
  QDir().mkpath(at(QStringLiteral("album.jpg")));
  writeFileBytes(at(QStringLiteral("album.jpg/in.png")), "x");
  // Waits on the pending count rather than on the number of raw reports, because the text file and
  // the folder are reported too and only the photo may be held.
  ASSERT_TRUE(pumpUntil([&] { return service.pendingCount() == 1; }));  // in.png
  settle(1);
  // A folder is no file, whatever its name: the host marks it, and a new one gives no event of
  // its own. The photo is created or modified, depending on whether its write was seen after
  // its folder's listing.
  std::map<QString, K> kinds;
  // Keeps one kind for each path, so several events for the photo count as one entry.
  for (const WatcherEvent& e : events) kinds[e.path] = e.kind;
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_NE(kinds[at(QStringLiteral("album.jpg/in.png"))], K::deleted);
}

TEST_F(WatcherChainTest, AnUnknownMethodIsNotImplemented) {
  // The error comes out through the awaited task, so the await has to be inside the check.
  EXPECT_THROW(awaitTask(host.invokeMethod(QStringLiteral("pause"), QVariant())), ChannelError);
}

}  // namespace
}  // namespace zentu::testing
