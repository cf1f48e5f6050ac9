// SPDX-License-Identifier: GPL-3.0-or-later
// Assistant searches, the stored organization, and the look-ups from file hashes, hash prefixes
// and fingerprints back to media ids.

#include "database_test_support.h"

#include <limits>

namespace zentu::testing {
namespace {

// Exercises the assistant-related queries of the library database through the `db` that the base
// fixture provides. Tests write rows directly with SQL where the state has to be odd, such as text
// in a time column or a missing table, and otherwise go through the store's own calls, then
// compare what the getters return. The helpers only insert or update rows, so a fingerprint can be
// set only after its media row exists. Later sections cover the look-ups from hash, hash prefix
// and fingerprint to media ids, including the public-only scope that leaves out private folders.
class AssistantStoreTest : public MemoryLibraryTest {
 protected:
  // Runs inserts, updates and schema changes through the select call as well; the result is
  // dropped, so this suits only statements whose rows don't matter.
  void exec(const QString& sql, const std::vector<SqlValue>& parameters = {}) { db->rawSelect(sql, parameters); }

  // Hashes and time are raw SQL values rather than typed ones, so a test can store malformed lists
  // or text where a number belongs. The result count is fixed at 2, which the first test reads
  // back.
  void addSearch(const QString& tool, std::optional<QString> query, const SqlValue& hashes, const SqlValue& createdAt) {
    exec(QStringLiteral("INSERT INTO local_assistant_searches (tool_name, query_text, file_hashes, result_count, "
                        "created_at) VALUES (?, ?, ?, 2, ?)"),
         {tool, toSqlValue(query), hashes, createdAt});
  }

  qint64 addMedia(const QString& path, const QString& hash) { return db->insertMedia(makeMedia(path, hash)); }

  // Overwrites both columns of an existing row, so a test may call it repeatedly on one id to try
  // different hashes.
  void setFingerprint(qint64 id, std::optional<qint64> phash, const QString& exifKey) {
    exec(QStringLiteral("UPDATE media SET phash = ?, exif_key = ? WHERE id = ?"), {toSqlValue(phash), exifKey, id});
  }

  void addPrivateFolder(const QString& path) {
    exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private, cloud_included) VALUES (?, 1, 1, 0)"),
         {path});
  }
};

// ---- local searches

