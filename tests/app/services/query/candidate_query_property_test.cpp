// SPDX-License-Identifier: GPL-3.0-or-later
// The candidate query against a model of what each filter means, over a small library in a
// temporary folder and many generated plans: hostile texts (quotes, %, _, \, SQL words, U+0000),
// odd numbers (NaN, infinities, extremes), empty and huge lists. Every plan must prepare, and
// must find exactly what the model finds, in the same order: never a row more.

#include "app/services/library/database_service.h"
#include "app/services/query/candidate_query.h"
#include "app/services/query/intelligence_execution_engine.h"
#include "app/services/query/search_service.h"
#include "app/utils/clock.h"
#include "shared/civil_date.h"
#include "shared/phone_devices.h"
#include "shared/query/query_plan_json.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

namespace zentu {
namespace {

using testing::awaitTask;

// This is 2023-11-14 22:13:20 UTC. Capture times lie up to 30 days on either side, from 15 October
// to 14 December, and one of generatePlan's dates is this very instant, so a bound can fall
// exactly on a stored time.
constexpr qint64 kRowCreated = 1'700'000'000;
// Comparisons with NaN are false, so in the model a NaN bound, lower or upper, rejects every item.
// An infinite upper bound lets through whatever has a value, but still rejects an item without
// one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const QString kOpenRoot = QStringLiteral("/lib/open");
const QString kSecretRoot = QStringLiteral("/lib/secret");

// The NUL is appended on its own because a plain C string ends at its first NUL: written inside
// one literal, it would cut the text short.
QString withNul(const char* before, const char* after) {
  return QString::fromUtf8(before) + QChar(u'\0') + QString::fromUtf8(after);
}

// Texts a query or a library may hold that must stay plain values.
const std::vector<QString> kHostile{
    QStringLiteral("O'Brien"),     QStringLiteral("\"quoted\""),         QStringLiteral("100%"),
    QStringLiteral("50_50"),       QStringLiteral("back\\slash"),        QStringLiteral("'; DROP TABLE media; --"),
    QStringLiteral(") OR 1=1 --"), QStringLiteral("SELECT"),             QStringLiteral("Ünïcödé"),
    QStringLiteral("日本"),        QStringLiteral("🙂"),                 QStringLiteral("%"),
    QStringLiteral("_"),           QStringLiteral("\\"),                 QStringLiteral("'"),
    QString(),                     QStringLiteral(" "),                  withNul("a", "b"),
    QStringLiteral("NULL"),        QStringLiteral("?1"),                 QStringLiteral("[\"x\"]"),
    QStringLiteral("\\u0000"),     QStringLiteral("a'); DELETE FROM faces; --"),
};

// The model's notion of case: SQLite's lower() changes A to Z only.
QString lowered(const QString& text) {
  // Only the 26 ASCII capitals move, by 32: 'A' (65) becomes 'a' (97). "ÄPPLE" becomes "Äpple" and
  // "ZOË" becomes "zoË", so the latter does not equal the stored "Zoë", which becomes "zoë". A
  // full Unicode lowering here would make the model find rows the statement does not.
  QString out;
  for (const QChar c : text) out += (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + 32) : c;
  return out;
}

// Used for values that come in lists (extensions, people, city names): there a text with a NUL
// matches nothing. Single values such as cityName are compared whole, NUL included, and one stored
// place has such a name.
bool holdsNul(const QString& text) { return text.contains(QChar(u'\0')); }

// A location as stored. The id serves to link it to items; the name and the code are what the
// model compares.
struct Place {
  qint64 id = 0;
  QString name;
  std::optional<QString> countryCode;
};

// The model's own record of an item and its links. fillLibrary writes each link to the database
// and here side by side; a link written to one of them alone would show up as a false difference
// between the statement and the model.
struct StoredMedia {
  qint64 id = 0;
  MediaItem item;
  bool isPrivate = false;
  std::set<QString> people;  // lowered names of named clusters with a face here, and remote names
  std::set<qint64> trips;
  std::set<qint64> clusters;
  std::vector<std::size_t> places;  // indexes into the library's places
};

// Keeps the same library twice, as rows in a database file and as plain structs in `library`. A
// test makes a plan and hands it to expectSameAsModel, which runs the real statement through
// engineAnswer, works out the same answer item by item through modelAnswer, and compares the two.
// A new filter needs a test in passes, values in generatePlan and, if it reads a new column,
// stored values in fillLibrary.
class CandidateQueryPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    db = DatabaseService::_openAtSync(_dir.path() + QStringLiteral("/library.db"), _clock);
    // Privacy comes from the folder: fillLibrary puts a private item under kSecretRoot and tells
    // the database nothing else about it, so the two folders must be stored with these flags.
    for (const auto& [path, isPrivate] : {std::pair{kOpenRoot, false}, std::pair{kSecretRoot, true}}) {
      ScanFolder folder;
      folder.path = path;
      folder.addedAt = kRowCreated;
      folder.isPrivate = isPrivate;
      db->insertScanFolder(folder);
    }
    // The co_return after the throw is not reached, but it makes the lambda a coroutine: the
    // exception then travels in the task to whoever awaits it instead of leaving the call itself.
    QueryEncoder encoder = [](QString) -> QCoro::Task<std::vector<float>> {
      throw std::logic_error("the candidate query encodes nothing");
      co_return std::vector<float>{};
    };
    search = awaitTask(SearchService::load(*db, std::move(encoder), timers));
    engine = std::make_unique<IntelligenceExecutionEngine>(*db, *search);
    // One transaction: a commit per row would make the set-up wait on the disk for seconds.
    db->runInTransaction([this] { fillLibrary(); });
  }

  // The pool must not be empty, since size() - 1 would wrap round to a huge index. The result
  // refers into the pool: when the pool is a temporary, the value has to be copied within the same
  // statement, as the callers here do.
  template <typename T>
  const T& pick(const std::vector<T>& pool) {
    return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }

  // The 23 hostile texts are added to the plain ones, so they also end up in stored rows and can
  // be found, not just asked for. With 13 plain makes, a pick from `makes` is hostile 23 times in
  // 36.
  std::vector<QString> textPool(std::initializer_list<const char*> plain) {
    std::vector<QString> pool;
    for (const char* t : plain) pool.push_back(QString::fromUtf8(t));
    pool.insert(pool.end(), kHostile.begin(), kHostile.end());
    return pool;
  }

