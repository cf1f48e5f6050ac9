// SPDX-License-Identifier: GPL-3.0-or-later
// The library context (what the query parser and the cloud's decomposition learn about the
// library) and the insights card's counts.

#include "groupings_test_support.h"
#include "sqlite_work_counter.h"

#include "app/services/query/parser_inputs.h"

#include <sqlite3.h>

#include <QHash>
#include <QTemporaryDir>
#include <QSet>

#include <algorithm>
#include <random>

namespace zentu::testing {
namespace {

using Names = std::vector<QString>;

// Adds a camera-aware insert to the groupings fixture, for tests that fill a fresh database
// through its helpers, build the library context and compare its fields. Folders marked private
// come first in these tests, and an item's path then decides whether its values may show. Fixed
// libraries pin one rule at a time, while generated ones compare the context with plain queries
// over public_media after a series of writes. The insights tests at the end use the same helpers
// but read a separate set of counts.
class LibraryContextTest : public GroupingsTest {
 protected:
  // Metadata passed as nullopt stays unset on the item, which is how the tests tell an absent
  // value from an empty one. The path alone places the item in a public or private folder. The
  // result is the new row's id.
  qint64 addCamera(const QString& path, const std::optional<QString>& make, const std::optional<QString>& model,
                   const std::optional<QString>& lens = std::nullopt,
                   const std::optional<QString>& extension = std::nullopt) {
    MediaItem item = makeMedia(path);
    item.metadata.cameraMake = make;
    item.metadata.cameraModel = model;
    item.metadata.lensModel = lens;
    item.metadata.fileExtension = extension;
    return db->insertMedia(item);
  }
};

// ---- JSON

TEST(LibraryContextJsonTest, AnEmptyContextSendsOnlyTheTwoAlwaysPresentMembers) {
  EXPECT_EQ(dump(LibraryContext{}.toJson()), R"({"has_gps_data":false,"total_photos":0})");
}

// The comparison is on the whole dumped text, so a member that moves, is renamed or changes its
// format fails here even when the values are right.
TEST(LibraryContextJsonTest, MembersComeInTheirFixedOrderWithNestedObjects) {
  LibraryContext context;
  context.cameraMakes = {"Canon"};
  context.cameraModels = {"EOS R5"};
  context.lensModels = {"RF 50mm"};
  context.fileExtensions = {"heic", "jpg"};
  context.earliestDate = QStringLiteral("2019-05-04T12:34:56.000Z");
  context.latestDate = QStringLiteral("2024-03-05T23:59:59.000Z");
  context.hasGpsData = true;
  context.totalPhotos = 42;
  context.facePeopleNames = {"Ana", "Bo"};
  context.trips = {TripSummary{7, "Lisbon", 1709251200, 1709683199}};
  // The two clusters differ in their count on purpose: 12 is written as photo_count, while 0
  // leaves that member out of the cat object.
  context.topEntityClusters = {EntityClusterRef{3, "dog", 12}, EntityClusterRef{4, "cat", 0}};
  context.resolvedCountryCodes = {"PT"};
  context.resolvedCountryNames = {"Portugal"};
  context.resolvedCities = {"Lisbon", "Porto"};
  EXPECT_EQ(dump(context.toJson()),
            R"({"has_gps_data":true,"total_photos":42,"camera_makes":["Canon"],"camera_models":["EOS R5"],)"
            R"("lens_models":["RF 50mm"],"file_extensions":["heic","jpg"],"earliest_date":"2019-05-04T12:34:56.000Z",)"
            R"("latest_date":"2024-03-05T23:59:59.000Z","face_people_names":["Ana","Bo"],)"
            R"("trips":[{"id":7,"name":"Lisbon","start_date":1709251200,"end_date":1709683199}],)"
            R"("top_entity_clusters":[{"id":3,"label":"dog","photo_count":12},{"id":4,"label":"cat"}],)"
            R"("resolved_country_codes":["PT"],"resolved_country_names":["Portugal"],)"
            R"("resolved_cities":["Lisbon","Porto"]})");
}

// Leading and trailing spaces, quotes and a character beyond Latin must come back unchanged. The
// value is read from the JSON object rather than from its dump, so escaping plays no part in the
// comparison.
TEST(LibraryContextJsonTest, TextsKeepEveryCharacter) {
  LibraryContext context;
  context.facePeopleNames = {QStringLiteral(" Zoë \"Z\" 李 ")};
  EXPECT_EQ(context.toJson()["face_people_names"][0].get<std::string>(), " Zoë \"Z\" 李 ");
}

// ---- dates

struct DateCase {
  // Becomes the last part of the generated test's name, so it must be unique in the list and hold
  // only letters, digits and underscores.
  const char* name;
  // A text and not a number, because the times reach the conversion as SQLite casts them; nullopt
  // stands for a NULL from MIN or MAX.
  std::optional<QString> text;
  // nullopt means that no date is written at all, which is the answer to an absent time as well as
  // to an unreadable one.
  std::optional<QString> expected;
};

class Iso8601Test : public ::testing::TestWithParam<DateCase> {};

TEST_P(Iso8601Test, WritesUtcWithMilliseconds) {
  EXPECT_EQ(DatabaseService::_iso8601FromUnix(GetParam().text), GetParam().expected);
}

// Years 0 to 9999 take four digits; outside them the year gets a sign and six digits, so
// 253402300800 gives +010000 and one year before year zero gives -000001. A decimal point makes
// the text unreadable as a time, even in "1556973296.0". The last two cases differ: 9000000000000
// fits in 64 bits but is refused as a date, while the twenty nines do not fit at all.
INSTANTIATE_TEST_SUITE_P(
    Times, Iso8601Test,
    ::testing::Values(DateCase{"absent", std::nullopt, std::nullopt},
                      DateCase{"epoch", "0", "1970-01-01T00:00:00.000Z"},
                      DateCase{"afternoon", "1556973296", "2019-05-04T12:34:56.000Z"},
                      DateCase{"before_the_epoch", "-1", "1969-12-31T23:59:59.000Z"},
                      DateCase{"year_one", "-62135596800", "0001-01-01T00:00:00.000Z"},
                      DateCase{"year_zero", "-62167219200", "0000-01-01T00:00:00.000Z"},
                      DateCase{"before_year_zero", "-62198755200", "-000001-01-01T00:00:00.000Z"},
                      DateCase{"five_digit_year", "253402300800", "+010000-01-01T00:00:00.000Z"},
                      DateCase{"real_number", "1556973296.0", std::nullopt},
                      DateCase{"not_a_number", "yesterday", std::nullopt},
                      DateCase{"empty", "", std::nullopt},
                      DateCase{"beyond_any_calendar", "9000000000000", std::nullopt},
                      DateCase{"beyond_64_bits", "99999999999999999999", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryContextTest, DateSpanComesFromPublicMediaWithACaptureTime) {
  // The second argument of addFolder marks the folder private. It is registered before the items,
  // whose paths alone tie them to it.
  addFolder("/private", true, false);
  addMedia(MediaSpec{.path = "/p/old.jpg", .dateTaken = 1556973296});
  addMedia(MediaSpec{.path = "/p/new.jpg", .dateTaken = 1709683199});
  // The creation time must not stand in for the capture time: if it did, 1 would become the
  // earliest date, one second into 1970.
  addMedia(MediaSpec{.path = "/p/undated.jpg", .createdAt = 1});
  // The private items lie outside the public span on both sides, at 0 and at 1800000000, so a leak
  // at either end would change one of the two dates.
  addMedia(MediaSpec{.path = "/private/older.jpg", .dateTaken = 0});
  addMedia(MediaSpec{.path = "/private/newer.jpg", .dateTaken = 1800000000});

  const LibraryContext context = db->buildLibraryContext();
  EXPECT_EQ(context.earliestDate, QStringLiteral("2019-05-04T12:34:56.000Z"));
  EXPECT_EQ(context.latestDate, QStringLiteral("2024-03-05T23:59:59.000Z"));
}

TEST_F(LibraryContextTest, AStoredTimeThatIsNoWholeNumberLeavesTheDateOut) {
  addMedia(MediaSpec{.path = "/p/a.jpg", .dateTaken = 10});
  // Overwrites the 20 with a text, which SQLite stores as it is when it cannot be read as a
  // number.
  setColumn(addMedia(MediaSpec{.path = "/p/b.jpg", .dateTaken = 20}), "date_taken", QStringLiteral("some day"));
  const LibraryContext context = db->buildLibraryContext();
  // SQLite orders numbers before texts: the earliest is the number, the latest the text.
  EXPECT_EQ(context.earliestDate, QStringLiteral("1970-01-01T00:00:10.000Z"));
  // The unreadable text wins as the maximum and there is no falling back to the next lower time,
  // so the 10 of the other item does not become the latest date.
  EXPECT_EQ(context.latestDate, std::nullopt);
}

// ---- cameras, lenses, files, positions

TEST_F(LibraryContextTest, CameraListsAreDistinctPublicValuesInBinaryOrder) {
  addFolder("/private", true, false);
  // The first two items differ only in the letter case of the extension. They show that makes,
  // models and lenses are listed once, and that "JPG" and "jpg" are folded into one entry.
  addCamera("/p/1.jpg", "Canon", "EOS R5", "RF 50mm", "JPG");
  addCamera("/p/2.jpg", "Canon", "EOS R5", "RF 50mm", "jpg");
  addCamera("/p/3.jpg", "apple", "iPhone 13", std::nullopt, "heic");
  addCamera("/p/4.jpg", "Nikon", "Z6", "Nikkor Z", "Heic");
  addCamera("/p/5.jpg", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  addCamera("/private/6.jpg", "Leica", "M11", "Summilux", "dng");

  const LibraryContext context = db->buildLibraryContext();
  // Binary order puts capitals before small letters, so "apple" follows "Nikon". "Leica" is absent
  // because its item is in the private folder.
  EXPECT_EQ(context.cameraMakes, (Names{"Canon", "Nikon", "apple"}));
  EXPECT_EQ(context.lensModels, (Names{"Nikkor Z", "RF 50mm"}));
  EXPECT_EQ(context.fileExtensions, (Names{"heic", "jpg"}));
  // EOS R5 has two photos and leads. The other two models have one each, so just the size and the
  // front are checked here and their order is left to the generated libraries.
  ASSERT_EQ(context.cameraModels.size(), 3u);
  EXPECT_EQ(context.cameraModels.front(), QStringLiteral("EOS R5"));
}

// The context is kept between queries, and read again after any write: through the same
// connection, or committed through another (a worker's, as the indexer and the jobs write).
TEST(LibraryContextKeptTest, IsReadAgainAfterAWriteThroughAnyConnection) {
  // A database in memory belongs to one connection, so a file is needed for two to share. The
  // directory is declared before both of them and is therefore destroyed after them.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const ManualClock clock;
  const QString path = dir.path() + QStringLiteral("/library.db");
  auto db = DatabaseService::_openAtSync(path, clock);
  // Builds the item without inserting it, so that the same helper serves both connections.
  const auto withCamera = [](const QString& file, const QString& make) {
    MediaItem item = makeMedia(file);
    item.metadata.cameraMake = make;
    return item;
  };
  db->insertMedia(withCamera(QStringLiteral("/p/1.jpg"), QStringLiteral("Canon")));
  EXPECT_EQ(db->buildLibraryContext().cameraMakes, (Names{"Canon"}));
  // A second call with nothing written in between must give the same answer as the first.
  EXPECT_EQ(db->buildLibraryContext().cameraMakes, (Names{"Canon"}));

  db->insertMedia(withCamera(QStringLiteral("/p/2.jpg"), QStringLiteral("Nikon")));
  EXPECT_EQ(db->buildLibraryContext().cameraMakes, (Names{"Canon", "Nikon"}));

  // Opened while the first connection still holds its kept context. The first one therefore has to
  // notice a commit it did not make itself, and no call here tells it to read again.
  auto other = DatabaseService::openExistingAtSync(path, clock);
  other->insertMedia(withCamera(QStringLiteral("/p/3.jpg"), QStringLiteral("Sony")));
  EXPECT_EQ(db->buildLibraryContext().cameraMakes, (Names{"Canon", "Nikon", "Sony"}));
}

// An assistant's search is logged through the connection that searches: the log is no part of
// the context, so the next search finds it kept (reading it again over a million items took
// hundreds of milliseconds a search).
TEST(LibraryContextKeptTest, IsKeptAcrossAnAssistantSearchesLogEntry) {
  // Created before the database is opened and asked for the connection afterwards; the step counts
  // below need that handle.
  const SqliteConnectionCatcher catcher;
  const ManualClock clock;
  auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  ASSERT_NE(catcher.connection(), nullptr);
  // One statement inserts 1000 items, numbered 0 to 999, with seven makes from "Make 0" to "Make
  // 6". The number of rows is what makes reading the context again clearly dearer than returning
  // the kept one.
  db->rawSelect(QStringLiteral("INSERT INTO media (file_path, file_hash, media_type, indexed_at, camera_make) "
                               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
                               "SELECT printf('/p/%04d.jpg', i), 'h' || i, 'image', 1, 'Make ' || (i % 7) FROM n"));
  // The first build does the reading, so the measurement that follows sees the cost of a kept
  // context and not of a fresh one.
  const LibraryContext read = db->buildLibraryContext();
  // Measures one build by the SQLite steps it takes, which does not depend on the machine's speed
  // as a time would. The makes are compared along the way, so a cheap but wrong answer does not
  // pass.
  const auto stepsOfAContext = [&] {
    const SqliteStepCounter counter(catcher.connection());
    EXPECT_EQ(db->buildLibraryContext().cameraMakes, read.cameraMakes);
    return counter.steps();
  };
  // The baseline for both checks below. It must be taken before the log entry is written.
  const std::int64_t kept = stepsOfAContext();

  db->recordLocalAssistantSearch(QStringLiteral("search_photos"), QStringLiteral("beach"), {QStringLiteral("h1")}, 1);
  EXPECT_LE(stepsOfAContext(), kept) << "the context was read again after the log's write";

  db->insertMedia(makeMedia(QStringLiteral("/p/new.jpg")));
  // The control for the check above: a counter that saw nothing would satisfy that one but not
  // this. The added 100 keeps the limit meaningful when the kept cost is tiny: a baseline of 0
  // asks for more than 100 steps, and one of 20 for more than 300.
  EXPECT_GT(stepsOfAContext(), 10 * kept + 100) << "a new item left the context as it was";
}

TEST_F(LibraryContextTest, CameraModelsAreTheTwentyFiveMostFrequent) {
  // Model k is on k + 1 photos, so model 0 is the rarest of 26.
  db->runInTransaction([&] {
    // Gives 1 + 2 + ... + 26 = 351 items, put in one transaction. No two models share a count, so
    // the expected order does not hang on how ties are settled.
    for (int model = 0; model < 26; ++model) {
      for (int copy = 0; copy <= model; ++copy) {
        addCamera(QStringLiteral("/p/%1-%2.jpg").arg(model).arg(copy), "Make", QStringLiteral("Model %1").arg(model));
      }
    }
  });
  const LibraryContext context = db->buildLibraryContext();
  ASSERT_EQ(context.cameraModels.size(), 25u);
  EXPECT_EQ(context.cameraModels.front(), QStringLiteral("Model 25"));
  // Model 1, with two photos, is the last that fits; Model 0, with one, is cut off.
  EXPECT_EQ(context.cameraModels.back(), QStringLiteral("Model 1"));
}

TEST_F(LibraryContextTest, PositionsAndTheTotalCountOnlyThePublicPart) {
  addFolder("/private", true, false);
  // The one item with a position so far is private, so it may turn on neither the GPS flag nor add
  // to the total.
  addMedia(MediaSpec{.path = "/private/a.jpg", .latitude = 38.7, .longitude = -9.1});
  addMedia(MediaSpec{.path = "/private/b.jpg"});
  addMedia(MediaSpec{.path = "/p/c.jpg"});
  LibraryContext context = db->buildLibraryContext();
  EXPECT_FALSE(context.hasGpsData);
  EXPECT_EQ(context.totalPhotos, 1);

  // Zero degrees is a real position. The flag must depend on a latitude being stored, not on its
  // being other than zero.
  addMedia(MediaSpec{.path = "/p/d.jpg", .latitude = 0.0, .longitude = 0.0});
  context = db->buildLibraryContext();
  EXPECT_TRUE(context.hasGpsData);
  EXPECT_EQ(context.totalPhotos, 2);
}

// The context tests folders with its own, faster form of the public_media view's folder test;
// both must agree on every path.
struct PrivatePathCase {
  // Used as the generated test's name, so it is limited to letters, digits and underscores.
  const char* name;
  const char* folder;  // a private folder
  const char* path;
  // The expected side, stated by hand. The test holds both the context and the view to it, so an
  // error they shared would still show.
  bool isPublic;
};

// The base fixture is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second test base.
class ContextPrivacyTest : public LibraryContextTest, public ::testing::WithParamInterface<PrivatePathCase> {};

TEST_P(ContextPrivacyTest, AgreesWithThePublicView) {
  addFolder(QString::fromUtf8(GetParam().folder), true, false);
  addCamera(QString::fromUtf8(GetParam().path), "Make", "Model", "Lens", "jpg");
  const LibraryContext context = db->buildLibraryContext();
  EXPECT_EQ(context.totalPhotos, GetParam().isPublic ? 1 : 0);
  EXPECT_EQ(context.totalPhotos, scalar(QStringLiteral("SELECT COUNT(*) FROM public_media")));
  // The single item has one make, so the list must have one entry when the item is public and none
  // when it is private. This covers the lists as well as the total.
  EXPECT_EQ(context.cameraMakes.size(), context.totalPhotos);
}

// A path is private when the folder's name is followed by a slash or a backslash, so the folder's
// own path is not inside it. The public cases sit close to that rule: "." and "0" are the
// characters just before and after "/", and "]" comes just after the backslash, which would trip a
// range with a wrong end. "_" and "%" would match other letters if the test were a LIKE pattern.
INSTANTIATE_TEST_SUITE_P(
    Paths, ContextPrivacyTest,
    ::testing::Values(PrivatePathCase{"inside", "/priv", "/priv/a.jpg", false},
                      PrivatePathCase{"deeper", "/priv", "/priv/2024/05/a.jpg", false},
                      PrivatePathCase{"backslash_separator", "/priv", "/priv\\a.jpg", false},
                      PrivatePathCase{"folder_with_trailing_slash", "/priv/", "/priv/a.jpg", false},
                      PrivatePathCase{"windows_folder_with_trailing_backslash", "C:\\Pics\\", "C:\\Pics\\a.jpg",
                                      false},
                      PrivatePathCase{"root_folder", "/", "/home/a.jpg", false},
                      PrivatePathCase{"letters_beyond_ascii", "/fotos/\u00fcber", "/fotos/\u00fcber/a.jpg", false},
                      PrivatePathCase{"letters_beyond_the_basic_plane", "/p\U0001F600", "/p\U0001F600/a.jpg", false},
                      PrivatePathCase{"next_letter_beyond_the_basic_plane", "/p\U0001F600", "/p\U0001F601/a.jpg", true},
                      PrivatePathCase{"sibling_with_the_same_prefix", "/priv", "/privy/a.jpg", true},
                      PrivatePathCase{"the_folder_itself", "/priv", "/priv", true},
                      PrivatePathCase{"digit_after_the_name", "/priv", "/priv0/a.jpg", true},
                      PrivatePathCase{"dot_after_the_name", "/priv", "/priv./a.jpg", true},
                      PrivatePathCase{"bracket_after_the_name", "/priv", "/priv]/a.jpg", true},
                      PrivatePathCase{"other_letter_case", "/Priv", "/priv/a.jpg", true},
                      PrivatePathCase{"underscore_is_plain", "/a_b", "/aXb/a.jpg", true},
                      PrivatePathCase{"percent_is_plain", "/a%", "/abc/a.jpg", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryContextTest, ManyPrivateFoldersStillHideTheirMedia) {
  db->runInTransaction([&] {
    // Registers folders 0 to 1199. Among them is /private/120, whose path is also the beginning of
    // /private/1200, where the shown item lies.
    for (int i = 0; i < 1200; ++i) addFolder(QStringLiteral("/private/%1").arg(i), true, false);
  });
  // The items lie in the last and the first registered folder, so a list cut short or started late
  // would let one of them through.
  addCamera("/private/1199/a.jpg", "Hidden", "Model");
  addCamera("/private/0/b.jpg", "Hidden", "Model");
  addCamera("/private/1200/c.jpg", "Shown", "Model");
  const LibraryContext context = db->buildLibraryContext();
  EXPECT_EQ(context.totalPhotos, 1);
  EXPECT_EQ(context.cameraMakes, (Names{"Shown"}));
}

TEST_F(LibraryContextTest, AnEmptyLibraryGivesTheMinimalDocument) {
  // The same text that a default-built context gives: no empty list or null date appears when
  // there is nothing to tell.
  EXPECT_EQ(dump(db->buildLibraryContext().toJson()), R"({"has_gps_data":false,"total_photos":0})");
}

// ---- people

TEST_F(LibraryContextTest, PeopleNamesFollowPhotoCountAndSkipHiddenAndBlankOnes) {
  // The second argument is the stored photo count that the order follows, and the clusters are
  // added out of that order on purpose.
  addCluster(QStringLiteral("Few"), 1);
  addCluster(QStringLiteral("Many"), 9);
  addCluster(QStringLiteral("   "), 8);
  addCluster(std::nullopt, 7);
  addCluster(QStringLiteral(""), 7);
  addCluster(QStringLiteral("Hidden"), 6, true);
  // Blankness is judged on the trimmed name, but the name is passed on with its spaces.
  addCluster(QStringLiteral(" Padded "), 5);
  // Two clusters may carry the same name. Local names are not merged, so Twin is expected twice.
  addCluster(QStringLiteral("Twin"), 4);
  addCluster(QStringLiteral("Twin"), 3);
  addCluster(QStringLiteral("Nobody yet"), 0);
  EXPECT_EQ(db->buildLibraryContext().facePeopleNames,
            (Names{"Many", " Padded ", "Twin", "Twin", "Few", "Nobody yet"}));
}

TEST_F(LibraryContextTest, TwoHundredLocalNamesLeaveNoRoomForTheCloudsNames) {
  db->runInTransaction([&] {
    // The counts fall from 1000 to 751 without ties, so the cut after 200 names must come exactly
    // behind Person 199.
    for (int i = 0; i < 250; ++i) addCluster(QStringLiteral("Person %1").arg(i), 1000 - i);
  });
  exec(QStringLiteral("INSERT INTO remote_people (name) VALUES ('Remote')"));
  const Names names = db->buildLibraryContext().facePeopleNames;
  ASSERT_EQ(names.size(), 200u);
  EXPECT_EQ(names.front(), QStringLiteral("Person 0"));
  EXPECT_EQ(names.back(), QStringLiteral("Person 199"));
}

TEST_F(LibraryContextTest, CloudNamesFollowLocalOnesOnceIgnoringLetterCase) {
  addCluster(QStringLiteral("Ana"), 3);
  addCluster(QStringLiteral("bo"), 2);
  addCluster(QStringLiteral("Cy"), 1);
  // ANA and Bo match local names in other letters and are dropped, and the local spelling stays.
  // Eve is hidden. Abe and Dee remain and come in order of name, although Dee was inserted first.
  exec(QStringLiteral("INSERT INTO remote_people (name, hidden) VALUES ('ANA', 0), ('Bo', 0), ('Dee', 0), "
                      "('Eve', 1), ('Abe', 0)"));
  EXPECT_EQ(db->buildLibraryContext().facePeopleNames, (Names{"Ana", "bo", "Cy", "Abe", "Dee"}));
}

TEST_F(LibraryContextTest, CloudNamesFillUpToTwoHundred) {
  db->runInTransaction([&] {
    // Leaves room for two more names. The locals all have the same count, so the checks below look
    // only at the total and at the two places after them.
    for (int i = 0; i < 198; ++i) addCluster(QStringLiteral("Local %1").arg(i), 1);
    for (const char* name : {"R1", "R2", "R3"}) {
      exec(QStringLiteral("INSERT INTO remote_people (name) VALUES (?)"), {QString::fromLatin1(name)});
    }
  });
  const Names names = db->buildLibraryContext().facePeopleNames;
  ASSERT_EQ(names.size(), 200u);
  EXPECT_EQ(names[198], QStringLiteral("R1"));
  // R3 is the 201st name and falls away.
  EXPECT_EQ(names[199], QStringLiteral("R2"));
}

TEST_F(LibraryContextTest, APersonSeenOnlyInPrivateFoldersIsNeverNamed) {
  addFolder("/private", true, false);
  const qint64 secret = addPhoto("/private/a.jpg");
  const qint64 open = addPhoto("/p/b.jpg");

  // The stored count of 5 would put this person first. What keeps the name out is that the one
  // face lies in a private photo.
  addFace(secret, addCluster(QStringLiteral("Only private"), 5));
  // One face in a public photo is enough for a person to be named, whatever else is private.
  const qint64 both = addCluster(QStringLiteral("Both"), 4);
  addFace(secret, both);
  addFace(open, both);
  addFace(open, addCluster(QStringLiteral("Only public"), 3));
  // A person without any face has not been seen in a private folder either, so the name stays,
  // ordered last by its count of 0.
  addCluster(QStringLiteral("No faces"), 0);

  EXPECT_EQ(db->buildLibraryContext().facePeopleNames, (Names{"Both", "Only public", "No faces"}));
}

// ---- trips, entity clusters, places

TEST_F(LibraryContextTest, TripsAreTheFiftyLatestWithDatesNamingUnnamedOnes) {
  // Each trip but the empty one holds a public photo.
  const auto tripWithAPhoto = [&](const std::optional<QString>& name, qint64 start, qint64 end) {
    // The trip's id goes into the photo's path, so each trip gets a photo of its own.
    const qint64 trip = addTrip(name, start, end);
    db->linkMediaTrip(addPhoto(QStringLiteral("/p/%1.jpg").arg(trip)), trip);
    return trip;
  };
  const qint64 unnamed = tripWithAPhoto(std::nullopt, 1709251200, 1709683199);
  // An empty name is treated like none: the trip is later expected as "2021-01-01 - 2021-01-02",
  // made from its two times.
  tripWithAPhoto(QStringLiteral(""), 1609459200, 1609545600);
  // This trip starts later than the others and would head the list if trips without photos were
  // let in.
  addTrip(QStringLiteral("Empty"), 1809251200, 1809251300, 0);
  const qint64 named = tripWithAPhoto(QStringLiteral("Lisbon"), 1700000000, 1700086400);
  // The three trips above take the first places, leaving 47 of the 50 for these: Old 59, the
  // latest to start, down to Old 13.
  for (int i = 0; i < 60; ++i) tripWithAPhoto(QStringLiteral("Old %1").arg(i), 1000 + i, 2000 + i);

  const LibraryContext context = db->buildLibraryContext();
  ASSERT_EQ(context.trips.size(), 50u);
  EXPECT_EQ(context.trips[0], (TripSummary{unnamed, "2024-03-01 - 2024-03-05", 1709251200, 1709683199}));
  EXPECT_EQ(context.trips[1], (TripSummary{named, "Lisbon", 1700000000, 1700086400}));
  EXPECT_EQ(context.trips[2].name, QStringLiteral("2021-01-01 - 2021-01-02"));
  EXPECT_EQ(context.trips[3].name, QStringLiteral("Old 59"));
  // The name made from the dates is part of the trip itself, so the JSON carries it in the same
  // member as a stored name.
  EXPECT_EQ(dump(context.toJson()["trips"][0]),
            QStringLiteral(R"({"id":%1,"name":"2024-03-01 - 2024-03-05","start_date":1709251200,"end_date":1709683199})")
                .arg(unnamed)
                .toStdString());
}

TEST_F(LibraryContextTest, EntityClustersWithoutPhotosAreNeverSent) {
  const qint64 dog = addEntityClusterSeenIn(QStringLiteral("dog"), 5);
  addEntityCluster(QStringLiteral("ghost"), 3);  // its stored count outlived its photos
  const qint64 cat = addEntityClusterSeenIn(QStringLiteral("cat"), 5);
  const LibraryContext context = db->buildLibraryContext();
  // Dog and cat tie at five photos and cat is expected first though it was added later, so the
  // order of insertion does not settle the tie.
  EXPECT_EQ(context.topEntityClusters,
            (std::vector<EntityClusterRef>{{cat, "cat", 5}, {dog, "dog", 5}}));
  const model_json::Json json = context.toJson();
  // A count of zero would be written by leaving photo_count out, so finding the member in each
  // object shows that no empty cluster was sent.
  for (const auto& cluster : json["top_entity_clusters"]) EXPECT_TRUE(cluster.contains("photo_count"));
}

TEST_F(LibraryContextTest, PlacesComeFromLinksOfPublicMediaOnly) {
  addFolder("/private", true, false);
  const qint64 a = addPhoto("/p/a.jpg");
  const qint64 b = addPhoto("/p/b.jpg");
  const qint64 c = addPhoto("/p/c.jpg");
  const qint64 hidden = addPhoto("/private/d.jpg");

  const qint64 lisbon = addPlace(QStringLiteral("Lisbon"), QStringLiteral("PT"));
  const qint64 porto = addPlace(QStringLiteral("Porto"), QStringLiteral("pt"));
  const qint64 berlin = addPlace(QStringLiteral("Berlin"), QStringLiteral("DE"));
  const qint64 nowhere = addPlace(QStringLiteral("Nowhere"), QStringLiteral("ZZ"));
  const qint64 secret = addPlace(QStringLiteral("Secret"), QStringLiteral("FR"));
  addPlace(QStringLiteral("Unlinked"), QStringLiteral("ES"));
  // Lisbon gets three public links, Porto two, Berlin and Nowhere one each. The hidden photo adds
  // one to Berlin and is all that Secret has.
  for (const qint64 id : {a, b, c}) db->linkMediaLocation(id, lisbon);
  db->linkMediaLocation(a, porto);
  db->linkMediaLocation(b, porto);
  db->linkMediaLocation(c, berlin);
  db->linkMediaLocation(c, nowhere);
  db->linkMediaLocation(hidden, secret);
  db->linkMediaLocation(hidden, berlin);

  const LibraryContext context = db->buildLibraryContext();
  // Secret has no public link and Unlinked has none at all. Berlin and Nowhere tie at one, so just
  // the first two positions are checked.
  ASSERT_EQ(context.resolvedCities.size(), 4u);
  EXPECT_EQ(context.resolvedCities[0], QStringLiteral("Lisbon"));
  EXPECT_EQ(context.resolvedCities[1], QStringLiteral("Porto"));
  // Codes are kept in their stored letter case and sorted by bytes, which puts "pt" after "ZZ".
  EXPECT_EQ(context.resolvedCountryCodes, (Names{"DE", "PT", "ZZ", "pt"}));
  // Runs parallel to the codes, one name for each, so Portugal appears twice. A code with no known
  // country stands for itself.
  EXPECT_EQ(context.resolvedCountryNames, (Names{"Germany", "Portugal", "ZZ", "Portugal"}));
  // Home is the country of most public links (the private photo's two count for nothing).
  EXPECT_EQ(context.homeCountryCode, QStringLiteral("PT"));
  // Porto is stored under "pt" and is not listed here, although its country's name is the same.
  EXPECT_EQ(context.homeCountryCities, Names{"Lisbon"});
}

// No country leads when two have as many places' links; a city's other English names come from
// the packaged data beside the place table's own.
TEST_F(LibraryContextTest, HomeNeedsALeadAndCitiesTakeTheirPackagedNames) {
  // One photo for each city gives both countries one link, the smallest tie there is.
  const qint64 a = addPhoto("/p/a.jpg");
  const qint64 b = addPhoto("/p/b.jpg");
  db->linkMediaLocation(a, addPlace(QStringLiteral("Rome"), QStringLiteral("IT")));
  db->linkMediaLocation(b, addPlace(QStringLiteral("Paris"), QStringLiteral("FR")));
  const LibraryContext context = db->buildLibraryContext();
  EXPECT_EQ(context.homeCountryCode, std::nullopt);
  EXPECT_TRUE(context.homeCountryCities.empty());
  // Looks for single pairs instead of comparing the whole list, because the packaged data may hold
  // further names for these cities.
  const auto aliased = [&](const char* alias, const char* city) {
    return std::find(context.cityAliases.begin(), context.cityAliases.end(),
                     CityAlias{QString::fromUtf8(alias), QString::fromUtf8(city)}) != context.cityAliases.end();
  };
  EXPECT_TRUE(aliased("Eternal City", "Rome"));
  EXPECT_TRUE(aliased("City of Light", "Paris"));
}

TEST_F(LibraryContextTest, CityAliasesNameOneCityOfTheLibraryOnly) {
  addFolder("/private", true, false);
  const std::vector<qint64> photos = {addPhoto("/p/a.jpg"), addPhoto("/p/b.jpg"), addPhoto("/p/c.jpg"),
                                      addPhoto("/p/d.jpg")};
  // With nullopt the names are not written at all, which leaves the place in the state of one
  // whose names have not been read. Each listed photo gives the place one link, and the links
  // decide the order of the cities.
  auto place = [&](const QString& name, const std::optional<std::vector<std::string>>& otherNames,
                   std::initializer_list<qint64> linked) {
    const qint64 id = addPlace(name);
    if (otherNames) db->setLocationOtherNames(id, *otherNames);
    for (const qint64 media : linked) db->linkMediaLocation(media, id);
    return id;
  };
  using Others = std::vector<std::string>;
  // "york" is another city's name and "Gotham" another city's alias: neither names one city.
  // The city's own name in other letters is no alias.
  place("New York City", Others{"New York", "NYC", "york", "Gotham", "NEW YORK CITY", "Big Apple"},
        {photos[0], photos[1], photos[2], photos[3]});
  // Two rows of one name: their aliases all name it, each once.
  place("Springfield", Others{"Springfield IL"}, {photos[0], photos[1]});
  // "springfield il" repeats an alias of the first Springfield row in other letters. It is dropped
  // and the spelling met first is kept.
  place("Springfield", Others{"Springfield MA", "springfield il"}, {photos[2]});
  place("York", Others{"Eboracum", "Gotham"}, {photos[0], photos[1]});
  // No names read yet, or a damaged list: no aliases.
  place("Lisbon", std::nullopt, {photos[0]});
  const qint64 porto = place("Porto", std::nullopt, {photos[3]});
  // The list lacks its closing bracket and cannot be parsed. The build must go on without Porto's
  // aliases and not fail.
  db->rawSelect(QStringLiteral("UPDATE locations SET alternate_names = '[\"Oporto\"' WHERE id = ?"), {porto});
  // A place of private media only takes no part: "Big Apple" stays New York City's.
  place("Secret", Others{"Big Apple", "Eboracum"}, {addPhoto("/private/e.jpg")});

  const LibraryContext context = db->buildLibraryContext();
  // The two Springfield rows add up to three links, which puts the city before York with two.
  // Lisbon and Porto have one each.
  EXPECT_EQ(context.resolvedCities, (Names{"New York City", "Springfield", "York", "Lisbon", "Porto"}));
  // Follows the order of the cities above and, within a city, the stored order of its names.
  EXPECT_EQ(context.cityAliases, (std::vector<CityAlias>{{"New York", "New York City"},
                                                         {"NYC", "New York City"},
                                                         {"Big Apple", "New York City"},
                                                         {"Springfield IL", "Springfield"},
                                                         {"Springfield MA", "Springfield"},
                                                         {"Eboracum", "York"}}));
}

TEST_F(LibraryContextTest, RegionsContinentsAndPartsOfTheWorldHoldTheLibrarysCitiesInThem) {
  addFolder("/private", true, false);
  const qint64 a = addPhoto("/p/a.jpg");
  const qint64 b = addPhoto("/p/b.jpg");
  // A missing region and an empty one are different states: nullopt skips the write, while ""
  // records that the place was looked up and has no region.
  auto place = [&](const QString& name, const QString& country, const std::optional<QString>& region, qint64 media) {
    const qint64 id = addPlace(name, country);
    if (region) db->setLocationRegionCode(id, *region);
    db->linkMediaLocation(media, id);
  };
  // More cities than the resolved ones: every city with public links counts.
  place("Edinburgh", "GB", "SCT", a);
  place("Glasgow", "gb", "SCT", b);  // the code in any letter case
  place("Cardiff", "GB", "WLS", a);
  place("Munich", "DE", "02", b);
  place("Tokyo", "JP", "40", a);
  place("Moscow", "RU", "48", b);     // a country on two continents
  place("Unread", "GB", std::nullopt, a);  // its region not read yet: its continent only
  place("Nowhere", "GB", "", b);           // the table gives it none
  place("Secret", "FR", "11", addPhoto("/private/c.jpg"));  // private media only: no part

  const LibraryContext context = db->buildLibraryContext();
  const auto region = [](const char* name, const char* country, Names cities) {
    return RegionCities{QString::fromUtf8(name), QString::fromUtf8(country), std::move(cities)};
  };
  // Sorted by the region's name, with the cities sorted inside each. Glasgow's "gb" joins
  // Edinburgh's "GB", while Unread and Nowhere are in no region.
  EXPECT_EQ(context.regions, (std::vector<RegionCities>{region("Bavaria", "DE", {"Munich"}),
                                                         region("Moscow", "RU", {"Moscow"}),
                                                         region("Scotland", "GB", {"Edinburgh", "Glasgow"}),
                                                         region("Tokyo", "JP", {"Tokyo"}),
                                                         region("Wales", "GB", {"Cardiff"})}));
  // The continents, then the parts of the world (the UN's subregions) of the cities' countries.
  EXPECT_EQ(context.continents,
            (std::vector<ContinentCities>{
                {"Asia", {"Moscow", "Tokyo"}},
                {"Europe", {"Cardiff", "Edinburgh", "Glasgow", "Moscow", "Munich", "Nowhere", "Unread"}},
                {"Eastern Asia", {"Tokyo"}},
                {"Eastern Europe", {"Moscow"}},
                {"Northern Europe", {"Cardiff", "Edinburgh", "Glasgow", "Nowhere", "Unread"}},
                {"Western Europe", {"Munich"}}}));
  // The parser reads them as they are.
  const query::ParserContext parser = toParserContext(context);
  // Five regions, and six entries under continents because the two continents and the four parts
  // of the world share one list.
  ASSERT_EQ(parser.regions.size(), 5u);
  EXPECT_EQ(parser.regions[2], (query::PlaceRegion{"Scotland", "GB", {"Edinburgh", "Glasgow"}}));
  ASSERT_EQ(parser.continents.size(), 6u);
  EXPECT_EQ(parser.continents[0], (query::PlaceContinent{"Asia", {"Moscow", "Tokyo"}}));
}

TEST_F(LibraryContextTest, PlaceMembersAreLeftOutWithoutVisibleLinks) {
  addFolder("/private", true, false);
  // The one place has only a private link, so the lists are empty and the members must be absent,
  // not written as empty arrays.
  db->linkMediaLocation(addPhoto("/private/a.jpg"), addPlace(QStringLiteral("Secret"), QStringLiteral("FR")));
  const model_json::Json json = db->buildLibraryContext().toJson();
  EXPECT_FALSE(json.contains("resolved_cities"));
  EXPECT_FALSE(json.contains("resolved_country_codes"));
  EXPECT_FALSE(json.contains("resolved_country_names"));
}

TEST_F(LibraryContextTest, CitiesAreTheThirtyBusiest) {
  const qint64 id = addPhoto("/p/a.jpg");
  std::vector<qint64> extra;
  for (int i = 0; i < 5; ++i) extra.push_back(addPhoto(QStringLiteral("/p/extra%1.jpg").arg(i)));
  // Thirty-five towns share one photo and have one link each. With Busy there are 36 cities for 30
  // places, so the limit is really reached.
  for (int i = 0; i < 35; ++i) db->linkMediaLocation(id, addPlace(QStringLiteral("Town %1").arg(i)));
  const qint64 busy = addPlace(QStringLiteral("Busy"));
  // Five links against one put Busy first although it was added last.
  for (const qint64 other : extra) db->linkMediaLocation(other, busy);
  const Names cities = db->buildLibraryContext().resolvedCities;
  ASSERT_EQ(cities.size(), 30u);
  EXPECT_EQ(cities.front(), QStringLiteral("Busy"));
}

TEST_F(LibraryContextTest, DatabaseErrorsReachTheCaller) {
  // The link table goes first, so that no link still refers to a trip when the trips are dropped.
  // The failed read must throw and not leave the trips out quietly, unlike the insights, where a
  // failed count reads zero.
  exec(QStringLiteral("DROP TABLE media_trips"));
  exec(QStringLiteral("DROP TABLE trips"));
  EXPECT_THROW(db->buildLibraryContext(), DatabaseException);
}

// ---- generated libraries against a plain reference

// A library of random rows in several folders, some private (nested, with a trailing
// separator, with backslash paths), with odd values: NULLs, empty texts, letter-case variants,
// letters beyond ASCII, values found only in private folders. The context must equal what
// plain queries over the public_media view give.
struct GeneratedCase {
  const char* name;
  // Starts the generator whose draws shape the rows. The standard fixes the generator's numbers
  // but not how a distribution uses them, so another standard library may build other rows from
  // the same seed.
  unsigned seed;
  // Each adds two roots, a private folder and a public neighbour whose name begins the same way.
  int privateFolders;  // besides the fixed ones
};

class GeneratedLibraryTest : public LibraryContextTest, public ::testing::WithParamInterface<GeneratedCase> {
 protected:
  // The list must not be empty, since the upper bound is its size less one. The result refers into
  // the list, which has to outlive it. A value that appears twice in the list is picked twice as
  // often.
  template <typename T>
  const T& pick(std::mt19937& random, const std::vector<T>& values) {
    return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(random)];
  }

  // The public part's lists as the straightforward queries give them.
  LibraryContext reference() {
    // Only the fields that expectTheReference compares are filled; the others keep their defaults
    // and say nothing about the library.
    LibraryContext expected;
    QSet<QString> makes, lenses, extensions, codes;
    QHash<QString, qint64> models, cities;
    for (const SqlRow& row : db->rawSelect(QStringLiteral(
             "SELECT camera_make AS a, camera_model AS b, lens_model AS c, file_extension AS d FROM public_media"))) {
      ++expected.totalPhotos;
      if (const auto v = row.text(QStringLiteral("a"))) makes.insert(*v);
      if (const auto v = row.text(QStringLiteral("b"))) ++models[*v];
      if (const auto v = row.text(QStringLiteral("c"))) lenses.insert(*v);
      if (const auto v = row.text(QStringLiteral("d"))) extensions.insert(v->toLower());
    }
    auto sorted = [](const QSet<QString>& set) {
      std::vector<QString> list(set.cbegin(), set.cend());
      // Comparing UTF-8 bytes gives SQLite's binary order. QString's own comparison goes by UTF-16
      // units and can differ for letters beyond the basic plane.
      std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
      return list;
    };
    auto top = [](const QHash<QString, qint64>& counts, size_t limit) {
      std::vector<std::pair<QString, qint64>> entries(counts.keyValueBegin(), counts.keyValueEnd());
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // The hash hands out its entries in no fixed order, so equal counts need a second key;
        // without it the cut at the limit could keep different names from run to run.
        return a.second != b.second ? a.second > b.second : a.first.toUtf8() < b.first.toUtf8();
      });
      std::vector<QString> list;
      for (size_t i = 0; i < std::min(limit, entries.size()); ++i) list.push_back(entries[i].first);
      return list;
    };
    expected.cameraMakes = sorted(makes);
    expected.cameraModels = top(models, 25);
    expected.lensModels = sorted(lenses);
    expected.fileExtensions = sorted(extensions);
    // An aggregate without GROUP BY returns one row even for an empty view, so taking the front is
    // valid. The times are cast because the conversion takes texts, and a NULL from MIN or MAX
    // comes through as no date.
    const SqlRow span = db->rawSelect(QStringLiteral(
        "SELECT CAST(MIN(date_taken) AS TEXT) AS lo, CAST(MAX(date_taken) AS TEXT) AS hi, "
        "COUNT(latitude) AS gps FROM public_media")).front();
    expected.earliestDate = DatabaseService::_iso8601FromUnix(span.text(QStringLiteral("lo")));
    expected.latestDate = DatabaseService::_iso8601FromUnix(span.text(QStringLiteral("hi")));
    expected.hasGpsData = span.integer(QStringLiteral("gps")) > 0;
    for (const SqlRow& row : db->rawSelect(QStringLiteral(
             "SELECT l.name AS n, l.country_code AS cc, COUNT(*) AS c FROM media_locations ml "
             "JOIN locations l ON l.id = ml.location_id WHERE ml.media_id IN (SELECT id FROM public_media) "
             "GROUP BY l.id"))) {
      // The query counts links for each place row, and this adds up the rows that share a name:
      // with 45 places and 40 names, Town 0 to Town 4 each come from two rows.
      if (const auto name = row.text(QStringLiteral("n"))) cities[*name] += *row.integer(QStringLiteral("c"));
      if (const auto code = row.text(QStringLiteral("cc"))) codes.insert(*code);
    }
    expected.resolvedCities = top(cities, 30);
    expected.resolvedCountryCodes = sorted(codes);
    FaceClusterOptions options;
    // Clusters with no photos are asked for too, because the context lists such people. The order
    // of the result becomes the expected order of the names.
    options.minPhotos = 0;
    options.hidden = false;
    for (const FaceCluster& cluster : db->getAllFaceClusters(options)) {
      if (!cluster.name || cluster.name->trimmed().isEmpty()) continue;
      // True when the person has at least one face and none of them is in a public photo. The
      // first half matters: without it a person with no faces would be taken for a private one.
      // The single arg call fills both places marked %1.
      const bool onlyPrivate =
          scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM faces WHERE cluster_id = %1) AND NOT EXISTS (SELECT 1 "
                                "FROM faces f JOIN public_media m ON m.id = f.media_id WHERE f.cluster_id = %1)")
                     .arg(*cluster.id)) == 1;
      if (!onlyPrivate) expected.facePeopleNames.push_back(*cluster.name);
    }
    return expected;
  }

  // Compares field by field and goes on after a mismatch, so one run shows each list that differs.
  // The context is built first, straight after the write that the caller made.
  void expectTheReference() {
    const LibraryContext context = db->buildLibraryContext();
    const LibraryContext expected = reference();
    EXPECT_EQ(context.totalPhotos, expected.totalPhotos);
    EXPECT_EQ(context.cameraMakes, expected.cameraMakes);
    EXPECT_EQ(context.cameraModels, expected.cameraModels);
    EXPECT_EQ(context.lensModels, expected.lensModels);
    EXPECT_EQ(context.fileExtensions, expected.fileExtensions);
    EXPECT_EQ(context.earliestDate, expected.earliestDate);
    EXPECT_EQ(context.latestDate, expected.latestDate);
    EXPECT_EQ(context.hasGpsData, expected.hasGpsData);
    EXPECT_EQ(context.resolvedCities, expected.resolvedCities);
    EXPECT_EQ(context.resolvedCountryCodes, expected.resolvedCountryCodes);
    EXPECT_EQ(context.facePeopleNames, expected.facePeopleNames);
  }
};

// Changes after which the context must still equal the reference: the counts are kept, not
// read again, so each kind of write that moves an item in or out of the public part is here.
struct LibraryChange {
  // Shown in the failure trace, to tell which change broke the agreement.
  const char* name;
  const char* sql;
};

// The changes run in this order on one library and add up. Opening the "secret" folder, for
// instance, brings its item dated -5000000000 into the public part as the earliest, and the later
// deletion of dates below zero takes it out again. The item moves go from a public folder into a
// private one. The link move skips pairs that exist already, and the face move gives every third
// face to person 1, who was until then seen in private folders only.
const LibraryChange kLibraryChanges[] = {
    {"a_private_folder_made_public", "UPDATE scan_folders SET is_private = 0 WHERE path = '/home/a/Pictures/secret'"},
    {"a_public_folder_made_private",
     "INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/home/a/Pictures0', 1, 1)"},
    {"a_private_folder_removed", "DELETE FROM scan_folders WHERE path = 'C:\\Users\\a\\Hidden'"},
    {"a_private_folder_moved", "UPDATE scan_folders SET path = '/home/a/Pictures/secretly' WHERE path = '/home/a/Private/'"},
    {"a_public_folder_changed_otherwise", "UPDATE scan_folders SET cloud_included = 0 WHERE is_private = 0"},
    {"items_moved_between_folders",
     "UPDATE media SET file_path = replace(file_path, '/home/a/Pictures/', '/home/a/\U0001F600/') WHERE id % 5 = 0"},
    {"cameras_dates_and_positions_changed",
     "UPDATE media SET camera_model = 'Model 1', lens_model = NULL, date_taken = NULL, latitude = 3 WHERE id % 9 = 0"},
    {"the_earliest_items_deleted", "DELETE FROM media WHERE date_taken < 0"},
    {"items_deleted_with_their_links_and_faces", "DELETE FROM media WHERE id % 4 = 1"},
    {"places_deleted", "DELETE FROM locations WHERE id % 5 = 0"},
    {"links_moved", "UPDATE media_locations SET media_id = media_id + 1 WHERE media_id % 7 = 0 "
                    "AND media_id + 1 IN (SELECT id FROM media) AND NOT EXISTS (SELECT 1 FROM media_locations o "
                    "WHERE o.media_id = media_locations.media_id + 1 AND o.location_id = media_locations.location_id)"},
    {"faces_moved", "UPDATE faces SET cluster_id = 1 + id % 3 WHERE id % 3 = 0"},
    {"faces_deleted", "DELETE FROM faces WHERE id % 5 = 0"},
    {"a_person_deleted", "DELETE FROM face_clusters WHERE id = 2"},
};

TEST_P(GeneratedLibraryTest, ContextEqualsThePlainQueriesOverThePublicViewAfterEveryChange) {
  // All random choices of the test draw from this one generator, so adding or removing a draw
  // changes the rows that come after it.
  std::mt19937 random(GetParam().seed);
  // Folders 1, 3, 4 and 7 are made private below and the rest stay public. "secretly" and
  // "Pictures0" are there because their paths begin like another folder's without lying inside it.
  const std::vector<QString> folders = {"/home/a/Pictures", "/home/a/Pictures/secret", "/home/a/Pictures/secretly",
                                        "/home/a/Private/", "C:\\Users\\a\\Hidden", "/home/a/Pictures0",
                                        "/home/a/\u00fcber", "/home/a/\U0001F600"};
  addFolder(folders[0], false, true);
  addFolder(folders[1], true, false);  // nested inside a public folder
  addFolder(folders[3], true, false);
  addFolder(folders[4], true, false);
  addFolder(folders[7], true, false);
  std::vector<QString> roots = folders;
  for (int i = 0; i < GetParam().privateFolders; ++i) {
    roots.push_back(QStringLiteral("/extra/%1").arg(i));
    addFolder(roots.back(), true, false);
    // This neighbour is never registered, so its items are public although the path begins with a
    // private folder's.
    roots.push_back(QStringLiteral("/extra/%1x").arg(i));
  }
  using Text = std::optional<QString>;
  // Letter-case variants stay separate makes, unlike extensions, so "Canon", "canon" and "CANON"
  // are three entries.
  const std::vector<Text> makes = {std::nullopt, "", "Canon", "canon", "CANON", "Nikon", "\u00c9clair", "z\U0001F600"};
  std::vector<Text> models = {std::nullopt, "", "M", "m", "\u00e9", "\u00c9"};
  // Forty entries for 35 names, so Model 0 to Model 4 are picked about twice as often. With the
  // five other texts there are 40 distinct models for a limit of 25.
  for (int i = 0; i < 40; ++i) models.push_back(QStringLiteral("Model %1").arg(i % 35));
  const std::vector<Text> lenses = {std::nullopt, "", "RF 50mm", "rf 50mm", "Lens \u00b5", "Zoom"};
  const std::vector<Text> extensions = {std::nullopt, "", "jpg", "JPG", "Jpg", "heic", "HEIC", "\u00c9XT", "mov"};
  std::vector<qint64> places;
  for (int p = 0; p < 45; ++p) {
    // Every seventh place has no country. Odd and even numbers end in "x" and "X", so the same
    // letters occur in both cases: place 1 gets "Bx" and place 10 gets "BX".
    places.push_back(addPlace(QStringLiteral("Town %1").arg(p % 40),
                              p % 7 == 0 ? Text{} : Text{QStringLiteral("%1").arg(QChar(u'A' + p % 9)) + (p % 2 ? "x" : "X")}));
  }
  db->runInTransaction([&] {
    for (int i = 0; i < 1500; ++i) {
      // Every fifth path has a backslash before the file name, also under folders written with
      // slashes. The number at the end keeps the paths distinct.
      const QString path = QStringLiteral("%1%2%3.jpg")
                               .arg(pick(random, roots), i % 5 == 0 ? QStringLiteral("\\") : QStringLiteral("/"))
                               .arg(i);
      MediaItem item = makeMedia(path, QStringLiteral("h%1").arg(i));
      PhotoMetadata& m = item.metadata;
      // About a quarter of the items get no date. The others range from -100000000 to 1899999999,
      // so some lie before 1970.
      if (random() % 4 != 0) m.dateTaken = static_cast<qint64>(random() % 2'000'000'000) - 100'000'000;
      if (random() % 30 == 0) {
        m.latitude = 1.0;
        m.longitude = 2.0;
      }
      m.cameraMake = pick(random, makes);
      m.cameraModel = pick(random, models);
      m.lensModel = pick(random, lenses);
      m.fileExtension = pick(random, extensions);
      const qint64 id = db->insertMedia(item);
      for (int k = static_cast<int>(random() % 3); k > 0; --k) {
        // An item draws up to two places and may draw the same one twice; OR IGNORE lets the
        // repeated link pass without an error.
        exec(QStringLiteral("INSERT OR IGNORE INTO media_locations (media_id, location_id) VALUES (?, ?)"),
             {id, pick(random, places)});
      }
    }
    // Values seen only in private folders.
    const qint64 hidden = db->insertMedia(makeMedia(QStringLiteral("/home/a/Pictures/secret/only.jpg"), "ho"));
    for (const char* column : {"camera_make", "camera_model", "lens_model", "file_extension"}) {
      setColumn(hidden, column, QStringLiteral("Only private"));
    }
    // Earlier than any date drawn above, so the earliest date is wrong at once if this private
    // item is counted.
    setColumn(hidden, "date_taken", qint64{-5'000'000'000});
  });

  // The clusters get the ids 1 to 12 and falling counts. Every fourth has no name, which leaves
  // nine that could be listed.
  for (int c = 0; c < 12; ++c) addCluster(c % 4 == 3 ? std::nullopt : std::optional(QStringLiteral("P%1").arg(c)), 12 - c);
  db->runInTransaction([&] {
    // The first three people are seen in private folders only, the others anywhere.
    for (qint64 id = 1; id <= 1500; id += 1 + static_cast<qint64>(random() % 40)) {
      const bool isPublic = scalar(QStringLiteral("SELECT COUNT(*) FROM public_media WHERE id = ?"), {id}) == 1;
      // Public photos use people 4 to 12 and private ones 1 to 12. The first three can therefore
      // be met in private photos alone, while the others may be met in both kinds.
      const qint64 cluster = isPublic ? 4 + static_cast<qint64>(random() % 9) : 1 + static_cast<qint64>(random() % 12);
      addFace(id, cluster);
      if (random() % 3 == 0) addFace(id, cluster);  // two faces of one person in one photo
    }
  });

  {
    // The braces end the trace here, so that it does not also label the failures of the changes
    // below.
    SCOPED_TRACE("as generated");
    expectTheReference();
  }
  // The generated library holds what the lists are meant to tell apart.
  const LibraryContext expected = reference();
  // These bounds guard the generator, not the context: items on both sides of the privacy line,
  // both limited lists filled to their limit, and fewer than the nine named people, so at least
  // one was held back.
  EXPECT_GT(expected.totalPhotos, 500);
  EXPECT_LT(expected.totalPhotos, 1500);
  EXPECT_EQ(expected.cameraModels.size(), 25u);
  EXPECT_EQ(expected.resolvedCities.size(), 30u);
  EXPECT_GT(expected.facePeopleNames.size(), 3u);
  EXPECT_LT(expected.facePeopleNames.size(), 9u);

  // Nothing is reset between the changes, so a failure may depend on the ones before it, and the
  // first failing trace is the one to look at.
  for (const LibraryChange& change : kLibraryChanges) {
    SCOPED_TRACE(change.name);
    exec(QString::fromUtf8(change.sql));
    expectTheReference();
  }
}

// The number is the count of extra private folders beside the four fixed ones. With 40 the items
// spread over 8 + 80 = 88 roots, with 0 over the eight named folders.
INSTANTIATE_TEST_SUITE_P(Libraries, GeneratedLibraryTest,
                         ::testing::Values(GeneratedCase{"few_private_folders", 1, 0},
                                           GeneratedCase{"other_rows", 7, 0},
                                           GeneratedCase{"some_more_private_folders", 3, 6},
                                           GeneratedCase{"many_private_folders", 5, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- insights

TEST_F(LibraryContextTest, InsightsOfAnEmptyLibraryAreZero) { EXPECT_EQ(db->getLibraryInsights(), LibraryInsights{}); }

// The second argument is the number of photos the person is seen in. Of the seven people only Ana
// has a name and a photo and is not hidden.
TEST_F(LibraryContextTest, InsightsCountNamedVisiblePeopleAndEveryPlaceTripAndCluster) {
  addPersonSeenIn(std::nullopt, 2);                // unnamed: the People menu lists no such person
  addPersonSeenIn(QStringLiteral("Ana"), 1);       // counts: named and visible
  addPersonSeenIn(QStringLiteral("Bo"), 0);        // no photo: the People page lists no such person
  addPersonSeenIn(std::nullopt, 1);                // one photo, no name
  addPersonSeenIn(QStringLiteral(""), 1);          // an empty name is none
  addPersonSeenIn(QStringLiteral("Cy"), 5, true);  // hidden
  addPersonSeenIn(std::nullopt, 9, true);          // hidden
  addPlace(QStringLiteral("Lisbon"), QStringLiteral("PT"));
  addPlace(QStringLiteral("Porto"), QStringLiteral("PT"));
  addPlace(QStringLiteral("Berlin"), QStringLiteral("DE"));
  // Has no country, so it adds to the places but not to the countries.
  addPlace(QStringLiteral("Sea"));
  // Unlike the context, which leaves out empty trips and clusters, the insights count this trip
  // without photos and the cluster below with its count of zero.
  addTrip(QStringLiteral("A"), 1, 2, 0);
  addTrip(QStringLiteral("B"), 3, 4);
  addEntityCluster(QStringLiteral("dog"), 0);

  // The values are people, places, countries, trips and entity clusters, in that order. Four
  // places give two countries, since Lisbon and Porto share PT.
  EXPECT_EQ(db->getLibraryInsights(), (LibraryInsights{1, 4, 2, 2, 1}));
}

struct InsightFailureCase {
  const char* name;
  // Statements separated by semicolons and run one by one. The text is split at each semicolon, so
  // none may stand inside a statement, and one at the end would add an empty statement.
  const char* breakSql;
  // In the order people, places, countries, trips, clusters. Unbroken, the library of this test
  // would give 1, 2, 2, 1, 1.
  LibraryInsights expected;
};

class InsightFailureTest : public GroupingsTest, public ::testing::WithParamInterface<InsightFailureCase> {};

TEST_P(InsightFailureTest, AFailedCountReadsZeroAndLeavesTheOthers) {
  // Every count is made nonzero first, so that a zero in the result can come only from the broken
  // table or column.
  addPersonSeenIn(QStringLiteral("Ana"), 3);
  addPlace(QStringLiteral("Lisbon"), QStringLiteral("PT"));
  addPlace(QStringLiteral("Berlin"), QStringLiteral("DE"));
  addTrip(QStringLiteral("A"), 1, 2);
  addEntityCluster(QStringLiteral("dog"));
  // The order within the text matters: link tables are dropped before the tables they point to,
  // and trips let go of their places before the places are dropped.
  for (const QString& sql : QString::fromLatin1(GetParam().breakSql).split(u';')) exec(sql);
  EXPECT_EQ(db->getLibraryInsights(), GetParam().expected);
}

// Places and countries both read the locations table, so dropping it zeroes the two together.
// Renaming the country column alone leaves the places at 2 and the countries at 0, which shows
// that each count fails by itself.
INSTANTIATE_TEST_SUITE_P(
    Failures, InsightFailureTest,
    ::testing::Values(
        InsightFailureCase{"people", "DROP TABLE faces;DROP TABLE face_clusters", {0, 2, 2, 1, 1}},
        InsightFailureCase{"places_take_countries_along",
                           "DROP TABLE media_locations;UPDATE trips SET location_id = NULL;DROP TABLE locations",
                           {1, 0, 0, 1, 1}},
        // The column is renamed, not dropped: the kept counts' triggers name it, and SQLite
        // refuses to drop a column a trigger names (a rename follows into the triggers).
        InsightFailureCase{"countries_alone", "DROP INDEX idx_locations_country;ALTER TABLE locations RENAME COLUMN "
                                              "country_code TO former_country_code", {1, 2, 0, 1, 1}},
        InsightFailureCase{"trips", "DROP TABLE media_trips;DROP TABLE trips", {1, 2, 2, 0, 1}},
        InsightFailureCase{"entity_clusters", "DROP TABLE media_entity_clusters;DROP TABLE entity_clusters",
                           {1, 2, 2, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
