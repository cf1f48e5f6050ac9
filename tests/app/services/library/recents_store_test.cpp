// SPDX-License-Identifier: GPL-3.0-or-later
// The home screen's recent lists: recent searches, viewing history, items hidden from the
// recently added list, and the private and public parts of both media lists.

#include "database_test_support.h"

namespace zentu::testing {
namespace {

// Adds short forms to the base fixture: lists of media are reduced to ids or paths, so one
// comparison checks both which items are there and their order.
class RecentsStoreTest : public MemoryLibraryTest {
 protected:
  // Sends any statement through rawSelect and drops the rows, so an INSERT takes the same way as a
  // query.
  void exec(const QString& sql, const std::vector<SqlValue>& parameters = {}) { db->rawSelect(sql, parameters); }

  // Each item gets the same hash "h", so the tests tell rows apart by path and id, not by content.
  qint64 addMedia(const QString& path, const QString& type = QStringLiteral("image")) {
    return db->insertMedia(makeMedia(path, QStringLiteral("h"), type));
  }

  static QStringList paths(const std::vector<MediaItem>& items) {
    QStringList out;
    for (const MediaItem& item : items) out << item.filePath;
    return out;
  }

  // The id is dereferenced unchecked, so the items must come from the database; one built by hand
  // without an id would be undefined behaviour.
  static std::vector<qint64> ids(const std::vector<MediaItem>& items) {
    std::vector<qint64> out;
    for (const MediaItem& item : items) out.push_back(*item.id);
    return out;
  }
};

// ---- recent searches

TEST_F(RecentsStoreTest, OnlyQueriesOfTwoOrMoreCharactersAreRecordedTrimmed) {
  struct Case {
    QString given;
    // Empty when the query must leave no row at all.
    std::optional<QString> stored;
  };
  // Length is counted after trimming and in characters: "   a \t" comes down to one and is
  // dropped, while two emoji, four UTF-16 units, count as two and are kept.
  const Case cases[] = {
      {QStringLiteral(""), std::nullopt},
      {QStringLiteral("a"), std::nullopt},
      {QStringLiteral("   a \t"), std::nullopt},
      {QStringLiteral("\U0001F600"), std::nullopt},  // one character, two UTF-16 units
      {QStringLiteral("ab"), QStringLiteral("ab")},
      {QStringLiteral("  dogs on a beach \n"), QStringLiteral("dogs on a beach")},
      {QStringLiteral("\U0001F600\U0001F600"), QStringLiteral("\U0001F600\U0001F600")},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the expected list holds one entry or none and an earlier case
    // cannot help a later one pass.
    db->clearAllRecentSearches();
    db->recordRecentSearch(c.given);
    EXPECT_EQ(db->listRecentSearches(), c.stored ? QStringList{*c.stored} : QStringList{}) << c.given.toStdString();
  }
}

TEST_F(RecentsStoreTest, RecentSearchesKeepTheNewestTwentyAndMoveARepeatToTheTop) {
  for (int i = 1; i <= 21; ++i) {
    // One second apart, because searched_at holds whole seconds; the order here then does not rest
    // on how ties are broken.
    clock.advanceMs(1000);
    db->recordRecentSearch(QStringLiteral("query %1").arg(i));
  }
  QStringList expected;
  for (int i = 21; i >= 2; --i) expected << QStringLiteral("query %1").arg(i);
  EXPECT_EQ(db->listRecentSearches(), expected);
  // Counts the rows themselves: the list alone would look the same if the surplus row stayed and
  // the query merely stopped at twenty.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM recent_searches")), 20);

  const qint64 idBefore = scalar(QStringLiteral("SELECT id FROM recent_searches WHERE query = 'query 5'"));
  clock.advanceMs(1000);
  // The padding is trimmed before the match, so this repeats the stored "query 5" instead of
  // adding a row and pushing out "query 2".
  db->recordRecentSearch(QStringLiteral(" query 5 "));
  EXPECT_EQ(db->listRecentSearches().front(), QStringLiteral("query 5"));
  EXPECT_EQ(db->listRecentSearches().size(), 20);
  // An unchanged id shows that the row was updated in place; deleting and inserting again would
  // have given it a later id.
  EXPECT_EQ(scalar(QStringLiteral("SELECT id FROM recent_searches WHERE query = 'query 5'")), idBefore);
  EXPECT_EQ(scalar(QStringLiteral("SELECT searched_at FROM recent_searches WHERE query = 'query 5'")),
            clock.nowSeconds());
}

// The clock stands still, so all 21 rows carry the same second and the order must follow
// insertion: q21 leads and q1 is the one dropped.
TEST_F(RecentsStoreTest, WithinOneSecondTheLaterQueryComesFirstAndTheEarliestIsTrimmed) {
  for (int i = 1; i <= 21; ++i) db->recordRecentSearch(QStringLiteral("q%1").arg(i));
  const QStringList list = db->listRecentSearches();
  ASSERT_EQ(list.size(), 20);
  EXPECT_EQ(list.front(), QStringLiteral("q21"));
  EXPECT_EQ(list.back(), QStringLiteral("q2"));
}

TEST_F(RecentsStoreTest, QueriesAreComparedExactlyAndDeletedTrimmed) {
  db->recordRecentSearch(QStringLiteral("Beach"));
  clock.advanceMs(1000);
  db->recordRecentSearch(QStringLiteral("beach"));
  EXPECT_EQ(db->listRecentSearches(), (QStringList{"beach", "Beach"}));

  // Deleting trims as recording does, but keeps the case: "Beach" goes and "beach" stays, and
  // "BEACH" below matches nothing.
  db->deleteRecentSearch(QStringLiteral("  Beach  "));
  EXPECT_EQ(db->listRecentSearches(), QStringList{"beach"});
  db->deleteRecentSearch(QStringLiteral("BEACH"));
  EXPECT_EQ(db->listRecentSearches(), QStringList{"beach"});
  db->clearAllRecentSearches();
  EXPECT_TRUE(db->listRecentSearches().isEmpty());
}

// ---- viewing history

TEST_F(RecentsStoreTest, ViewedItemsComeLastViewedFirstAndStayWhenHidden) {
  const qint64 a = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 b = addMedia(QStringLiteral("/p/b.jpg"));
  const qint64 c = addMedia(QStringLiteral("/p/c.mp4"), QStringLiteral("video"));
  // Has no view time, so it must be missing from each list below.
  addMedia(QStringLiteral("/p/never.jpg"));

  db->markMediaViewed(a);
  db->markMediaViewed(b);  // same second: the higher id first
  clock.advanceMs(5000);
  db->markMediaViewed(c);
  // Hiding concerns the recently added list only; b keeps its place among the viewed items.
  db->hideFromRecents(b);
  EXPECT_EQ(ids(db->getRecentlyViewedMedia(std::nullopt, false)), (std::vector<qint64>{c, b, a}));
  EXPECT_EQ(scalar(QStringLiteral("SELECT last_viewed_at FROM media WHERE id = ?"), {c}), clock.nowSeconds());
  EXPECT_EQ(ids(db->getRecentlyViewedMedia(QStringLiteral("video"), false)), std::vector<qint64>{c});
  EXPECT_EQ(ids(db->getRecentlyViewedMedia(QStringLiteral("image"), false)), (std::vector<qint64>{b, a}));

  db->clearMediaViewed(b);
  EXPECT_EQ(ids(db->getRecentlyViewedMedia(std::nullopt, false)), (std::vector<qint64>{c, a}));
  db->clearAllViewed();
  EXPECT_TRUE(db->getRecentlyViewedMedia(std::nullopt, false).empty());
  db->markMediaViewed(9999);  // a missing row changes nothing
}

// Of 55 views one second apart, items 54 down to 5 remain; items 0 to 4 were viewed longest ago
// and fall off the end.
TEST_F(RecentsStoreTest, TheViewedListShowsFifty) {
  db->runInTransaction([&] {
    for (int i = 0; i < 55; ++i) {
      clock.advanceMs(1000);
      db->markMediaViewed(addMedia(QStringLiteral("/p/%1.jpg").arg(i)));
    }
  });
  const auto viewed = db->getRecentlyViewedMedia(std::nullopt, false);
  ASSERT_EQ(viewed.size(), 50u);
  EXPECT_EQ(viewed.front().filePath, QStringLiteral("/p/54.jpg"));
  EXPECT_EQ(viewed.back().filePath, QStringLiteral("/p/5.jpg"));
}

// ---- recently added

TEST_F(RecentsStoreTest, RecentlyAddedIsNewestByCaptureTimeThenIndexingTimeThenId) {
  // Sets or leaves out each of the three metadata times separately and takes an explicit indexing
  // time, so that one sort key can be tested without the others.
  auto item = [&](const char* path, std::optional<qint64> taken, std::optional<qint64> created,
                  std::optional<qint64> modified, qint64 indexed) {
    MediaItem m = makeMedia(QString::fromLatin1(path), QStringLiteral("h"), QStringLiteral("image"), indexed);
    m.metadata.dateTaken = taken;
    m.metadata.fileCreatedAt = created;
    m.metadata.fileModifiedAt = modified;
    return db->insertMedia(m);
  };
  // The first time present counts, in the order taken, created, modified: taken-200 sorts by 200
  // although its created time is 999, and created-300 by 300 although its modified time is 1.
  item("/p/undated-early-index.jpg", {}, {}, {}, 50);
  item("/p/undated-late-index.jpg", {}, {}, {}, 900);
  item("/p/taken-200.jpg", 200, 999, 999, 1);
  item("/p/created-300.jpg", {}, 300, 1, 1);
  item("/p/modified-250.jpg", {}, {}, 250, 1);
  item("/p/taken-200-index-5.jpg", 200, {}, {}, 5);
  item("/p/taken-200-index-5-later.jpg", 200, {}, {}, 5);

  // Three items share the time 200: indexing time 5 comes before 1, and of the two with 5 the
  // higher id leads. Undated items follow all dated ones, 900 before 50.
  const QStringList expected{"/p/created-300.jpg",         "/p/modified-250.jpg",       "/p/taken-200-index-5-later.jpg",
                             "/p/taken-200-index-5.jpg",   "/p/taken-200.jpg",          "/p/undated-late-index.jpg",
                             "/p/undated-early-index.jpg"};
  EXPECT_EQ(paths(db->getRecentMediaByPrivacy(50, std::nullopt, false)), expected);
  // The limit applies after sorting, so two items are the head of the same order.
  EXPECT_EQ(paths(db->getRecentMediaByPrivacy(2, std::nullopt, false)), expected.mid(0, 2));
}

TEST_F(RecentsStoreTest, HiddenItemsLeaveOnlyTheRecentlyAddedListUntilRestored) {
  const qint64 old1 = addMedia(QStringLiteral("/p/a.jpg"));
  const qint64 old2 = addMedia(QStringLiteral("/p/b.mp4"), QStringLiteral("video"));
  db->markMediaViewed(old1);
  // Marks the rows present at this moment; the item added next is not hidden.
  db->hideAllFromRecents();
  const qint64 fresh = addMedia(QStringLiteral("/p/new.jpg"));

  EXPECT_EQ(ids(db->getRecentMediaByPrivacy(50, std::nullopt, false)), std::vector<qint64>{fresh});
  EXPECT_EQ(db->countHiddenFromRecents(), 2);
  EXPECT_EQ(ids(db->getRecentlyViewedMedia(std::nullopt, false)), std::vector<qint64>{old1});
  EXPECT_EQ(db->countMedia(), 3);

  db->restoreHiddenFromRecents();
  EXPECT_EQ(db->countHiddenFromRecents(), 0);
  EXPECT_EQ(db->getRecentMediaByPrivacy(50, std::nullopt, false).size(), 3u);
  db->hideFromRecents(old2);
  // The only video is old2, so with it hidden the filtered list is empty although two images
  // remain.
  EXPECT_EQ(ids(db->getRecentMediaByPrivacy(50, QStringLiteral("video"), false)), std::vector<qint64>{});
  EXPECT_EQ(db->countHiddenFromRecents(), 1);
}

// ---- private and public parts

struct PartCase {
  // Ends up in the test's name, so it must be unique and use only letters, digits and underscores.
  const char* name;
  const char* path;
  bool isPrivate;
};
// GoogleTest finds this overload by argument type and prints the name instead of the struct's
// bytes.
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

class RecentPrivacyTest : public RecentsStoreTest, public ::testing::WithParamInterface<PartCase> {
 protected:
  void SetUp() override {
    // One private folder is stored without a closing slash and one with it. The underscore in
    // my_diary would match any character if the path were used as a plain LIKE pattern.
    exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES "
                        "('/home/u/Private', 1, 1), ('/home/u/my_diary/', 2, 1), ('/home/u/Pictures', 3, 0)"));
  }
};