  void fillLibrary() {
    // Phones by their maker ("Xiaomi", a company name after it) or by their model, and names that
    // only come near one ("Xiaomix", "iPhon").
    makes = textPool({"Canon", "CANON", "canon", "Sony", "Apple", "ÄPPLE", "Xiaomi", "HUAWEI TECHNOLOGIES", "Xiaomix",
                      "iPhone 14 Pro", "SM-G991B", "ism-1", "iPhon"});
    extensions = textPool({"jpg", "JPG", "heic", "png", "mov", "a'b"});
    // Latitude and longitude pairs. The second and third are 0.02 degrees apart across the 180th
    // meridian, about 2 km, so a circle round one must reach items near the other. At 60 degrees
    // north a degree of longitude is half as long as at the equator, and 89.95 lies next to the
    // pole.
    centres = {{60.0, 10.0}, {0.0, 179.99}, {0.0, -179.99}, {89.95, 0.0}, {48.85, 2.35}, {-33.9, 151.2}};

    // "Tokyo" and "tokyo" are two rows that compare equal once lowered, in name and in code. An
    // item linked to both must still be found once.
    for (const auto& [name, code] : std::vector<std::pair<QString, std::optional<QString>>>{
             {QStringLiteral("Tokyo"), QStringLiteral("JP")},
             {QStringLiteral("tokyo"), QStringLiteral("jp")},
             {QStringLiteral("O'Hare"), QStringLiteral("US")},
             {QStringLiteral("100%_\\"), std::nullopt},
             {withNul("Par", "is"), QStringLiteral("F'")}}) {
      LocationRecord location;
      location.name = name;
      location.countryCode = code;
      location.createdAt = kRowCreated;
      places.push_back(Place{db->insertLocation(location), name, code});
    }
    const std::vector<QString> clusterNames{QStringLiteral("Anna"), QStringLiteral("anna"), QStringLiteral("Ben"),
                                            QStringLiteral("O'Brien"), QStringLiteral("Zoë"), QString(),
                                            QStringLiteral("100%")};
    std::vector<std::pair<qint64, QString>> faceClusters;
    for (const QString& name : clusterNames) {
      FaceCluster cluster;
      // A null QString leaves the cluster without a name, like `unnamed` below. Faces in such
      // clusters are stored but give the model no person.
      if (!name.isNull()) cluster.name = name;
      cluster.createdAt = kRowCreated;
      faceClusters.emplace_back(db->insertFaceCluster(cluster), name);
    }
    FaceCluster unnamed;
    unnamed.createdAt = kRowCreated;
    faceClusters.emplace_back(db->insertFaceCluster(unnamed), QString());
    // "ANNA" lowers to the same name as the clusters "Anna" and "anna", so a person may be known
    // by a face, by a remote name or by both.
    const std::vector<QString> remoteNames{QStringLiteral("Carla"), QStringLiteral("ANNA"), QStringLiteral("x_y"),
                                           QStringLiteral("%")};
    for (int t = 0; t < 3; ++t) tripIds.push_back(db->insertTrip(QStringLiteral("trip"), kRowCreated, kRowCreated, std::nullopt, 0, kRowCreated));
    for (const char* name : {"dog", "beach", "car", "cake"}) {
      clusterIds.push_back(db->insertEntityCluster(QStringLiteral("animal"), QString::fromUtf8(name), std::nullopt, 0,
                                                   std::nullopt, kRowCreated));
    }

    for (int i = 0; i < 320; ++i) {
      StoredMedia media;
      media.isPrivate = chance(0.15);
      MediaItem& item = media.item;
      item.filePath = (media.isPrivate ? kSecretRoot : kOpenRoot) + QStringLiteral("/IMG_%1.jpg").arg(i);
      // The number padded with zeros to 64 digits gives each item a hash of its own.
      item.fileHash = QStringLiteral("%1").arg(i, 64, 10, QChar(u'0'));
      item.mediaType = chance(0.2) ? QStringLiteral("video") : QStringLiteral("image");
      item.indexedAt = kRowCreated;
      PhotoMetadata& m = item.metadata;
      // Few distinct times, so that equal times are common and the id has to order them.
      if (!chance(0.2)) m.dateTaken = kRowCreated + std::uniform_int_distribution<qint64>(-30, 30)(rng) * 86'400;
      // The time an item is ordered by when it has no dateTaken. Both are missing for about 0.2 ×
      // 0.3 = 6% of the items, which the order puts last.
      if (!chance(0.3)) m.fileCreatedAt = kRowCreated + std::uniform_int_distribution<qint64>(-30, 30)(rng) * 86'400;
      if (!chance(0.3)) {
        const auto& [lat, lon] = pick(centres);
        // Near the pole the shift can pass 90: 89.95 + 0.3 would be 90.25, and is held at 90.
        m.latitude = std::clamp(lat + uniform(-0.3, 0.3), -90.0, 90.0);
        double longitude = lon + uniform(-0.3, 0.3);
        // Brings a longitude that crossed the 180th meridian back into range: 179.99 + 0.3 =
        // 180.29 is stored as -179.71.
        if (longitude > 180) longitude -= 360;
        if (longitude < -180) longitude += 360;
        m.longitude = longitude;
      }
      if (chance(0.05)) m.longitude.reset();  // a latitude alone is no position
      if (!chance(0.2)) m.cameraMake = pick(makes);
      if (!chance(0.3)) m.cameraModel = pick(makes);
      if (!chance(0.5)) m.lensModel = pick(makes);
      if (!chance(0.2)) m.iso = pick(std::vector<qint64>{50, 100, 400, 3200, 12800});
      if (!chance(0.2)) m.aperture = pick(std::vector<double>{1.4, 1.8, 2.8, 4.0, 16.0});
      if (!chance(0.2)) m.focalLength = pick(std::vector<double>{14.0, 24.0, 50.0, 85.0, 200.0});
      if (!chance(0.1)) m.originalWidth = pick(std::vector<qint64>{640, 1920, 4032, 6000});
      if (!chance(0.1)) m.originalHeight = pick(std::vector<qint64>{480, 1080, 3024, 4000});
      if (!chance(0.1)) m.fileExtension = pick(extensions);
      if (!chance(0.1)) m.aspectRatio = pick(std::vector<double>{0.5, 0.75, 1.0, 1.333, 2.4});
      if (!chance(0.1)) m.blurScore = pick(std::vector<double>{0.0, 0.1, 0.5, 12.0, 800.0});
      m.fileSize = 1000 + i;
      // The model sorts and compares by this id; the copy in media.item is not given one.
      media.id = db->insertMedia(item);

      for (const auto& [clusterId, name] : faceClusters) {
        if (!chance(0.15)) continue;
        FaceRecord face;
        face.mediaId = media.id;
        face.bboxW = face.bboxH = 0.2;
        face.createdAt = kRowCreated;
        db->assignFaceToCluster(db->insertFace(face), clusterId);
        // An item may have faces in several clusters. A face in an unnamed one adds nobody, so it
        // neither meets a name filter nor breaks an "only" filter.
        if (!name.isEmpty()) media.people.insert(lowered(name));
      }
      for (const QString& name : remoteNames) {
        if (!chance(0.1)) continue;
        // A remote name is tied to the item directly, without a face. The model puts both kinds
        // into one set because a people filter does not tell them apart.
        db->rawSelect(QStringLiteral("INSERT OR IGNORE INTO remote_person_media (name, media_id) VALUES (?, ?)"),
                      {name, media.id});
        media.people.insert(lowered(name));
      }
      for (const qint64 trip : tripIds) {
        if (chance(0.2)) {
          db->linkMediaTrip(media.id, trip);
          media.trips.insert(trip);
        }
      }
      for (const qint64 cluster : clusterIds) {
        if (chance(0.25)) {
          db->linkMediaEntityCluster(media.id, cluster);
          media.clusters.insert(cluster);
        }
      }
      for (std::size_t p = 0; p < places.size(); ++p) {
        if (chance(0.2)) {
          db->linkMediaLocation(media.id, places[p].id);
          // The index is kept rather than the id, so that passes can look up the name and the code
          // at once. It stays valid because `places` is complete before the first item is made.
          media.places.push_back(p);
        }
      }
      // Moved last: `item` and `m` refer into `media`, so nothing may use them after this line.
      library.push_back(std::move(media));
    }
  }

