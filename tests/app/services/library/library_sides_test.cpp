// SPDX-License-Identifier: GPL-3.0-or-later
// What each side of the library (the public part and the private part) lists and counts of its
// places, countries, trips, people, cameras and entity clusters after a folder is made private,
// made public, removed or moved: the items that side shows, and nothing of the other side's.

#include "groupings_test_support.h"
#include "support/qt_printers.h"

#include <QTemporaryDir>

namespace zentu::testing {
namespace {

using Names = std::vector<QString>;

// What one side shows, each entry as "name count". The insights are people, places, countries,
// trips and entity clusters. The entity clusters are those listed, and those the search field
// suggests for words naming every cluster.
struct SideView {
  // Entries are compared as whole vectors, so the expected lists fix the order of the rows as well
  // as their names and counts.
  Names places;
  Names countries;
  Names trips;
  Names people;
  std::vector<qint64> insights;
  Names entities;
};

// The public side also names its cameras, trips and entity clusters to the query parser.
struct PublicNames {
  Names cameraMakes;
  Names contextTrips;
  Names contextEntities;
};

// Each value stands for one change that apply() makes to the finished library before either side
// is read.
enum class Change {
  none,
  lockPublic,
  unlockPrivate,
  removePublic,
  removePrivate,
  renamePrivateFolder,
  moveIntoPrivate,
  moveOutOfPrivate
};

// The name ends up in the test's own name, so it must be unique and use only letters, digits and
// underscores, as GoogleTest requires.
struct SidesCase {
  const char* name;
  Change change;
  SideView shownInPublic;
  SideView shownInPrivate;
  PublicNames publicNames;
};
using zentu::testing::PrintTo;

// The library as the jobs left it: places, trips, people and entity clusters computed while every
// item was where it is at first, their kept counts taking in both sides.
//   /pub/london/a.jpg  Canon  London         trip London  Ana  dog
//   /pub/london/b.jpg  Canon  London         trip London       beach
//   /pub/c.jpg         Nikon  Lyon           trip France  Bo   dog
//   /priv/d.jpg        Leica  Paris          trip France  Bo   dog
//   /priv/e.jpg        Leica  Paris, Lyon    trip Secret  Cy   beach, cake
class LibrarySidesTest : public GroupingsTest, public ::testing::WithParamInterface<SidesCase> {
 protected:
  void SetUp() override {
    // The two folders differ in path and in the fifth value, the private flag. An item's side
    // follows from which folder its path lies under.
    publicFolder = db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/pub"), 1, std::nullopt, false, false});
    privateFolder = db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/priv"), 1, std::nullopt, true, false});
    const qint64 a = item("/pub/london/a.jpg", "Canon");
    const qint64 b = item("/pub/london/b.jpg", "Canon");
    const qint64 c = item("/pub/c.jpg", "Nikon");
    const qint64 d = item("/priv/d.jpg", "Leica");
    const qint64 e = item("/priv/e.jpg", "Leica");

    const qint64 london = addPlace(QStringLiteral("London"), QStringLiteral("GB"));
    const qint64 paris = addPlace(QStringLiteral("Paris"), QStringLiteral("FR"));
    const qint64 lyon = addPlace(QStringLiteral("Lyon"), QStringLiteral("FR"));
    // Item e is linked to both Paris and Lyon, two places of one country. A country count that
    // added up its places would give FR 4 for the whole library, while the distinct items c, d and
    // e make 3.
    for (const auto& [media, place] : std::vector<std::pair<qint64, qint64>>{
             {a, london}, {b, london}, {c, lyon}, {d, paris}, {e, paris}, {e, lyon}}) {
      db->linkMediaLocation(media, place);
    }
    // This stores Lyon as 2, from c and e, although each side may show only one of them. A listing
    // that returned the stored number would therefore fail the "Lyon 1" expectations.
    for (const qint64 place : {london, paris, lyon}) db->refreshLocationCount(place);

    // The start dates 100, 200 and 300 settle the expected order, latest first: Secret, France,
    // London. France has one item in each folder, so its stored count of 2 is wrong for either
    // side taken alone.
    db->replaceTrips({draft("London", 100, {a, b}), draft("France", 200, {c, d}), draft("Secret", 300, {e})});

    // Bo has a face in c and another in d, which makes Bo the one person who must appear on both
    // sides, each time with a count of 1.
    for (const auto& [name, photos] : std::vector<std::pair<QString, std::vector<qint64>>>{
             {QStringLiteral("Ana"), {a}}, {QStringLiteral("Bo"), {c, d}}, {QStringLiteral("Cy"), {e}}}) {
      const qint64 person = addCluster(name);
      for (const qint64 photo : photos) addFace(photo, person);
    }
    db->refreshAllFaceClusterCounts();

    db->replaceEntityClusters({entityCluster("animal", "dog", {a, c, d}), entityCluster("placeDescription", "beach", {b, e}),
                               entityCluster("food", "cake", {e})});
  }

