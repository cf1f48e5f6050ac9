// SPDX-License-Identifier: GPL-3.0-or-later
// What an outside reader lists of the public part (people, places, countries, trips) after each
// change a library goes through: the same entries, counts, order and limits as counting every
// public link when asked, which the queries below do as the reference.

#include "groupings_test_support.h"

#include <QStringList>

#include <functional>

namespace zentu::testing {
namespace {

// The lists counted from every public link when asked: the reference the kept counts must equal.
const QString kPeopleReference = QStringLiteral(
    "SELECT fc.id, fc.name, COUNT(DISTINCT f.media_id) AS n FROM face_clusters fc "
    "JOIN faces f ON f.cluster_id = fc.id JOIN public_media m ON m.id = f.media_id "
    "WHERE fc.hidden = 0 AND fc.name IS NOT NULL AND TRIM(fc.name) != '' "
    "GROUP BY fc.id ORDER BY n DESC, fc.id LIMIT ?");
// An item linked to the same place twice still counts once, and the inner joins drop a place with
// no public item. An empty display_name is treated like NULL and falls back to name. Equal counts
// are ordered by id, so a small limit always cuts at the same row.
const QString kPlacesReference = QStringLiteral(
    "SELECT l.id, COALESCE(NULLIF(l.display_name, ''), l.name), l.country, l.country_code, "
    "COUNT(DISTINCT m.id) AS n FROM locations l JOIN media_locations ml ON ml.location_id = l.id "
    "JOIN public_media m ON m.id = ml.media_id GROUP BY l.id ORDER BY n DESC, l.id LIMIT ?");
// Grouping is by code, so an item linked to two places of one country counts once. MAX skips NULL
// and takes the greatest name in text order: 'Portugal (north)' wins over 'Portugal'. With no name
// at all the code stands in. There is no placeholder here, so this query must be run without a
// limit.
const QString kCountriesReference = QStringLiteral(
    "SELECT l.country_code, COALESCE(MAX(l.country), l.country_code), COUNT(DISTINCT m.id) AS n "
    "FROM locations l JOIN media_locations ml ON ml.location_id = l.id "
    "JOIN public_media m ON m.id = ml.media_id WHERE l.country_code IS NOT NULL "
    "AND l.country_code != '' GROUP BY l.country_code ORDER BY n DESC, l.country_code");
// Newest start comes first here, not the highest count. The count is taken from public links, so a
// trip with only private items has no row.
const QString kTripsReference = QStringLiteral(
    "SELECT t.id, COALESCE(t.user_name, t.name), t.start_date, t.end_date, COUNT(DISTINCT m.id) AS n FROM trips t "
    "JOIN media_trips mt ON mt.trip_id = t.id JOIN public_media m ON m.id = mt.media_id "
    "GROUP BY t.id ORDER BY t.start_date DESC, t.id LIMIT ?");

QString shown(const std::optional<QString>& text) { return text.value_or(QStringLiteral("-")); }

// NULL prints as "-", the same mark the optional overload gives, so both sides of a comparison
// agree. An empty string stays empty and is thus told apart from NULL. A value that is neither an
// integer nor text would also print as "-".
QString shown(const SqlValue& value) {
  if (const auto* number = std::get_if<qint64>(&value)) return QString::number(*number);
  if (const auto* text = std::get_if<QString>(&value)) return *text;
  return QStringLiteral("-");
}

// The limits a tool is asked with: all of them, and fewer than there are.
constexpr qint64 kLimits[] = {500, 2};

// The library as the jobs left it:
//   /pub/a.jpg    Ana twice   Lisbon, Porto (both PT)   trip Summer
//   /pub/b.jpg    Ana, Bo     Lisbon                    trip Summer
//   /pub/c.jpg    Bo          Berlin                    trip Autumn
//   /pub/f.jpg    a hidden person, an unnamed one, a blank-named one   a place of code '', one of none
//   /priv/d.jpg   Ana, Cy     Secret Cove (IS)          trip Hideaway
//   /later/e.jpg  Cy          Paris                     trip Autumn
// and a place no item links.
class LibraryCatalogTest : public GroupingsTest {
 protected:
  // Creation order matters where the test spells out its rows: ties are broken by id, so Ana has
  // to be added before Bo, and Lisbon and Porto before the other places.
  void SetUp() override {
    addFolder(QStringLiteral("/pub"), false, false);
    addFolder(QStringLiteral("/priv"), true, false);
    addFolder(QStringLiteral("/later"), false, false);
    a = addPhoto(QStringLiteral("/pub/a.jpg"));
    b = addPhoto(QStringLiteral("/pub/b.jpg"));
    c = addPhoto(QStringLiteral("/pub/c.jpg"));
    f = addPhoto(QStringLiteral("/pub/f.jpg"));
    d = addPhoto(QStringLiteral("/priv/d.jpg"));
    e = addPhoto(QStringLiteral("/later/e.jpg"));

    lisbon = addPlace(QStringLiteral("Lisbon"), QStringLiteral("PT"));
    exec(QStringLiteral("UPDATE locations SET country = 'Portugal', display_name = 'Lisboa' WHERE id = ?"), {lisbon});
    porto = addPlace(QStringLiteral("Porto"), QStringLiteral("PT"));
    // A second country name under the code PT forces the country list to choose one. Berlin and
    // Paris get no country name, so their countries are listed by code.
    exec(QStringLiteral("UPDATE locations SET country = 'Portugal (north)' WHERE id = ?"), {porto});
    berlin = addPlace(QStringLiteral("Berlin"), QStringLiteral("DE"));
    paris = addPlace(QStringLiteral("Paris"), QStringLiteral("FR"));
    const qint64 cove = addPlace(QStringLiteral("Secret Cove"), QStringLiteral("IS"));
    // The blank code and the missing one are separate cases: both places belong in the place list,
    // but neither may form a country.
    const qint64 blank = addPlace(QStringLiteral("Nowhere"), QStringLiteral(""));
    const qint64 uncoded = addPlace(QStringLiteral("Open sea"));
    addPlace(QStringLiteral("Unvisited"), QStringLiteral("NO"));
    for (const auto& [media, place] : std::vector<std::pair<qint64, qint64>>{
             {a, lisbon}, {a, porto}, {b, lisbon}, {c, berlin}, {f, blank}, {f, uncoded}, {d, cove}, {e, paris}}) {
      db->linkMediaLocation(media, place);
    }

    db->replaceTrips({draft("Summer", 100, {a, b}), draft("Autumn", 200, {c, e}), draft("Hideaway", 300, {d})});

    // The clusters are created with a photo count of 0, so the counts expected later have to come
    // from the faces added below.
    ana = addCluster(QStringLiteral("Ana"));
    bo = addCluster(QStringLiteral("Bo"));
    cy = addCluster(QStringLiteral("Cy"));
    // Two faces on one photo must count as one photo. Braced elements are evaluated left to right,
    // so anaFaces[0] is the face inserted first.
    anaFaces = {addFace(a, ana), addFace(a, ana)};
    addFace(b, ana);
    addFace(b, bo);
    addFace(c, bo);
    addFace(d, ana);
    addFace(d, cy);
    addFace(e, cy);
    addFace(f, addCluster(QStringLiteral("Hidden"), 0, true));
    addFace(f, addCluster(std::nullopt));
    addFace(f, addCluster(QStringLiteral("  ")));
  }