  // ---- the model

  // The plan's extensions as the model compares them (lowered, those holding NUL dropped), made once
  // per plan: its lists run to tens of thousands of values.
  static std::set<QString> comparableExtensions(const query::QueryPlan& plan) {
    std::set<QString> comparable;
    if (const auto& listed = plan.structuredFilters.file.extensions) {
      for (const std::string& text : *listed) {
        const QString x = QString::fromStdString(text);
        if (!holdsNul(x)) comparable.insert(lowered(x));
      }
    }
    return comparable;
  }

  // Whether one item meets the whole plan. The tests run one after another and the first that
  // fails decides, so their order affects speed and not the answer. A filter that is not set tests
  // nothing; a bound that is set rejects an item lacking the value. planExtensions must come from
  // comparableExtensions for this same plan.
  bool passes(const StoredMedia& media, const query::QueryPlan& plan, const std::vector<qint64>& implicitClusters,
              const std::set<QString>& planExtensions) {
    const query::StructuredFilters& f = plan.structuredFilters;
    const PhotoMetadata& m = media.item.metadata;
    auto textEquals = [](const std::optional<QString>& stored, const std::string& wanted) {
      return stored && lowered(*stored) == lowered(QString::fromStdString(wanted));
    };
    auto atLeast = [](const auto& stored, auto bound) { return stored && *stored >= bound; };
    auto atMost = [](const auto& stored, auto bound) { return stored && *stored <= bound; };

    if (f.dateRange.after) {
      // A text that gives no time sets no bound, and the item goes on to the next test. A bound
      // that can be read needs dateTaken: the file's creation time does not stand in for it here,
      // though it does in the order.
      if (const auto s = planDateToUnixSeconds(QString::fromStdString(*f.dateRange.after)); s && !atLeast(m.dateTaken, *s)) return false;
    }
    if (f.dateRange.before) {
      if (const auto s = planDateToUnixSeconds(QString::fromStdString(*f.dateRange.before)); s && !atMost(m.dateTaken, *s)) return false;
    }
    if (!f.dateRange.months.empty()) {
      // The capture time is wall-clock time written as if it were UTC; its day count is floored.
      if (!m.dateTaken) return false;
      // Integer division cuts towards zero, so times before 1970 need one day less when there is a
      // remainder: -1 / 86'400 is 0 with remainder -1, which gives day -1, 31 December 1969.
      const qint64 days = *m.dateTaken / 86'400 - (*m.dateTaken % 86'400 < 0 ? 1 : 0);
      if (std::ranges::find(f.dateRange.months, civilFromDays(days).month) == f.dateRange.months.end()) return false;
    }
    if (f.camera.make && !textEquals(m.cameraMake, *f.camera.make)) return false;
    if (f.camera.model && !textEquals(m.cameraModel, *f.camera.model)) return false;
    if (f.camera.lensModel && !textEquals(m.lensModel, *f.camera.lensModel)) return false;
    // An empty make or model counts as no camera. The pool of makes holds the empty text, so such
    // rows occur.
    const auto named = [](const std::optional<QString>& text) { return text && !text->isEmpty(); };
    const bool cameraKnown = named(m.cameraMake) || named(m.cameraModel);
    if (f.camera.known && *f.camera.known != cameraKnown) return false;
    const bool phone = (m.cameraMake && isPhoneMake(m.cameraMake->toStdString())) ||
                       (m.cameraModel && isPhoneModel(m.cameraModel->toStdString()));
    // Asking for phones needs a phone. Asking for other cameras needs a known camera that is no
    // phone, so an item without a camera name meets neither question.
    if (f.camera.phone && (*f.camera.phone ? !phone : !cameraKnown || phone)) return false;
    // Both coordinates are needed: an item with a latitude alone counts as having no position, and
    // is found by known = false.
    if (f.location.known && *f.location.known != (m.latitude && m.longitude)) return false;
    const query::ExposureFilter& e = f.exposure;
    if (e.isoMin && !atLeast(m.iso, *e.isoMin)) return false;
    if (e.isoMax && !atMost(m.iso, *e.isoMax)) return false;
    if (e.apertureMin && !atLeast(m.aperture, *e.apertureMin)) return false;
    if (e.apertureMax && !atMost(m.aperture, *e.apertureMax)) return false;
    if (e.focalLengthMin && !atLeast(m.focalLength, *e.focalLengthMin)) return false;
    if (e.focalLengthMax && !atMost(m.focalLength, *e.focalLengthMax)) return false;
    if (f.quality.blurScoreMin && !atLeast(m.blurScore, *f.quality.blurScoreMin)) return false;
    if (f.quality.blurScoreMax && !atMost(m.blurScore, *f.quality.blurScoreMax)) return false;
    // An empty list is no test at all. A list whose texts all hold a NUL is a test that nothing
    // meets, which is why the plan's own list is checked for emptiness here and not the prepared
    // set.
    if (f.file.extensions && !f.file.extensions->empty()) {
      if (!m.fileExtension || !planExtensions.contains(lowered(*m.fileExtension))) return false;
    }
    // Compared exactly, unlike the camera texts: "IMAGE" finds no item of type "image".
    if (f.file.mediaType && media.item.mediaType != QString::fromStdString(*f.file.mediaType)) return false;
    if (f.file.minWidth && !atLeast(m.originalWidth, *f.file.minWidth)) return false;
    if (f.file.minHeight && !atLeast(m.originalHeight, *f.file.minHeight)) return false;
    if (f.aspectRatio.min && !atLeast(m.aspectRatio, *f.aspectRatio.min)) return false;
    if (f.aspectRatio.max && !atMost(m.aspectRatio, *f.aspectRatio.max)) return false;
    const query::LocationFilter& place = f.location;
    // The circle is a test only when all three values are set; a centre without a radius filters
    // nothing.
    if (place.latitude && place.longitude && place.radiusKm) {
      // A centre off the globe finds nothing. Latitude must lie within 90 degrees, while any
      // finite longitude will do, since it only goes round again: 540 is 180 + 360.
      const bool onGlobe = std::isfinite(*place.latitude) && std::abs(*place.latitude) <= 90 &&
                           std::isfinite(*place.longitude);
      // Written as "not within" rather than "farther than" because of a NaN radius: distance > NaN
      // is false and would let each item with a position through, whereas !(distance <= NaN)
      // rejects it. A negative radius finds nothing, as no distance is below 0.
      if (!onGlobe || !m.latitude || !m.longitude ||
          !(DatabaseService::_haversineKm(*place.latitude, *place.longitude, *m.latitude, *m.longitude) <=
            *place.radiusKm)) {
        return false;
      }
    }
    auto linkedPlace = [&](auto test) {
      return std::any_of(media.places.begin(), media.places.end(), [&](std::size_t p) { return test(places[p]); });
    };
    // The country and the city may be met by different places of one item: linked to "O'Hare" (US)
    // and "Tokyo" (JP), it passes a filter for US and Tokyo together.
    if (place.countryCode &&
        !linkedPlace([&](const Place& p) { return textEquals(p.countryCode, *place.countryCode); })) {
      return false;
    }
    if (place.cityName && !linkedPlace([&](const Place& p) { return textEquals(p.name, *place.cityName); })) {
      return false;
    }
    // With anyName one listed name is enough, and a name holding a NUL is merely one that does not
    // match. An empty list tests nothing in either branch.
    if (f.people.clusterNames && f.people.anyName) {
      const auto on = [&](const std::string& text) {
        const QString name = QString::fromStdString(text);
        return !holdsNul(name) && media.people.contains(lowered(name));
      };
      if (!f.people.clusterNames->empty() && std::none_of(f.people.clusterNames->begin(), f.people.clusterNames->end(), on)) {
        return false;
      }
    } else if (f.people.clusterNames) {
      // Without anyName all the listed names must be on the item, so one name holding a NUL
      // rejects every item.
      for (const std::string& text : *f.people.clusterNames) {
        const QString name = QString::fromStdString(text);
        if (holdsNul(name) || !media.people.contains(lowered(name))) return false;
      }
    }
    // Added on top of the test above: nobody outside the list may be on the item. With {Anna} and
    // only set, an item of Anna and Ben is left out, while one of Anna and an unnamed face stays.
    if (f.people.clusterNames && !f.people.clusterNames->empty() && f.people.only) {
      for (const QString& person : media.people) {
        const auto same = [&](const std::string& name) { return lowered(QString::fromStdString(name)) == person; };
        if (std::none_of(f.people.clusterNames->begin(), f.people.clusterNames->end(), same)) return false;
      }
    }
    if (f.trip.tripId && !media.trips.contains(*f.trip.tripId)) return false;
    // The plan's own clusters replace the implicit ones instead of adding to them; an empty list
    // of its own falls back to the implicit ones. If both are empty there is no test, otherwise
    // one shared cluster is enough.
    const std::vector<qint64> clusters =
        f.entityClusters.clusterIds && !f.entityClusters.clusterIds->empty()
            ? std::vector<qint64>(f.entityClusters.clusterIds->begin(), f.entityClusters.clusterIds->end())
            : implicitClusters;
    if (!clusters.empty() &&
        std::none_of(clusters.begin(), clusters.end(), [&](qint64 c) { return media.clusters.contains(c); })) {
      return false;
    }
    // Of alternatives, an item meets every test of one.
    if (!f.alternatives.empty() && std::none_of(f.alternatives.begin(), f.alternatives.end(), [&](const query::StructuredFilters& one) {
          query::QueryPlan alternative;
          alternative.structuredFilters = one;
          // The implicit clusters are not passed down: they belong to the outer plan and were
          // tested above. The extensions are made anew, since an alternative has its own list.
          return passes(media, alternative, {}, comparableExtensions(alternative));
        })) {
      return false;
    }
    // An item that meets every test of an exclusion is left out; one that lacks a tested value
    // meets no test of it, and stays.
    for (const query::StructuredFilters& excluded : f.exclusions) {
      query::QueryPlan left;
      left.structuredFilters = excluded;
      // An exclusion without any test would be met by every item and leave nothing, so
      // generatePlan gives each of its exclusions at least one.
      if (passes(media, left, {}, comparableExtensions(left))) return false;
    }
    return true;
  }

  std::vector<qint64> modelAnswer(const query::QueryPlan& plan, const std::vector<qint64>& implicitClusters,
                                  LibraryPart part) {
    std::vector<const StoredMedia*> found;
    const std::set<QString> planExtensions = comparableExtensions(plan);
    for (const StoredMedia& media : library) {
      // The whole library takes both kinds; the other two parts compare the flag drawn in
      // fillLibrary.
      if (part != LibraryPart::wholeLibrary && media.isPrivate != (part == LibraryPart::privatePart)) continue;
      if (passes(media, plan, implicitClusters, planExtensions)) found.push_back(&media);
    }
    // fillLibrary sets no fileModifiedAt, so these are the two times an item here can have.
    auto time = [](const StoredMedia* media) {
      const PhotoMetadata& m = media->item.metadata;
      return m.dateTaken ? m.dateTaken : m.fileCreatedAt;
    };
    std::sort(found.begin(), found.end(), [&](const StoredMedia* a, const StoredMedia* b) {
      const auto ta = time(a), tb = time(b);
      // Newest first, then the greater id. Ids 1, 2 and 3 with times 300, none and 300 come out as
      // 3, 1, 2. Without the id as the last key, equal times would leave the order open and the
      // comparison could fail at random.
      if (ta != tb) return ta.has_value() && (!tb || *ta > *tb);  // no time comes last
      return a->id > b->id;
    });
    std::vector<qint64> ids;
    for (const StoredMedia* media : found) ids.push_back(media->id);
    return ids;
  }

  // Runs the real first step of the engine and keeps its order and any repeated ids, so that both
  // are compared too. A database error is left to the caller.
  std::vector<qint64> engineAnswer(const query::QueryPlan& plan, const std::vector<qint64>& implicitClusters,
                                   LibraryPart part) {
    std::vector<qint64> ids;
    for (const Candidate& candidate : IntelligenceExecutionEngine::_runStep1Sql(*db, plan, implicitClusters, part)) ids.push_back(candidate.id);
    return ids;
  }

  // The items one answer holds and the other lacks, each with what the model knows of it.
  std::string differenceOf(const std::vector<qint64>& actual, const std::vector<qint64>& expected) const {
    // Walks the library, so it names items found on one side only. When the text is empty, both
    // answers hold the same items of the library and differ in order or in repeats, or an id came
    // back that the library does not have.
    std::string out;
    const std::set<qint64> a(actual.begin(), actual.end()), e(expected.begin(), expected.end());
    for (const StoredMedia& media : library) {
      if (a.contains(media.id) == e.contains(media.id)) continue;
      const PhotoMetadata& m = media.item.metadata;
      out += (a.contains(media.id) ? "only found: " : "only the model: ") + std::to_string(media.id) + " type " +
             media.item.mediaType.toStdString() + " iso " + (m.iso ? std::to_string(*m.iso) : "-") + " aspect " +
             (m.aspectRatio ? std::to_string(*m.aspectRatio) : "-") + " people " + std::to_string(media.people.size()) +
             " places " + std::to_string(media.places.size()) + "\n";
    }
    return out;
  }

  // Compares the two answers for each part of the library, order included, then the counts and the
  // shapes of the query. It stops at the first part that differs, so that one fault does not print
  // the same plan three times.
  void expectSameAsModel(const query::QueryPlan& plan, const std::vector<qint64>& implicitClusters, const std::string& what) {
    for (const LibraryPart part : {LibraryPart::publicPart, LibraryPart::privatePart, LibraryPart::wholeLibrary}) {
      std::vector<qint64> actual;
      try {
        actual = engineAnswer(plan, implicitClusters, part);
      } catch (const DatabaseException& error) {
        // An error raised while the statement is prepared or run becomes a failure that carries
        // the plan as JSON, instead of an exception that ends the test without saying which plan
        // it was.
        ADD_FAILURE() << what << ": " << error.message().toStdString() << "\n" << query::planToJson(plan).dump();
        return;
      }
      const std::vector<qint64> expected = modelAnswer(plan, implicitClusters, part);
      if (actual != expected) {
        ADD_FAILURE() << what << " (part " << static_cast<int>(part) << "): found "
                      << actual.size() << ", the model " << expected.size() << "\n"
                      << query::planToJson(plan).dump() << "\n" << differenceOf(actual, expected);
        return;
      }
      expectSharesAsCounted(plan, part, what);
    }
    // The shapes change no part's test: the whole library stands for the three parts.
    expectEveryShapeAlike(plan, implicitClusters, LibraryPart::wholeLibrary, what);
  }

  // Reads the ids from the first column. They are sorted because the shapes are compared by the
  // rows they find, not by order; repeated rows stay and would show as a difference.
  std::vector<qint64> sortedRows(const CandidateQuery& query) {
    std::vector<qint64> ids;
    db->visitRows(query.sql, query.parameters, [&](const Statement& row) { ids.push_back(row.columnInt64(0)); });
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Whatever the kept counts say, each shape of the query finds the rows of the plain one.
  void expectEveryShapeAlike(const query::QueryPlan& plan, const std::vector<qint64>& implicitClusters, LibraryPart part,
                             const std::string& what) {
    const CandidateQuery plainQuery = buildCandidateQuery(plan, implicitClusters, part);
    std::optional<std::vector<qint64>> plain;  // read once a shape differs from it
    for (const bool rare : {false, true}) {
      for (const bool broad : {false, true}) {
        // The media type and the capture kind share one flag here, so four combinations are built
        // rather than eight.
        const FilterShares shares{.rareMediaType = rare, .rareCaptureKind = rare, .broadPlaces = broad};
        const CandidateQuery shaped = buildCandidateQuery(plan, implicitClusters, part, shares);
        if (shaped.sql == plainQuery.sql) continue;  // the same statement finds the same rows
        if (!plain) plain = sortedRows(plainQuery);
        if (sortedRows(shaped) != *plain) {
          ADD_FAILURE() << what << " (part " << static_cast<int>(part) << ", rare " << rare << ", broad " << broad
                        << ")\n"
                        << query::planToJson(plan).dump();
        }
      }
    }
  }

  // The kept counts the shapes are chosen by: the part's items, those of the plan's type, and the
  // links of the locations its place filters name, as the stored rows count them.
  void expectSharesAsCounted(const query::QueryPlan& plan, LibraryPart part, const std::string& what) {
    // There is a query only when the plan has a media type, a place filter or a capture kind;
    // otherwise there is nothing to count and none must be made.
    const std::optional<CandidateQuery> query = filterSharesQuery(plan, part);
    const query::LocationFilter& place = plan.structuredFilters.location;
    const std::optional<std::string>& type = plan.structuredFilters.file.mediaType;
    const bool placeFilters = place.countryCode || place.cityName || place.cityNames;
    ASSERT_EQ(query.has_value(), type || placeFilters || plan.structuredFilters.file.captureKind) << what;
    if (!query) return;
    const auto same = [](const QString& stored, const std::string& wanted) {
      return lowered(stored) == lowered(QString::fromStdString(wanted));
    };
    // A place counts when one of the filters names it, unlike in passes, where the country and the
    // city must both be met: this counts links and does not choose items.
    const auto named = [&](const Place& p) {
      if (place.countryCode && p.countryCode && same(*p.countryCode, *place.countryCode)) return true;
      if (place.cityName && same(p.name, *place.cityName)) return true;
      return place.cityNames && std::any_of(place.cityNames->begin(), place.cityNames->end(), [&](const std::string& name) {
               return !holdsNul(QString::fromStdString(name)) && same(p.name, name);
             });
    };
    qint64 items = 0, typed = 0, links = 0;
    for (const StoredMedia& media : library) {
      if (part != LibraryPart::wholeLibrary && media.isPrivate != (part == LibraryPart::privatePart)) continue;
      ++items;
      if (type && media.item.mediaType == QString::fromStdString(*type)) ++typed;
      // Links are counted, not items: for the country "jp", an item linked to both "Tokyo" and
      // "tokyo" adds 2.
      for (const std::size_t p : media.places) links += named(places[p]) ? 1 : 0;
    }
    std::vector<qint64> counted;
    // One row of three columns is expected: items, items of the type, links. A second row would
    // lengthen `counted` and fail the comparison.
    db->visitRows(query->sql, query->parameters, [&](const Statement& row) {
      for (int column = 0; column < 3; ++column) counted.push_back(row.columnInt64(column));
    });
    // A count that no filter asks for is expected as 0, not left out.
    EXPECT_EQ(counted, (std::vector<qint64>{items, typed, placeFilters ? links : 0}))
        << what << " (part " << static_cast<int>(part) << ")\n" << query::planToJson(plan).dump();
  }


  // ---- generated plans

  std::optional<std::string> maybeText(const std::vector<QString>& pool, double p = 0.25) {
    // Set with probability p, then hostile three times in ten on top of what the pool holds: for
    // `makes` that is 0.3 + 0.7 × 23/36, about three texts in four.
    if (!chance(p)) return std::nullopt;
    return (chance(0.3) ? pick(kHostile) : pick(pool)).toStdString();
  }
  template <typename T>
  std::optional<T> maybe(const std::vector<T>& pool, double p = 0.15) {
    if (!chance(p)) return std::nullopt;
    return pick(pool);
  }
  std::vector<std::string> textList(const std::vector<QString>& pool) {
    std::vector<std::string> list;
    if (chance(0.05)) {
      // A list far beyond SQLite's limit of bound parameters.
      for (int i = 0; i < 40'000; ++i) list.push_back("x" + std::to_string(i));
    }
    // Drawing 0 gives an empty list, which is not the same as a list that is unset. After the long
    // list these texts are still added, so a huge list can find rows too.
    const int n = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < n; ++i) list.push_back((chance(0.3) ? pick(kHostile) : pick(pool)).toStdString());
    return list;
  }

  // implicitClusters is an output: it is overwritten on each call, whatever it held.
  // withExclusions is false for the nested calls, which keeps exclusions and alternatives one
  // level deep and ends the recursion.
  query::QueryPlan generatePlan(std::vector<qint64>& implicitClusters, bool withExclusions = true) {
    const std::vector<double> odd{kNaN, kInf, -kInf, std::numeric_limits<double>::max(), -0.0,
                                  std::numeric_limits<double>::denorm_min()};
    // One number in five is an odd one, whatever the pool, so NaN, the infinities and the extremes
    // reach each filter that draws through here.
    auto number = [&](std::vector<double> pool) {
      if (chance(0.2)) return pick(odd);
      return pick(pool);
    };
    // Dates alone, with a time, and with a zone, then two texts that name no day: the last has the
    // form of a date, but February has no 30th.
    const std::vector<QString> dates{
        QStringLiteral("2023-11-14"),          QStringLiteral("2023-10-20T00:00:00"),
        QStringLiteral("2023-12-01T23:59:59"), QStringLiteral("2023-11-14T22:13:20Z"),
        QStringLiteral("2023-11-15T01:00:00+02:00"), QStringLiteral("not a date"),
        QStringLiteral("2023-02-30")};
    query::QueryPlan plan;
    query::StructuredFilters& f = plan.structuredFilters;
    f.dateRange.after = maybeText(dates);
    f.dateRange.before = maybeText(dates);
    // The library's capture dates fall in October to December 2023.
    if (chance(0.12)) {
      const int n = std::uniform_int_distribution<int>(1, 3)(rng);
      // Months may repeat in the list. No item was captured in January or June, so a list of just
      // those must find nothing.
      for (int i = 0; i < n; ++i) f.dateRange.months.push_back(pick(std::vector<int>{10, 11, 12, 1, 6}));
    }
    f.camera.make = maybeText(makes);
    f.camera.model = maybeText(makes, 0.1);
    f.camera.lensModel = maybeText(makes, 0.1);
    if (chance(0.1)) f.camera.known = chance(0.5);
    if (chance(0.1)) f.camera.phone = chance(0.5);
    if (chance(0.1)) f.location.known = chance(0.5);
    // Even the lowest bound is a test: isoMin at the smallest integer still leaves out items
    // without an ISO value.
    const std::vector<qint64> ints{0, 100, 400, 3200, -1, std::numeric_limits<qint64>::max(),
                                   std::numeric_limits<qint64>::min()};
    f.exposure.isoMin = maybe(ints);
    f.exposure.isoMax = maybe(ints);
    if (chance(0.15)) f.exposure.apertureMin = number({1.4, 2.8, 4.0});
    if (chance(0.15)) f.exposure.apertureMax = number({1.8, 2.8, 16.0});
    if (chance(0.1)) f.exposure.focalLengthMin = number({24.0, 50.0});
    if (chance(0.1)) f.exposure.focalLengthMax = number({50.0, 200.0});
    if (chance(0.15)) f.quality.blurScoreMin = number({0.1, 0.5, 12.0});
    if (chance(0.15)) f.quality.blurScoreMax = number({0.1, 0.5, 12.0});
    if (chance(0.3)) f.file.extensions = textList(extensions);
    f.file.mediaType = maybeText({QStringLiteral("image"), QStringLiteral("video"), QStringLiteral("IMAGE")});
    f.file.minWidth = maybe(std::vector<qint64>{0, 1920, 4032, -5, std::numeric_limits<qint64>::max()});
    f.file.minHeight = maybe(std::vector<qint64>{1080, 3024});
    if (chance(0.15)) f.aspectRatio.min = number({0.75, 1.0, 1.3});
    if (chance(0.15)) f.aspectRatio.max = number({0.8, 1.05, 2.0});
    if (chance(0.35)) {
      const auto& [lat, lon] = pick(centres);
      // Near the pole the shift itself can leave the globe: 89.95 + 0.1 = 90.05 is no latitude,
      // and the circle must find nothing.
      f.location.latitude = chance(0.1) ? pick(std::vector<double>{91.0, -90.0, 90.0, kNaN, kInf}) : lat + uniform(-0.2, 0.2);
      f.location.longitude = chance(0.1) ? pick(std::vector<double>{540.0, -181.0, kNaN}) : lon + uniform(-0.2, 0.2);
      // One circle in ten gets no radius and so tests nothing. 20'100 km is more than half the way
      // round the Earth, so it takes in each item with a position, and -5 takes in none.
      if (chance(0.9)) f.location.radiusKm = number({0.0, 1.0, 10.0, 30.0, 500.0, 5000.0, 20'100.0, -5.0});
    }
    f.location.countryCode = maybeText({QStringLiteral("JP"), QStringLiteral("jp"), QStringLiteral("US"),
                                        QStringLiteral("F'")}, 0.2);
    f.location.cityName = maybeText({QStringLiteral("Tokyo"), QStringLiteral("TOKYO"), QStringLiteral("O'Hare"),
                                     QStringLiteral("100%_\\"), QStringLiteral("100%__"), withNul("Par", "is")}, 0.2);
    if (chance(0.35)) {
      std::vector<std::string> names = textList({QStringLiteral("Anna"), QStringLiteral("ANNA"), QStringLiteral("ben"),
                                             QStringLiteral("Carla"), QStringLiteral("x_y"), QStringLiteral("xay"),
                                             QStringLiteral("%"), QStringLiteral("Zoë"), QStringLiteral("ZOË")});
      // Half the lists are cut to two names: unless anyName is set all the names must be on one
      // item, so longer lists seldom find anything.
      if (names.empty() || chance(0.5)) names.resize(std::min<std::size_t>(names.size(), 2));
      f.people.clusterNames = names;
    }
    // The trips just stored, and ids that should find nothing.
    f.trip.tripId = maybe(std::vector<qint64>{tripIds[0], tripIds[1], tripIds[2], -1, 0, 999});
    auto idList = [&]() {
      std::vector<qint64> ids;
      if (chance(0.05)) {
        for (qint64 i = 0; i < 40'000; ++i) ids.push_back(1000 + i);
      }
      const int n = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int i = 0; i < n; ++i) {
        ids.push_back(chance(0.8) ? pick(clusterIds)
                                  : pick(std::vector<qint64>{-1, 0, std::numeric_limits<qint64>::max()}));
      }
      return ids;
    };
    if (chance(0.25)) {
      const std::vector<qint64> ids = idList();
      // Copied element by element because qint64 and std::int64_t may be different types of the
      // same size, and a vector of one does not convert to a vector of the other.
      f.entityClusters.clusterIds = std::vector<std::int64_t>(ids.begin(), ids.end());
    }
    if (f.people.clusterNames) {
      // Drawn only with a list of names: without one the model reads neither flag.
      f.people.anyName = chance(0.5);
      f.people.only = chance(0.3);
    }
    implicitClusters = chance(0.25) ? idList() : std::vector<qint64>{};
    // What a query leaves out: filters of the same kinds, never a circle (tested outside the
    // statement), each with one test the statement always writes, so that the model and the
    // statement agree on what an exclusion without any test would mean.
    // Alternatives the same way, two or three of them.
    const auto nested = [&] {
      // A list of its own for the nested call to write to; passing implicitClusters would replace
      // the outer plan's clusters.
      std::vector<qint64> ignored;
      query::StructuredFilters one = generatePlan(ignored, false).structuredFilters;
      one.location.latitude.reset();
      one.location.longitude.reset();
      one.location.radiusKm.reset();
      // Sets one test over whatever was drawn. The date matters most here: the drawn text may be
      // no date and so test nothing, while "2023-11-14" does set a bound.
      switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0: one.file.mediaType = pick(std::vector<std::string>{"image", "video"}); break;
        case 1: one.camera.make = pick(makes).toStdString(); break;
        case 2:
          one.dateRange.after = "2023-11-14";
          if (chance(0.5)) one.dateRange.months = {12};
          break;
        case 3: one.camera.phone = chance(0.5); break;
        case 4: one.location.known = chance(0.5); break;
        default: one.people.clusterNames = std::vector<std::string>{"Anna", "Ben"}; break;
      }
      return one;
    };
    // withExclusions is asked first, so a nested call draws no random number here.
    const int exclusions = withExclusions && chance(0.35) ? std::uniform_int_distribution<int>(1, 2)(rng) : 0;
    for (int i = 0; i < exclusions; ++i) f.exclusions.push_back(nested());
    const int alternatives = withExclusions && chance(0.3) ? std::uniform_int_distribution<int>(2, 3)(rng) : 0;
    for (int i = 0; i < alternatives; ++i) f.alternatives.push_back(nested());
    return plan;
  }

  // The order of the members matters: they are destroyed from the last to the first, so the engine
  // goes before the search service, both before the database they were made with, and the database
  // before the folder that holds its file.
  QTemporaryDir _dir;
  SystemClock _clock;
  std::unique_ptr<DatabaseService> db;
  testing::ManualTimerSource timers;
  std::unique_ptr<SearchService> search;
  std::unique_ptr<IntelligenceExecutionEngine> engine;
  // The seed is fixed and one generator serves both the library and the plans, so a run can be
  // repeated. Adding or removing a single draw changes everything drawn after it, and standard
  // libraries may draw differently from the same seed.
  std::mt19937_64 rng{20240310};

  std::vector<QString> makes;
  std::vector<QString> extensions;
  std::vector<std::pair<double, double>> centres;
  std::vector<Place> places;
  std::vector<qint64> tripIds;
  std::vector<qint64> clusterIds;
  // Filled once in SetUp and only read afterwards. The shares count on it matching the stored rows
  // exactly.
  std::vector<StoredMedia> library;
};

// Each plan is checked over the three parts. The loop ends at the first plan that fails, and its
// number in the message is enough to reach it again, as the seed is fixed.
TEST_F(CandidateQueryPropertyTest, GeneratedPlansFindExactlyWhatTheySay) {
  int nonEmpty = 0;
  for (int i = 0; i < 600; ++i) {
    std::vector<qint64> implicitClusters;
    const query::QueryPlan plan = generatePlan(implicitClusters);
    expectSameAsModel(plan, implicitClusters, "plan " + std::to_string(i));
    if (!modelAnswer(plan, implicitClusters, LibraryPart::publicPart).empty()) ++nonEmpty;
    if (HasFailure()) break;
  }
  // The generator must reach rows, or the comparison proves little.
  EXPECT_GT(nonEmpty, 100);
}

// For each of the 23 texts, one plan puts it in seven fields together and six plans put it in one
// field alone: 161 plans in all.
TEST_F(CandidateQueryPropertyTest, HostileValuesInEveryField) {
  for (const QString& hostileText : kHostile) {
    const std::string hostile = hostileText.toStdString();
    query::QueryPlan plan;
    query::StructuredFilters& f = plan.structuredFilters;
    f.dateRange.after = hostile;
    f.camera.make = hostile;
    f.file.extensions = std::vector<std::string>{hostile};
    f.file.mediaType = hostile;
    f.location.cityName = hostile;
    f.location.countryCode = hostile;
    f.people.clusterNames = std::vector<std::string>{hostile};
    expectSameAsModel(plan, {}, "all fields: " + hostile);
    // One field at a time, so that the others do not hide a match.
    for (int field = 0; field < 6; ++field) {
      query::QueryPlan one;
      query::StructuredFilters& g = one.structuredFilters;
      switch (field) {
        case 0: g.camera.make = hostile; break;
        case 1: g.camera.lensModel = hostile; break;
        // "jpg" stands beside the hostile text so that the list also has a value that finds rows:
        // a text that broke the list would lose them.
        case 2: g.file.extensions = std::vector<std::string>{hostile, "jpg"}; break;
        case 3: g.location.cityName = hostile; break;
        case 4: g.people.clusterNames = std::vector<std::string>{hostile}; break;
        case 5: g.file.mediaType = hostile; break;
      }
      expectSameAsModel(one, {}, "field " + std::to_string(field) + ": " + hostile);
    }
  }
  // Nothing of the library was changed by any of it.
  EXPECT_EQ(db->countMedia(), static_cast<qint64>(library.size()));
  // The hostile texts include a DROP of media and a DELETE from faces, so these are the two tables
  // read back.
  EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT COUNT(*) AS n FROM faces"))[0].integer(QStringLiteral("n")).value_or(0) > 0,
            true);
}