// The item must appear in exactly one part of each list, so every case also checks that the other
// part leaves it out.
TEST_P(RecentPrivacyTest, BothListsShowOnlyThePartTheSwitchAsksFor) {
  const PartCase& c = GetParam();
  const qint64 id = addMedia(QString::fromUtf8(c.path));
  db->markMediaViewed(id);
  const std::vector<qint64> mine{id};
  const std::vector<qint64> none;
  EXPECT_EQ(ids(db->getRecentMediaByPrivacy(50, std::nullopt, true)), c.isPrivate ? mine : none);
  EXPECT_EQ(ids(db->getRecentMediaByPrivacy(50, std::nullopt, false)), c.isPrivate ? none : mine);
  EXPECT_EQ(ids(db->getRecentlyViewedMedia(std::nullopt, true)), c.isPrivate ? mine : none);
  EXPECT_EQ(ids(db->getRecentlyViewedMedia(std::nullopt, false)), c.isPrivate ? none : mine);
}

// The public cases mark the edges of the match: PrivateStuff shares the letters but has no
// separator after them, private differs in case, and myXdiary would pass if the underscore were a
// wildcard. A path outside every folder counts as public.
INSTANTIATE_TEST_SUITE_P(
    Paths, RecentPrivacyTest,
    ::testing::Values(PartCase{"inside_private", "/home/u/Private/a.jpg", true},
                      PartCase{"deep_inside_private", "/home/u/Private/2020/x/a.jpg", true},
                      PartCase{"backslash_separator", "/home/u/Private\\a.jpg", true},
                      PartCase{"folder_stored_with_separator", "/home/u/my_diary/a.jpg", true},
                      PartCase{"other_case", "/home/u/private/a.jpg", false},
                      PartCase{"sibling_prefix", "/home/u/PrivateStuff/a.jpg", false},
                      PartCase{"underscore_is_plain", "/home/u/myXdiary/a.jpg", false},
                      PartCase{"public_folder", "/home/u/Pictures/a.jpg", false},
                      PartCase{"no_folder", "/elsewhere/a.jpg", false}),
    [](const auto& info) { return std::string(info.param.name); });

// With no private folder to match, the private part must be empty rather than fall back to the
// whole library.
TEST_F(RecentsStoreTest, WithoutPrivateFoldersThePrivatePartIsEmpty) {
  exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/p', 1, 0)"));
  db->markMediaViewed(addMedia(QStringLiteral("/p/a.jpg")));
  EXPECT_TRUE(db->getRecentMediaByPrivacy(50, std::nullopt, true).empty());
  EXPECT_TRUE(db->getRecentlyViewedMedia(std::nullopt, true).empty());
  EXPECT_EQ(db->getRecentMediaByPrivacy(50, std::nullopt, false).size(), 1u);
}

}  // namespace
}  // namespace zentu::testing