  // photoCount includes private members, so it can exceed what the list may show: {e, d, f} stores
  // 3 while d is private and only 2 are public. Braced initialisation runs in order, so size() is
  // read before members is moved from.
  static TripDraft draft(const char* name, qint64 start, std::vector<qint64> members) {
    return TripDraft{TripRecord{.name = QString::fromLatin1(name), .startDate = start, .endDate = start + 10,
                                .photoCount = static_cast<qint64>(members.size()), .createdAt = 1},
                     std::move(members)};
  }

  qint64 folderId(const char* path) {
    return scalar(QStringLiteral("SELECT id FROM scan_folders WHERE path = ?"), {QString::fromLatin1(path)});
  }

  // Each row becomes one string with its columns joined by '|', in the order of the SELECT. An
  // empty limit binds nothing, which suits a query without a placeholder.
  QStringList reference(const QString& sql, std::optional<qint64> limit) {
    QStringList rows;
    for (const SqlRow& row : db->rawSelect(sql, limit ? std::vector<SqlValue>{*limit} : std::vector<SqlValue>{})) {
      QStringList values;
      for (const SqlValue& value : row.values()) values << shown(value);
      rows << values.join(u'|');
    }
    return rows;
  }

  // The fields follow the column order of kPeopleReference, because the two lists are compared as
  // plain strings.
  QStringList people(qint64 limit) {
    QStringList rows;
    for (const CatalogPerson& p : db->listCatalogPeople(limit)) {
      rows << QStringLiteral("%1|%2|%3").arg(p.id).arg(p.name).arg(p.photoCount);
    }
    return rows;
  }

  QStringList places(qint64 limit) {
    QStringList rows;
    for (const CatalogPlace& p : db->listCatalogPlaces(limit)) {
      // The three-string arg fills %2 to %4 in a single pass, leaving %5 for the count.
      rows << QStringLiteral("%1|%2|%3|%4|%5")
                  .arg(p.id)
                  .arg(p.name, shown(p.country), shown(p.countryCode))
                  .arg(p.photoCount);
    }
    return rows;
  }