  // The count is taken from the members before they are moved out. That order is guaranteed
  // because a braced initializer list is evaluated from left to right; with parentheses the size
  // could be read from an emptied vector.
  static EntityClusterDraft entityCluster(const char* type, const char* name, std::vector<qint64> members) {
    return EntityClusterDraft{EntityCluster{.entityType = QString::fromLatin1(type),
                                            .canonicalName = QString::fromLatin1(name),
                                            .photoCount = static_cast<qint64>(members.size()),
                                            .createdAt = 1},
                              std::move(members)};
  }

  qint64 item(const char* path, const char* make) {
    MediaItem media = makeMedia(QString::fromLatin1(path));
    media.metadata.cameraMake = QString::fromLatin1(make);
    return db->insertMedia(media);
  }

  // Every trip lasts 10 units from its start, so the ranges 100 to 110, 200 to 210 and 300 to 310
  // do not overlap. As in entityCluster(), the size is read before the move.
  static TripDraft draft(const char* name, qint64 start, std::vector<qint64> members) {
    return TripDraft{TripRecord{.name = QString::fromLatin1(name), .startDate = start, .endDate = start + 10,
                                .photoCount = static_cast<qint64>(members.size()), .createdAt = 1},
                     std::move(members)};
  }

  // None of these branches recomputes places, trips, people or clusters afterwards. The expected
  // numbers must come out of the queries themselves.
  void apply(Change change) {
    switch (change) {
      case Change::none: break;
      // Only the folder's flag changes here; the item paths and the links made in SetUp() stay as
      // they are.
      case Change::lockPublic: db->setScanFolderPrivate(publicFolder, true); break;
      case Change::unlockPrivate: db->setScanFolderPrivate(privateFolder, false); break;
      case Change::removePublic: remove(publicFolder, QStringLiteral("/pub")); break;
      case Change::removePrivate: remove(privateFolder, QStringLiteral("/priv")); break;
      // The folder row and the item paths are changed by separate calls, and both are needed. With
      // just one done, the items would no longer lie under the private folder's path, which is
      // what keeps them on the private side.
      case Change::renamePrivateFolder:
        db->setScanFolderPath(privateFolder, QStringLiteral("/hidden"));
        db->moveMediaUnderFolder(QStringLiteral("/priv"), QStringLiteral("/hidden"));
        break;
      // Only the london subfolder moves, so a and b change sides while c stays public.
      case Change::moveIntoPrivate:
        db->moveMediaUnderFolder(QStringLiteral("/pub/london"), QStringLiteral("/priv/london"));
        break;
      // The private folder stays registered but holds no items afterwards. The new paths lie under
      // /pub, so all five items are public.
      case Change::moveOutOfPrivate:
        db->moveMediaUnderFolder(QStringLiteral("/priv"), QStringLiteral("/pub/was-private"));
        break;
    }
  }