TEST_F(AssistantStoreTest, LocalSearchesAreTheNewestThirtyWithTimesAsUtcText) {
  // With the extra row below, 36 searches are stored. The newest thirty are "tie", then tool34
  // down to tool6, so the six oldest, tool5 to tool0, fall off the end.
  for (int i = 0; i < 35; ++i) {
    addSearch(QStringLiteral("tool%1").arg(i), std::nullopt, QStringLiteral("[]"), qint64{1'700'000'000 + i});
  }
  // Same time as the newest: the later row comes first.
  addSearch(QStringLiteral("tie"), QStringLiteral("cats"), QStringLiteral("[]"), qint64{1'700'000'034});

  const auto searches = db->getLocalAssistantSearches();
  ASSERT_EQ(searches.size(), 30u);
  EXPECT_EQ(searches[0].toolName, QStringLiteral("tie"));
  EXPECT_EQ(searches[0].queryText, QStringLiteral("cats"));
  EXPECT_EQ(searches[0].resultCount, 2);
  // The stored value is whole seconds since the epoch: 1,700,000,000 is 22:13:20 UTC, and 34
  // seconds more gives 22:13:54. The milliseconds are part of the expected text even though they
  // are zero.
  EXPECT_EQ(searches[0].createdAt, QStringLiteral("2023-11-14T22:13:54.000Z"));
  EXPECT_EQ(searches[1].toolName, QStringLiteral("tool34"));
  EXPECT_EQ(searches[29].toolName, QStringLiteral("tool6"));
  EXPECT_TRUE(searches[0].availability.empty());
  EXPECT_TRUE(searches[0].fingerprints.empty());
}

TEST_F(AssistantStoreTest, StoredHashListsDecodeTolerantly) {
  // Only the string elements of a top-level JSON array survive, so 5 and null are skipped while
  // "aa" and "bb" keep their order. An object, a bare string or text that isn't JSON gives an
  // empty list, and the search itself is still returned.
  const std::pair<const char*, std::vector<QString>> cases[] = {
      {R"(["aa", 5, null, "bb"])", {QStringLiteral("aa"), QStringLiteral("bb")}},
      {R"({"aa": 1})", {}},
      {"not json", {}},
      {"", {}},
      {R"("aa")", {}},
  };
  for (const auto& [stored, expected] : cases) {
    // Clearing the table on each pass keeps the size check at one row and stops an earlier case
    // from answering for this one.
    exec(QStringLiteral("DELETE FROM local_assistant_searches"));
    addSearch(QStringLiteral("t"), std::nullopt, QString::fromUtf8(stored), qint64{0});
    const auto searches = db->getLocalAssistantSearches();
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].fileHashes, expected) << stored;
    EXPECT_EQ(searches[0].createdAt, QStringLiteral("1970-01-01T00:00:00.000Z"));
  }
}

TEST_F(AssistantStoreTest, AFailingSelectGivesNoSearchesButABadRowValueIsAnError) {
  // The select itself succeeds here and the failure comes from turning the text into a time. That
  // is reported as an exception, unlike the missing table below, which yields an empty list.
  addSearch(QStringLiteral("t"), std::nullopt, QStringLiteral("[]"), QStringLiteral("yesterday"));
  EXPECT_THROW(db->getLocalAssistantSearches(), DatabaseException);

  exec(QStringLiteral("DROP TABLE local_assistant_searches"));
  EXPECT_TRUE(db->getLocalAssistantSearches().empty());
}

// ---- organization

AssistantOrganization sampleOrganization() {
  // Input with deliberate repeats: favorite f2 appears twice and collection 5 appears twice.
  // Several tests store it, so changing an entry here changes the expected lists in the read-back
  // test.
  AssistantOrganization organization;
  organization.favorites = {{QStringLiteral("f2"), QStringLiteral("2024-01-01")},
                            {QStringLiteral("f1"), QStringLiteral("2024-03-01")},
                            {QStringLiteral("f3"), QStringLiteral("2024-01-01")},
                            {QStringLiteral("f2"), QStringLiteral("2024-02-01")}};  // listed twice: last wins
  // The second entry for collection 5 replaces its name and second text but adds to its items: zz
  // stays from the first, mm is new, and aa moves from a2 to a3.
  organization.collections = {
      {5, QStringLiteral("Old name"), QStringLiteral("c1"),
       {{QStringLiteral("zz"), QStringLiteral("a1")}, {QStringLiteral("aa"), QStringLiteral("a2")}}},
      {8, QStringLiteral("Empty"), std::nullopt, {}},
      {5, QStringLiteral("New name"), QStringLiteral("c2"),
       {{QStringLiteral("mm"), std::nullopt}, {QStringLiteral("aa"), QStringLiteral("a3")}}},
  };
  return organization;
}

TEST_F(AssistantStoreTest, OrganizationReadsBackInItsOrderWithReplacementsMerged) {
  db->replaceAssistantOrganization(sampleOrganization());

  // Newest date first. f2 sorts between the others only because its later entry, 2024-02-01,
  // replaced 2024-01-01.
  EXPECT_EQ(db->getAssistantFavorites(),
            (std::vector<AssistantFavorite>{{QStringLiteral("f1"), QStringLiteral("2024-03-01")},
                                            {QStringLiteral("f2"), QStringLiteral("2024-02-01")},
                                            {QStringLiteral("f3"), QStringLiteral("2024-01-01")}}));
  // Collection 8 comes before 5, so neither input order nor ascending id would pass. Items come
  // back by ascending hash, although zz was given first.
  EXPECT_EQ(db->getAssistantCollections(),
            (std::vector<AssistantCollection>{
                {8, QStringLiteral("Empty"), std::nullopt, {}},
                {5, QStringLiteral("New name"), QStringLiteral("c2"),
                 {{QStringLiteral("aa"), QStringLiteral("a3")},
                  {QStringLiteral("mm"), std::nullopt},
                  {QStringLiteral("zz"), QStringLiteral("a1")}}}}));
}

TEST_F(AssistantStoreTest, ReplacingDropsThePreviousCopy) {
  db->replaceAssistantOrganization(sampleOrganization());
  AssistantOrganization next;
  next.favorites = {{QStringLiteral("only"), std::nullopt}};
  db->replaceAssistantOrganization(next);

  EXPECT_EQ(db->getAssistantFavorites(), next.favorites);
  EXPECT_TRUE(db->getAssistantCollections().empty());
  // Counts the item rows directly, because an empty collection list alone would not reveal items
  // left behind without their collection.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM assistant_collection_items")), 0);

  db->replaceAssistantOrganization(AssistantOrganization{});
  EXPECT_TRUE(db->getAssistantFavorites().empty());
}

TEST_F(AssistantStoreTest, AFailedReplacementKeepsThePreviousCopyWhole) {
  db->replaceAssistantOrganization(sampleOrganization());
  // Snapshots taken before the failure; the test compares against these rather than repeating the
  // expected lists.
  const auto favorites = db->getAssistantFavorites();
  const auto collections = db->getAssistantCollections();

  // The trigger lets every item through except "boom", so the replacement fails with other work
  // already requested. SQLite's ABORT undoes just the failing statement and leaves the transaction
  // open, so the store has to roll back the rest itself for the old copy to survive.
  exec(QStringLiteral("CREATE TRIGGER refuse_item BEFORE INSERT ON assistant_collection_items "
                      "WHEN NEW.file_hash = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  AssistantOrganization broken;
  broken.favorites = {{QStringLiteral("new"), std::nullopt}};
  broken.collections = {{1, QStringLiteral("C"), std::nullopt, {{QStringLiteral("ok"), std::nullopt}, {QStringLiteral("boom"), std::nullopt}}}};
  EXPECT_THROW(db->replaceAssistantOrganization(broken), DatabaseException);

  EXPECT_EQ(db->getAssistantFavorites(), favorites);
  EXPECT_EQ(db->getAssistantCollections(), collections);
  // The connection is usable again: no transaction was left open.
  EXPECT_NO_THROW(db->runInTransaction([] {}));
}

TEST_F(AssistantStoreTest, FailingSelectsGiveEmptyOrganizationLists) {
  db->replaceAssistantOrganization(sampleOrganization());
  // Only the item table goes, yet the whole collection list turns empty: collections are not
  // returned with their items missing.
  exec(QStringLiteral("DROP TABLE assistant_collection_items"));
  EXPECT_TRUE(db->getAssistantCollections().empty());
  exec(QStringLiteral("DROP TABLE assistant_favorites"));
  EXPECT_TRUE(db->getAssistantFavorites().empty());
}

// ---- look-ups by file hash

TEST_F(AssistantStoreTest, HashLookUpListsEveryRowOfEachHash) {
  const qint64 a1 = addMedia(QStringLiteral("/p/a1.jpg"), QStringLiteral("aaaa"));
  const qint64 b = addMedia(QStringLiteral("/p/b.jpg"), QStringLiteral("bbbb"));
  const qint64 a2 = addMedia(QStringLiteral("/p/a2.jpg"), QStringLiteral("aaaa"));

  EXPECT_TRUE(db->getMediaIdsByHashes({}).empty());
  // Every distinct hash asked for gets a key, even with no matching row, and asking twice for
  // "aaaa" doesn't repeat its ids. Matching is case-sensitive, so "AAAA" is a separate key with an
  // empty list.
  const auto ids = db->getMediaIdsByHashes({QStringLiteral("aaaa"), QStringLiteral("cccc"), QStringLiteral("bbbb"),
                                            QStringLiteral("AAAA"), QStringLiteral("aaaa")});
  EXPECT_EQ(ids, (std::map<QString, std::vector<qint64>>{{QStringLiteral("aaaa"), {a1, a2}},
                                                        {QStringLiteral("bbbb"), {b}},
                                                        {QStringLiteral("cccc"), {}},
                                                        {QStringLiteral("AAAA"), {}}}));
}

TEST_F(AssistantStoreTest, HashLookUpTakesListsLongerThanTheParameterLimit) {
  const qint64 id = addMedia(QStringLiteral("/p/x.jpg"), QStringLiteral("needle"));
  std::vector<QString> hashes;
  // 33,001 hashes exceed SQLite's usual limit of 32,766 bound parameters, so one statement with a
  // parameter per hash would fail. The needle goes last, so a look-up that handled only the front
  // of the list would miss it.
  for (int i = 0; i < 33'000; ++i) hashes.push_back(QStringLiteral("h%1").arg(i));
  hashes.push_back(QStringLiteral("needle"));
  const auto ids = db->getMediaIdsByHashes(hashes);
  EXPECT_EQ(ids.size(), 33'001u);
  EXPECT_EQ(ids.at(QStringLiteral("needle")), std::vector<qint64>{id});
}

TEST_F(AssistantStoreTest, PublicScopeLeavesOutPrivateFolders) {
  addPrivateFolder(QStringLiteral("/private"));
  // Both rows share hash and fingerprint, leaving the folder as the only thing that can separate
  // them. Each look-up is then asked twice: the default scope returns both, the public scope only
  // the open one.
  const qint64 open = addMedia(QStringLiteral("/photos/a.jpg"), QStringLiteral("abcdef012345aa"));
  const qint64 hidden = addMedia(QStringLiteral("/private/a.jpg"), QStringLiteral("abcdef012345aa"));
  setFingerprint(open, 1, QStringLiteral("key"));
  setFingerprint(hidden, 1, QStringLiteral("key"));

  const std::vector<QString> hash{QStringLiteral("abcdef012345aa")};
  EXPECT_EQ(db->getMediaIdsByHashes(hash).at(hash[0]), (std::vector<qint64>{open, hidden}));
  EXPECT_EQ(db->getMediaIdsByHashes(hash, MediaScope::publicOnly).at(hash[0]), std::vector<qint64>{open});

  const std::vector<QString> prefix{QStringLiteral("abcdef012345")};
  EXPECT_EQ(db->getMediaIdsByHashPrefixes(prefix).at(prefix[0]), (std::vector<qint64>{open, hidden}));
  EXPECT_EQ(db->getMediaIdsByHashPrefixes(prefix, MediaScope::publicOnly).at(prefix[0]), std::vector<qint64>{open});

  EXPECT_EQ(db->getMediaIdsByFingerprint(1, QStringLiteral("key")).size(), 2u);
  EXPECT_EQ(db->getMediaIdsByFingerprint(1, QStringLiteral("key"), MediaScope::publicOnly),
            (std::vector<FingerprintMatch>{{0, open}}));
}

TEST_F(AssistantStoreTest, LookUpsSwallowDatabaseErrors) {
  const qint64 id = addMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("aaaa"));
  setFingerprint(id, 5, QStringLiteral("key"));
  exec(QStringLiteral("DROP VIEW public_embeddings"));
  exec(QStringLiteral("DROP VIEW public_media"));

  // With its views gone the public scope fails, but the maps still hold each requested key with an
  // empty list, so callers may use `at` on what they asked for.
  EXPECT_EQ(db->getMediaIdsByHashes({QStringLiteral("aaaa")}, MediaScope::publicOnly),
            (std::map<QString, std::vector<qint64>>{{QStringLiteral("aaaa"), {}}}));
  EXPECT_EQ(db->getMediaIdsByHashPrefixes({QStringLiteral("aa")}, MediaScope::publicOnly),
            (std::map<QString, std::vector<qint64>>{{QStringLiteral("aa"), {}}}));
  EXPECT_TRUE(db->getMediaIdsByFingerprint(5, QStringLiteral("key"), MediaScope::publicOnly).empty());

  // A stored hash of the wrong kind is a failure of the look-up too.
  exec(QStringLiteral("UPDATE media SET phash = 'x'"));
  // The default scope is used because the public one would already fail on the dropped views; the
  // row's key still matches, which leaves the text hash as the cause.
  EXPECT_TRUE(db->getMediaIdsByFingerprint(5, QStringLiteral("key")).empty());
}

// ---- look-ups by hash prefix

struct PrefixCase {
  // Becomes part of the generated test name, so it has to be unique and made of characters
  // GoogleTest accepts.
  const char* name;
  const char* prefix;
  std::vector<int> expected;  // positions in kPrefixHashes
};

// Order matters, since the cases refer to these by position. Entries 0, 1 and 5 share twelve
// characters, entry 2 differs at the twelfth, and entry 3 is only eleven long, so a
// twelve-character prefix must not match it.
const char* const kPrefixHashes[] = {
    "0123456789ab0000", "0123456789ab1111", "0123456789ac0000", "0123456789a", "ffff", "0123456789abffff",
};

class HashPrefixTest : public AssistantStoreTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(HashPrefixTest, FindsExactlyTheHashesThatBeginWithThePrefix) {
  // Ids are collected in array order, which lets a case's positions index straight into them.
  std::vector<qint64> ids;
  for (const char* hash : kPrefixHashes) {
    ids.push_back(addMedia(QStringLiteral("/p/%1.jpg").arg(QLatin1String(hash)), QString::fromLatin1(hash)));
  }
  const QString prefix = QString::fromLatin1(GetParam().prefix);
  std::vector<qint64> expected;
  for (const int position : GetParam().expected) expected.push_back(ids[static_cast<size_t>(position)]);

  // A second prefix that matches nothing goes into the same call, checking that results are kept
  // apart per prefix.
  const auto found = db->getMediaIdsByHashPrefixes({prefix, QStringLiteral("none")});
  EXPECT_EQ(found.at(prefix), expected);
  EXPECT_TRUE(found.at(QStringLiteral("none")).empty());
}

// The empty prefix is a case of its own because plain prefix matching would accept every hash for
// it.
INSTANTIATE_TEST_SUITE_P(Prefixes, HashPrefixTest,
                         ::testing::Values(PrefixCase{"twelve_digits", "0123456789ab", {0, 1, 5}},
                                           PrefixCase{"shorter", "0123456789a", {0, 1, 2, 3, 5}},
                                           PrefixCase{"whole_hash", "ffff", {4}},
                                           PrefixCase{"upper_case_finds_nothing", "0123456789AB", {}},
                                           PrefixCase{"empty_prefix_finds_nothing", "", {}},
                                           PrefixCase{"matches_nothing", "dead", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AssistantStoreTest, HashPrefixLookUpWithoutPrefixesQueriesNothing) {
  EXPECT_TRUE(db->getMediaIdsByHashPrefixes({}).empty());
}

// ---- look-ups by fingerprint

TEST_F(AssistantStoreTest, FingerprintCandidatesAreWithinTenBitsNearestFirst) {
  const qint64 base = 0x0F0F'0F0F'0F0F'0F0FLL;
  // Flips the lowest `bits` bits of the base, giving exactly that distance: for 3 the mask is 8 -
  // 1 = 7, or binary 111.
  auto flipped = [&](int bits) { return base ^ static_cast<qint64>((quint64{1} << bits) - 1); };
  // Rows go in as 11, 10, 0, 3 so that insertion order can't pass for nearest first. Distance 10
  // is still a match and 11 is not.
  const qint64 d11 = addMedia(QStringLiteral("/p/11.jpg"), QStringLiteral("h1"));
  const qint64 d10 = addMedia(QStringLiteral("/p/10.jpg"), QStringLiteral("h2"));
  const qint64 d0 = addMedia(QStringLiteral("/p/0.jpg"), QStringLiteral("h3"));
  const qint64 d3 = addMedia(QStringLiteral("/p/3.jpg"), QStringLiteral("h4"));
  const qint64 otherKey = addMedia(QStringLiteral("/p/k.jpg"), QStringLiteral("h5"));
  const qint64 noHash = addMedia(QStringLiteral("/p/n.jpg"), QStringLiteral("h6"));
  setFingerprint(d11, flipped(11), QStringLiteral("key"));
  setFingerprint(d10, flipped(10), QStringLiteral("key"));
  setFingerprint(d0, base, QStringLiteral("key"));
  setFingerprint(d3, flipped(3), QStringLiteral("key"));
  // Distance zero under another key, then the right key with no hash: both must stay out of the
  // result.
  setFingerprint(otherKey, base, QStringLiteral("other"));
  setFingerprint(noHash, std::nullopt, QStringLiteral("key"));

  EXPECT_EQ(db->getMediaIdsByFingerprint(base, QStringLiteral("key")),
            (std::vector<FingerprintMatch>{{0, d0}, {3, d3}, {10, d10}}));
}

TEST_F(AssistantStoreTest, FingerprintDistanceCountsAllSixtyFourBits) {
  const qint64 id = addMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("h"));
  const qint64 lowest = std::numeric_limits<qint64>::min();
  // Stored hash, hash asked for, and expected distance, where no value means too far apart to
  // match. Hashes are compared as bit patterns, not numbers: -1 and -2 differ in one bit, while
  // the lowest and highest values differ in all 64, well past the limit of ten.
  const std::tuple<qint64, qint64, std::optional<int>> cases[] = {
      {lowest, lowest + 1, 1},             // sign bit set on both
      {-1, -2, 1},                         // all bits but one
      {lowest, 0, 1},                      // only the sign bit differs
      {lowest, std::numeric_limits<qint64>::max(), std::nullopt},  // all 64 differ
      {0x00FF, 0x0000, 8},
  };
  for (const auto& [stored, asked, distance] : cases) {
    setFingerprint(id, stored, QStringLiteral("key"));
    const auto matches = db->getMediaIdsByFingerprint(asked, QStringLiteral("key"));
    if (distance) {
      EXPECT_EQ(matches, (std::vector<FingerprintMatch>{{*distance, id}})) << stored << " vs " << asked;
    } else {
      EXPECT_TRUE(matches.empty()) << stored << " vs " << asked;
    }
  }
}

// Both halves of the fingerprint are required, and lacking either one gives an empty list rather
// than an exception.
TEST_F(AssistantStoreTest, FingerprintWithoutHashOrKeyFindsNothing) {
  const qint64 id = addMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("h"));
  setFingerprint(id, 7, QString());  // rows may hold an empty key
  EXPECT_TRUE(db->getMediaIdsByFingerprint(7, QString()).empty());
  EXPECT_TRUE(db->getMediaIdsByFingerprint(7, std::nullopt).empty());
  EXPECT_TRUE(db->getMediaIdsByFingerprint(std::nullopt, QStringLiteral("k")).empty());
}

}  // namespace
}  // namespace zentu::testing