  QStringList countries() {
    QStringList rows;
    for (const CatalogCountry& country : db->listCatalogCountries()) {
      rows << QStringLiteral("%1|%2|%3").arg(country.code, country.name).arg(country.photoCount);
    }
    return rows;
  }

  QStringList trips(qint64 limit) {
    QStringList rows;
    for (const CatalogTrip& t : db->listCatalogTrips(limit)) {
      rows << QStringLiteral("%1|%2|%3|%4|%5")
                  .arg(t.id)
                  .arg(shown(t.name))
                  .arg(t.startDate)
                  .arg(t.endDate)
                  .arg(t.photoCount);
    }
    return rows;
  }

  // The limit of 2 checks the order and the tie-break at the cut, while 500 compares whole lists.
  // Countries take no limit and are compared once.
  void expectListsAsCountedFromEveryLink() {
    for (const qint64 limit : kLimits) {
      SCOPED_TRACE(limit);
      EXPECT_EQ(people(limit), reference(kPeopleReference, limit));
      EXPECT_EQ(places(limit), reference(kPlacesReference, limit));
      EXPECT_EQ(trips(limit), reference(kTripsReference, limit));
    }
    EXPECT_EQ(countries(), reference(kCountriesReference, std::nullopt));
  }

  qint64 a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  qint64 lisbon = 0, porto = 0, berlin = 0, paris = 0;
  qint64 ana = 0, bo = 0, cy = 0;
  std::vector<qint64> anaFaces;
};

struct Step {
  const char* name;
  std::function<void()> change;
};

// The steps are cumulative: each change acts on what the earlier ones left, so moving or removing
// a step alters what the later ones exercise.
TEST_F(LibraryCatalogTest, EachListEqualsTheCountOfEveryPublicLinkAfterEachChange) {
  // After b is deleted, Ana's public photo is a alone. Giving away one of her two faces there
  // keeps her at 1 and raises Bo to 2 (a and c); giving away the other drops her from the list and
  // leaves Bo at 2. Once c is linked to Paris and Paris becomes DE, c has two places in DE but
  // counts once, so DE shows 2 (c and e) and FR disappears. Merging Cy and Bo joins e with a and
  // c, which makes 3.
  const std::vector<Step> steps{
      {"as built", [] {}},
      {"a public folder locked", [this] { db->setScanFolderPrivate(folderId("/later"), true); }},
      {"the folder unlocked", [this] { db->setScanFolderPrivate(folderId("/later"), false); }},
      {"an item deleted", [this] { db->deleteMedia(b); }},
      {"one of two faces of a person given to another", [this] { db->assignFaceToCluster(anaFaces[0], bo); }},
      {"the other face given too", [this] { db->assignFaceToCluster(anaFaces[1], bo); }},
      {"trips detected again",
       [this] { db->replaceTrips({draft("Summer", 100, {a, c}), draft("Winter", 400, {e, d, f})}); }},
      {"an item linked to a second place of its country", [this] { db->linkMediaLocation(c, paris); }},
      {"a place's country corrected",
       [this] { exec(QStringLiteral("UPDATE locations SET country_code = 'DE' WHERE id = ?"), {paris}); }},
      {"a place removed", [this] { exec(QStringLiteral("DELETE FROM locations WHERE id = ?"), {paris}); }},
      {"two people merged", [this] { db->mergeFaceClusters(cy, bo); }},
      {"a person removed", [this] { db->deleteFaceCluster(ana); }},
      {"the private folder removed", [this] { db->deleteScanFolder(folderId("/priv")); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    expectListsAsCountedFromEveryLink();
  }
}

// What the reference gives for the library as built, spelled out: the kept counts are checked
// against a query, and the query here against what the library holds.
TEST_F(LibraryCatalogTest, AnItemCountsOnceForAPersonAndACountryAndAPrivateItemNotAtAll) {
  // Ana has a and b, since d is private; Bo has b and c, and the tie goes to the lower id. Cy
  // keeps only e.
  EXPECT_EQ(people(500), (QStringList{QStringLiteral("%1|Ana|2").arg(ana), QStringLiteral("%1|Bo|2").arg(bo),
                                      QStringLiteral("%1|Cy|1").arg(cy)}));
  EXPECT_EQ(countries(), (QStringList{QStringLiteral("PT|Portugal (north)|2"), QStringLiteral("DE|DE|1"),
                                      QStringLiteral("FR|FR|1")}));
  // Porto shares a count of 1 with several other places and takes the last slot by its lower id.
  EXPECT_EQ(places(2), (QStringList{QStringLiteral("%1|Lisboa|Portugal|PT|2").arg(lisbon),
                                    QStringLiteral("%1|Porto|Portugal (north)|PT|1").arg(porto)}));
  // Hideaway holds only the private d, so Summer and Autumn remain.
  EXPECT_EQ(trips(500).size(), 2);
}

}  // namespace
}  // namespace zentu::testing