  // ASSERT_TRUE returns from this helper alone, not from the test. If the folder cannot be
  // deleted, its items stay too and the expectations that follow are still run.
  void remove(qint64 folder, const QString& path) {
    ASSERT_TRUE(db->deleteScanFolder(folder));
    db->deleteMediaUnderFolder(path, thumbnails.path());
  }

  SideView view(LibraryPart part) {
    SideView side;
    for (const LocationRecord& place : db->getAllLocations(part)) side.places.push_back(entry(place.name, place.photoCount));
    for (const CountryPhotoCount& country : db->getCountryPhotoCounts(part)) {
      side.countries.push_back(entry(country.countryCode, country.photoCount));
    }
    for (const TripRecord& trip : db->listAllTrips(part)) side.trips.push_back(entry(trip.shownName(), trip.photoCount));
    // With minPhotos at 1, a person without a photo in this part is left out instead of being
    // listed with 0. Ana, seen only in a, is therefore missing from the private side at first.
    for (const FaceCluster& person :
         db->getAllFaceClusters({.minPhotos = 1, .hidden = false, .namedOnly = true, .part = part})) {
      side.people.push_back(entry(person.name.value_or(QString()), person.photoCount));
    }
    const LibraryInsights insights = db->getLibraryInsights(part);
    // The order here must match the number lists in the expected views: people, places, countries,
    // trips, entity clusters.
    side.insights = {insights.people, insights.places, insights.countries, insights.trips, insights.entityClusters};
    for (const EntityCluster& cluster : db->listEntityClusters(part)) side.entities.push_back(entityEntry(cluster));
    return side;
  }

  static QString entityEntry(const EntityCluster& cluster) { return entry(cluster.canonicalName, cluster.photoCount); }

  // The query names all three clusters, so the search should return each cluster the side holds.
  // That lets expectSide() compare the result with the same list as the plain listing, order
  // included.
  Names suggested(LibraryPart part) {
    Names names;
    for (const EntityCluster& cluster : db->findEntityClustersByQueryTokens(QStringLiteral("dog cake beach"), part)) {
      names.push_back(entityEntry(cluster));
    }
    return names;
  }

  static QString entry(const QString& name, qint64 count) { return name + u' ' + QString::number(count); }

  // These are EXPECT checks, so one wrong list does not hide the others. The side label tells the
  // two calls of a test apart in the output.
  void expectSide(LibraryPart part, const SideView& expected, const char* side) {
    const SideView shown = view(part);
    EXPECT_EQ(shown.places, expected.places) << side;
    EXPECT_EQ(shown.countries, expected.countries) << side;
    EXPECT_EQ(shown.trips, expected.trips) << side;
    EXPECT_EQ(shown.people, expected.people) << side;
    EXPECT_EQ(shown.insights, expected.insights) << side << ": people, places, countries, trips, entity clusters";
    EXPECT_EQ(shown.entities, expected.entities) << side;
    EXPECT_EQ(suggested(part), expected.entities) << side;
  }