// "Without GPS" may reach the statement as the absence asked for or as the presence left out: the
// same items either way, and some of them.
TEST_F(CandidateQueryPropertyTest, AbsenceAndLeftOutPresenceFindTheSame) {
  const std::vector<std::pair<std::string, std::function<void(query::StructuredFilters&, bool)>>> presences{
      {"position", [](query::StructuredFilters& f, bool known) { f.location.known = known; }},
      {"camera", [](query::StructuredFilters& f, bool known) { f.camera.known = known; }},
  };
  for (const auto& [what, presence] : presences) {
    query::QueryPlan absent;
    presence(absent.structuredFilters, false);
    query::QueryPlan leftOut;
    query::StructuredFilters present;
    presence(present, true);
    // Works only because an item without a position or camera does not meet the presence test, and
    // therefore is not left out.
    leftOut.structuredFilters.exclusions.push_back(present);
    const std::vector<qint64> found = engineAnswer(absent, {}, LibraryPart::wholeLibrary);
    EXPECT_FALSE(found.empty()) << what;
    // Compared in order with the first answer, which expectSameAsModel then checks against the
    // model, so both ways of asking are covered.
    EXPECT_EQ(engineAnswer(leftOut, {}, LibraryPart::wholeLibrary), found) << what;
    expectSameAsModel(absent, {}, what);
  }
  // A phone's items and the other cameras' items are some of the library each, and none is both.
  query::QueryPlan phones, cameras;
  phones.structuredFilters.camera.phone = true;
  cameras.structuredFilters.camera.phone = false;
  const std::vector<qint64> phoneItems = engineAnswer(phones, {}, LibraryPart::wholeLibrary);
  const std::vector<qint64> cameraItems = engineAnswer(cameras, {}, LibraryPart::wholeLibrary);
  EXPECT_FALSE(phoneItems.empty());
  EXPECT_FALSE(cameraItems.empty());
  const std::set<qint64> both(phoneItems.begin(), phoneItems.end());
  // The two need not add up to the library: items without a camera name are in neither.
  EXPECT_TRUE(std::none_of(cameraItems.begin(), cameraItems.end(), [&](qint64 id) { return both.contains(id); }));
  expectSameAsModel(phones, {}, "phones");
  expectSameAsModel(cameras, {}, "cameras");
}