  QTemporaryDir thumbnails;
  qint64 publicFolder = 0;
  qint64 privateFolder = 0;
};

TEST_P(LibrarySidesTest, EachSideListsAndCountsOnlyTheItemsItShows) {
  const SidesCase& c = GetParam();
  apply(c.change);
  expectSide(LibraryPart::publicPart, c.shownInPublic, "public side");
  expectSide(LibraryPart::privatePart, c.shownInPrivate, "private side");

  // No part is passed to this call, and the expected names are those of the public side only. As
  // indexed, Leica and Secret must be missing because they occur only under /priv.
  const LibraryContext context = db->buildLibraryContext();
  EXPECT_EQ(context.cameraMakes, c.publicNames.cameraMakes);
  Names trips;
  for (const TripSummary& trip : context.trips) trips.push_back(trip.name);
  EXPECT_EQ(trips, c.publicNames.contextTrips);
  Names entities;
  for (const EntityClusterRef& cluster : context.topEntityClusters) entities.push_back(entry(cluster.label, cluster.photoCount));
  EXPECT_EQ(entities, c.publicNames.contextEntities);
}

// The insights are five zeros and not an empty list, since view() fills in five numbers even for a
// side without items.
const SideView kNothing{{}, {}, {}, {}, {0, 0, 0, 0, 0}, {}};
// From a, b and c: London has a and b, Lyon has c, dog has a and c, and beach has b. France counts
// 1 because d is on the other side.
const SideView kPublicAsIndexed{{"London 2", "Lyon 1"}, {"GB 2", "FR 1"}, {"France 1", "London 2"}, {"Ana 1", "Bo 1"},
                                {2, 2, 2, 2, 2}, {"dog 2", "beach 1"}};
// From d and e: Paris has both and Lyon has e, yet FR is 2 and not 3, as e counts once for its
// country. The three clusters tie at 1 and come in name order.
const SideView kPrivateAsIndexed{{"Paris 2", "Lyon 1"}, {"FR 2"}, {"Secret 1", "France 1"}, {"Bo 1", "Cy 1"},
                                 {2, 2, 1, 2, 3}, {"beach 1", "cake 1", "dog 1"}};
// Every item on one side; Lyon holds one item of each folder, and France counts e once though
// two of its places hold it.
const SideView kEverything{{"London 2", "Paris 2", "Lyon 2"}, {"FR 3", "GB 2"}, {"Secret 1", "France 2", "London 2"},
                           {"Bo 2", "Ana 1", "Cy 1"}, {3, 3, 2, 3, 3}, {"dog 3", "beach 2", "cake 1"}};
// The makes come in alphabetical order and the trips latest first. Canon appears once although two
// items carry it.
const PublicNames kPublicNamesAsIndexed{{"Canon", "Nikon"}, {"France", "London"}, {"dog 2", "beach 1"}};

// Empty braces for the public names mean that all three lists must be empty. When the london items
// move, the public side keeps only c, hence 1 everywhere. The private side then holds a, b, d and
// e: dog is 2 from a and d, beach is 2 from b and e, and Lyon stays 1 because c did not move.
INSTANTIATE_TEST_SUITE_P(
    FolderChanges, LibrarySidesTest,
    ::testing::Values(
        SidesCase{"as_indexed", Change::none, kPublicAsIndexed, kPrivateAsIndexed, kPublicNamesAsIndexed},
        SidesCase{"public_folder_locked", Change::lockPublic, kNothing, kEverything, {}},
        SidesCase{"private_folder_unlocked", Change::unlockPrivate, kEverything, kNothing,
                  {{"Canon", "Leica", "Nikon"}, {"Secret", "France", "London"}, {"dog 3", "beach 2", "cake 1"}}},
        SidesCase{"public_folder_removed", Change::removePublic, kNothing, kPrivateAsIndexed, {}},
        SidesCase{"private_folder_removed", Change::removePrivate, kPublicAsIndexed, kNothing, kPublicNamesAsIndexed},
        SidesCase{"private_folder_renamed", Change::renamePrivateFolder, kPublicAsIndexed, kPrivateAsIndexed,
                  kPublicNamesAsIndexed},
        SidesCase{"public_items_moved_into_the_private_folder", Change::moveIntoPrivate,
                  SideView{{"Lyon 1"}, {"FR 1"}, {"France 1"}, {"Bo 1"}, {1, 1, 1, 1, 1}, {"dog 1"}},
                  SideView{{"London 2", "Paris 2", "Lyon 1"}, {"FR 2", "GB 2"}, {"Secret 1", "France 1", "London 2"},
                           {"Ana 1", "Bo 1", "Cy 1"}, {3, 3, 2, 3, 3}, {"beach 2", "dog 2", "cake 1"}},
                  {{"Nikon"}, {"France"}, {"dog 1"}}},
        SidesCase{"private_items_moved_out_of_the_private_folder", Change::moveOutOfPrivate, kEverything, kNothing,
                  {{"Canon", "Leica", "Nikon"}, {"Secret", "France", "London"}, {"dog 3", "beach 2", "cake 1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