TEST_F(CandidateQueryPropertyTest, LikeCharactersAreNoWildcards) {
  // "100%__" would find "100%_\" as a LIKE pattern; as a value it finds nothing.
  query::QueryPlan plan;
  plan.structuredFilters.location.cityName = "100%__";
  EXPECT_TRUE(engineAnswer(plan, {}, LibraryPart::publicPart).empty());
  plan.structuredFilters.location.cityName = "100%_\\";
  // The stored name ends in a backslash, the usual escape character of patterns, and must be found
  // as it stands. The check that the model's answer is not empty keeps this from comparing nothing
  // with nothing.
  EXPECT_EQ(engineAnswer(plan, {}, LibraryPart::publicPart), modelAnswer(plan, {}, LibraryPart::publicPart));
  EXPECT_FALSE(modelAnswer(plan, {}, LibraryPart::publicPart).empty());
}

TEST_F(CandidateQueryPropertyTest, HugeListsStayOneParameter) {
  query::QueryPlan plan;
  std::vector<qint64> ids;
  // None of these is the id of a cluster: odd numbers give negative ids, even ones lie far above,
  // such as clusterIds[2] + 100'002 for i = 2. The id added after the loop is the one that can
  // match, at the very end of the list.
  for (qint64 i = 0; i < 40'000; ++i) ids.push_back(i % 2 ? -i : clusterIds[static_cast<std::size_t>(i) % 4] + 100'000 + i);
  ids.push_back(clusterIds[1]);
  plan.structuredFilters.entityClusters.clusterIds = std::vector<std::int64_t>(ids.begin(), ids.end());
  std::vector<std::string> names;
  // All the listed names must be on an item, so 2'000 times the same name must ask no more than
  // one "Anna" does.
  for (int i = 0; i < 2'000; ++i) names.push_back("Anna");
  plan.structuredFilters.people.clusterNames = names;
  std::vector<std::string> exts(40'000, "'");
  // Last in the list and in capitals, it must still find items stored as "jpg" as well as "JPG".
  exts.push_back("JPG");
  plan.structuredFilters.file.extensions = exts;
  const CandidateQuery query = buildCandidateQuery(plan, {}, LibraryPart::publicPart);
  // The three lists hold 82'002 values together, yet the number of parameters must not grow with
  // them: one for each value would exceed what SQLite lets a statement bind. A change to the fixed
  // part of the statement may change the 5.
  EXPECT_EQ(query.parameters.size(), 5u);
  expectSameAsModel(plan, {}, "huge lists");
  // Makes sure the lists did find rows, so that the comparison above was not between two empty
  // answers.
  EXPECT_FALSE(modelAnswer(plan, {}, LibraryPart::publicPart).empty());
}

}  // namespace
}  // namespace zentu
