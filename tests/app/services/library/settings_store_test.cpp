// SPDX-License-Identifier: GPL-3.0-or-later
// The settings table: each key's default, how stored text reads back, what the setters write,
// and the accessors with logic of their own (device id, diagnostics, boot view style).

#include "database_test_support.h"
#include "app/services/cloud/terms_acceptance_state.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>
#include <ostream>
#include <string>

namespace zentu::testing {
namespace {

// ---- values shown as text, so that one table holds getters of every type

QString show(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
// The overload follows from the getter's return type, so a getter that changes from int to qint64
// still shows the same digits and its cases stay valid.
QString show(int v) { return QString::number(v); }
QString show(qint64 v) { return QString::number(v); }
// The shortest text that reads back as the same double: 0.45 shows as 0.45 and a third as
// 0.3333333333333333. A fixed precision would round some values or add stray digits to others.
QString show(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }
QString show(const QString& v) { return v; }
QString show(const std::optional<QString>& v) { return v ? *v : QStringLiteral("<none>"); }
QString show(UploadPolicy v) { return uploadPolicyName(v); }
QString show(SearchSensitivity v) {
  // A string_view need not end in a null character, so its length is passed on with the pointer.
  const std::string_view name = searchSensitivityName(v);
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}
// A list as its elements in quotes: ["a", "b"] shows as "a", "b"; the empty list as nothing.
QString show(const QStringList& v) {
  QStringList quoted;
  // Quotes inside an element are not escaped: quo"te shows as "quo"te". The text is for comparing
  // and cannot be parsed back in general.
  for (const QString& s : v) quoted.append(u'"' + s + u'"');
  return quoted.join(QStringLiteral(", "));
}

// A key with the getter that reads it (null for keys that nothing reads).
struct Getter {
  const char* key;
  // A plain function pointer, to which only a lambda without captures converts; so each entry
  // takes the service as an argument, and one table serves the new database of each test.
  QString (*read)(DatabaseService&);
};

// The getter takes these three as default, maximum and minimum, in this order. A stored width
// outside 380 to 720 reads as the default, not as the nearest bound: 379 and 721 both give 500.
constexpr int kPanelDefault = 500;
constexpr int kPanelMaximum = 720;
constexpr int kPanelMinimum = 380;
// The stamp's getter and setter take the complete key, prefix included, so the same constant
// serves for the call and for looking up the row.
constexpr const char* kStampKey = "model_verify:/models/vision.onnx";

// clang-format off
const Getter kActiveModel{"active_model_id", [](DatabaseService& d) { return show(d.getActiveModelId()); }};
const Getter kUploadPolicy{"upload_policy", [](DatabaseService& d) { return show(d.getUploadPolicy()); }};
// One of the switches kept as the words true and false. Without a row it reads as on, yet any text
// other than "true", even "1" or "TRUE", reads as off.
const Getter kWifiOnly{"upload_wifi_only", [](DatabaseService& d) { return show(d.isUploadWifiOnly()); }};
const Getter kOnBattery{"keep_processing_on_battery", [](DatabaseService& d) { return show(d.isKeepProcessingOnBattery()); }};
// Far deeper than any reader accepts: the stored list reads as empty, without recursing per level.
const std::string kDeeplyNested = std::string(100000, '[') + std::string(100000, ']');
// Read from a JSON array. Elements that are not strings are skipped, so [1, "only", null] gives
// "only", and text that is no array or does not parse gives the empty list.
const Getter kBundles{"photo_app_bundles_detected", [](DatabaseService& d) { return show(d.getPhotoAppBundlesDetected()); }};
const Getter kRemovals{"photokit_pending_removals", [](DatabaseService& d) { return show(d.getPhotoKitPendingRemovals()); }};
// One of the flags kept as "1": here "true" reads as off, the reverse of the switches kept as
// words. Storing a key in the other encoding would silently turn it off.
const Getter kFingerprint{"fingerprint_backfill_done", [](DatabaseService& d) { return show(d.isFingerprintBackfillDone()); }};
const Getter kExifSweep{"thumb_exif_strip_sweep_done", [](DatabaseService& d) { return show(d.isThumbnailExifSweepDone()); }};
const Getter kHeicRepair{"heic_orientation_repair_windows_done",
                         [](DatabaseService& d) { return show(d.isHeicOrientationRepairWindowsDone()); }};
// Only 10, 20, 50 and 100 are accepted. Any other number, such as 30, reads as 20 rather than as
// the nearest choice.
const Getter kResultLimit{"search_result_limit", [](DatabaseService& d) { return show(d.getSearchResultLimit()); }};
const Getter kSensitivity{"search_sensitivity", [](DatabaseService& d) { return show(d.getSearchSensitivity()); }};
// A 64-bit integer without bounds. The case 9007199254740993 is 2^53 + 1, which a double cannot
// hold, so reading the count by way of a double would show up as a wrong last digit.
const Getter kSearchCount{"search_count", [](DatabaseService& d) { return show(d.getSearchCount()); }};
const Getter kContentMode{"recent_content_mode", [](DatabaseService& d) { return show(d.getRecentContentMode()); }};
const Getter kViewStyle{"recent_view_style", [](DatabaseService& d) { return show(d.getRecentViewStyle()); }};
const Getter kViewDefault{"recent_view_default_mode", [](DatabaseService& d) { return show(d.getRecentViewDefaultMode()); }};
const Getter kPanelWidth{"detail_panel_width", [](DatabaseService& d) {
                           return show(d.getDetailPanelWidth(kPanelDefault, kPanelMaximum, kPanelMinimum)); }};
const Getter kFacesOn{"face_clustering_enabled", [](DatabaseService& d) { return show(d.isFaceClusteringEnabled()); }};
// A number is clamped to 0.2 to 0.8, so 0.95 reads as 0.8 and -1 as 0.2; text that is no number
// gives 0.45 instead.
const Getter kThreshold{"face_clustering_threshold", [](DatabaseService& d) { return show(d.getFaceClusteringThreshold()); }};
// Has a lower bound only: 0 and -4 read as 1, while text that is no whole number, such as 3.5,
// reads as the default 2.
const Getter kMinFaces{"face_clustering_min_faces", [](DatabaseService& d) { return show(d.getFaceClusteringMinFaces()); }};
const Getter kFacesAtCluster{"faces_at_last_full_cluster", [](DatabaseService& d) { return show(d.getFacesAtLastFullCluster()); }};
const Getter kAdvancedAck{"face_clustering_advanced_ack",
                          [](DatabaseService& d) { return show(d.getFaceClusteringAdvancedAcknowledged()); }};
const Getter kAiOn{"ai_integration_enabled", [](DatabaseService& d) { return show(d.isAiIntegrationEnabled()); }};
// Kept as 1 or 0, unlike ai_integration_enabled with its words. A missing row reads as on, but the
// text "true" reads as off.
const Getter kCloudPath{"intelligence_cloud_path_enabled",
                        [](DatabaseService& d) { return show(d.getIntelligenceCloudPathEnabled()); }};
const Getter kTranscribe{"video_transcription_enabled", [](DatabaseService& d) { return show(d.isVideoTranscriptionEnabled()); }};
const Getter kReadText{"text_in_photos_enabled", [](DatabaseService& d) { return show(d.isTextInPhotosEnabled()); }};
const Getter kResync{"cloud_resync_pending", [](DatabaseService& d) { return show(d.isCloudResyncPending()); }};
const Getter kSchemaMarker{"cloud_resync_schema_marker", [](DatabaseService& d) { return show(d.getCloudResyncSchemaMarker()); }};
const Getter kInclusionMarker{"cloud_inclusion_synced_marker",
                              [](DatabaseService& d) { return show(d.getCloudInclusionSyncedMarker()); }};
const Getter kIdentifierBackfill{"cloud_identifier_backfill_done",
                                 [](DatabaseService& d) { return show(d.isCloudIdentifierBackfillDone()); }};
const Getter kLocationBackfill{"er_location_backfill_done", [](DatabaseService& d) { return show(d.isLocationBackfillDone()); }};
const Getter kEntityCleanup{"er_entity_cleanup_done", [](DatabaseService& d) { return show(d.isEntityCleanupDone()); }};
const Getter kPeoplePushed{"m12_pushed_nonempty", [](DatabaseService& d) { return show(d.hasM12PushedNonEmpty()); }};
// The key holds a colon, slashes and a dot, which caseName has to replace before it can be part of
// a test name.
const Getter kStamp{kStampKey, [](DatabaseService& d) { return show(d.getModelVerifyStamp(QString::fromLatin1(kStampKey))); }};
const Getter kDistinctId{"analytics_distinct_id", [](DatabaseService& d) { return show(d.getAnalyticsDistinctId()); }};
const Getter kAnalytics{"analytics_enabled", [](DatabaseService& d) { return show(d.isAnalyticsEnabled()); }};
const Getter kOnboarded{"onboarded", [](DatabaseService& d) { return show(d.isOnboarded()); }};
const Getter kTerms{"terms_accepted_version", [](DatabaseService& d) { return show(d.getTermsAcceptedVersion()); }};
const Getter kAuthEmail{"last_auth_email", [](DatabaseService& d) { return show(d.getLastAuthEmail()); }};
const Getter kPasswordHash{"app_password_hash", [](DatabaseService& d) { return show(d.getAppPasswordHash()); }};
// With a null getter this key may stand in the write table only: the read test calls the pointer
// without checking it.
const Getter kInsightsExpanded{"library_insights_expanded", nullptr};
const Getter kBgChunk{"bg_chunk_last", nullptr};
// clang-format on

const QString kUpsert = QStringLiteral(
    "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");

// Reaches the settings table by SQL, past the getters and setters under test, so that a mistake
// shared by such a pair cannot cancel itself out.
class SettingsStoreTest : public MemoryLibraryTest {
 protected:
  // Works for a missing and for an existing key alike, since the upsert overwrites the value. It
  // also lets a test store text that the setters would have corrected.
  void store(const QString& key, const QString& value) { db->rawSelect(kUpsert, {key, value}); }
  // A new library already holds a few flags written while its schema is built, so a test that
  // counts rows or needs a key to be missing must call this first.
  void clearSettings() { db->rawSelect(QStringLiteral("DELETE FROM settings")); }
  // Tells three states apart: no row gives nullopt, a row without a text value gives <null>, and
  // an empty text stays empty.
  std::optional<QString> stored(const QString& key) {
    const auto rows = db->rawSelect(QStringLiteral("SELECT value FROM settings WHERE key = ?"), {key});
    if (rows.empty()) return std::nullopt;
    return rows.front().text(QStringLiteral("value")).value_or(QStringLiteral("<null>"));
  }
  // The upsert's ON CONFLICT(key) requires the key to be unique, so this gives 0 or 1 and serves
  // to tell whether the row exists.
  qint64 rowsOf(const QString& key) {
    return scalar(QStringLiteral("SELECT COUNT(*) FROM settings WHERE key = ?"), {key});
  }
};

// Shared by the read and the write table, which differ only in the type of their cases.
template <typename Case>
class SettingsCaseTest : public SettingsStoreTest, public ::testing::WithParamInterface<Case> {};

// Test names from the key and the case's position in its table.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  // GoogleTest accepts only letters, digits and underscores in a name, so
  // model_verify:/models/vision.onnx becomes model_verify__models_vision_onnx.
  std::string name = info.param.getter.key;
  for (char& c : name) {
    // The cast is needed because char may be signed, and isalnum is undefined for negative values
    // other than EOF.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // One key has many cases, and the index keeps their names apart. It is the position in the whole
  // table, so a case added in the middle renames all the cases after it.
  return name + "_" + std::to_string(info.index);
}

// ---- reading stored text

struct ReadCase {
  Getter getter;
  const char* stored;  // null: the key has no row
  const char* reads;
};

// Writes "no row" for a null pointer, so that a failure message tells a missing key from a stored
// empty text.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.getter.key << " stored as " << (c.stored ? '"' + std::string(c.stored) + '"' : std::string("no row"))
      << " reads " << c.reads;
}

// Beside the accepted values stand near misses: another case, a leading space, the other encoding.
// Numbers tolerate surrounding white space and a plus sign, so " 50\n" reads as 50, but words must
// match exactly, so " never" reads as auto. The entries hold bare pointers; the one into
// kDeeplyNested stays valid because that string is defined earlier in the same file, is therefore
// initialized first, and is never changed.
const ReadCase kReadCases[] = {
    {kActiveModel, nullptr, "siglip2-vit-b-16"},
    {kActiveModel, "other-model", "other-model"},

    {kUploadPolicy, nullptr, "auto"},
    {kUploadPolicy, "always", "always"},
    {kUploadPolicy, "auto", "auto"},
    {kUploadPolicy, "never", "never"},
    {kUploadPolicy, "Always", "auto"},
    {kUploadPolicy, " never", "auto"},
    {kUploadPolicy, "", "auto"},

    {kWifiOnly, nullptr, "true"},
    {kWifiOnly, "true", "true"},
    {kWifiOnly, "false", "false"},
    {kWifiOnly, "1", "false"},
    {kWifiOnly, "TRUE", "false"},
    {kOnBattery, nullptr, "true"},
    {kOnBattery, "true", "true"},
    {kOnBattery, "false", "false"},
    {kOnBattery, "0", "false"},
    {kOnBattery, "yes", "false"},

    {kBundles, nullptr, ""},
    {kBundles, R"(["/Users/a/Pictures/Photos Library.photoslibrary"])",
     R"("/Users/a/Pictures/Photos Library.photoslibrary")"},
    {kBundles, R"(["b", "a"])", R"("b", "a")"},
    {kBundles, R"([1, "only", null, true, ["nested"], {"k": "v"}])", R"("only")"},
    {kBundles, R"({"a": "b"})", ""},
    {kBundles, R"("just a string")", ""},
    {kBundles, R"(["unterminated")", ""},
    {kBundles, "not json", ""},
    {kBundles, "", ""},
    {kBundles, kDeeplyNested.c_str(), ""},
    {kRemovals, nullptr, ""},
    {kRemovals, R"(["A1/L0/001", 7, "B2/L0/001"])", R"("A1/L0/001", "B2/L0/001")"},
    {kRemovals, R"({"ids": ["A1"]})", ""},
    {kRemovals, "[", ""},

    {kFingerprint, nullptr, "false"},
    {kFingerprint, "1", "true"},
    {kFingerprint, "true", "false"},
    {kFingerprint, "0", "false"},
    {kFingerprint, " 1", "false"},
    {kExifSweep, nullptr, "false"},
    {kExifSweep, "1", "true"},
    {kExifSweep, "true", "false"},
    {kHeicRepair, nullptr, "false"},
    {kHeicRepair, "1", "true"},
    {kHeicRepair, "true", "false"},

    {kResultLimit, nullptr, "20"},
    {kResultLimit, "10", "10"},
    {kResultLimit, "20", "20"},
    {kResultLimit, "50", "50"},
    {kResultLimit, "100", "100"},
    {kResultLimit, "30", "20"},
    {kResultLimit, "0", "20"},
    {kResultLimit, "-10", "20"},
    {kResultLimit, "letters", "20"},
    {kResultLimit, "", "20"},
    {kResultLimit, " 50\n", "50"},
    {kResultLimit, "+50", "50"},
    {kResultLimit, "50.0", "20"},
    {kResultLimit, "1e2", "20"},
    {kResultLimit, "0x32", "20"},

    {kSensitivity, nullptr, "balanced"},
    {kSensitivity, "strongMatch", "strongMatch"},
    {kSensitivity, "balanced", "balanced"},
    {kSensitivity, "looselyRelated", "looselyRelated"},
    {kSensitivity, "strongmatch", "balanced"},
    {kSensitivity, "", "balanced"},

    {kSearchCount, nullptr, "0"},
    {kSearchCount, "41", "41"},
    {kSearchCount, " 7\t", "7"},
    {kSearchCount, "+12", "12"},
    {kSearchCount, "-3", "-3"},
    {kSearchCount, "9007199254740993", "9007199254740993"},
    {kSearchCount, "1.5", "0"},
    {kSearchCount, "1,000", "0"},
    {kSearchCount, "12abc", "0"},
    {kSearchCount, "garbage", "0"},
    {kSearchCount, "", "0"},

    {kContentMode, nullptr, "ingested"},
    {kContentMode, "viewed", "viewed"},
    {kContentMode, "searches", "searches"},
    {kContentMode, "ingested", "ingested"},
    {kContentMode, "Viewed", "ingested"},
    {kContentMode, "grid", "ingested"},
    {kViewStyle, nullptr, "grid"},
    {kViewStyle, "list", "list"},
    {kViewStyle, "grid", "grid"},
    {kViewStyle, "List", "grid"},
    {kViewStyle, " list", "grid"},
    {kViewStyle, "last_selected", "grid"},
    {kViewDefault, nullptr, "grid"},
    {kViewDefault, "list", "list"},
    {kViewDefault, "last_selected", "last_selected"},
    {kViewDefault, "grid", "grid"},
    {kViewDefault, "lastSelected", "grid"},
    {kViewDefault, "", "grid"},

    {kPanelWidth, nullptr, "500"},
    {kPanelWidth, "379", "500"},
    {kPanelWidth, "380", "380"},
    {kPanelWidth, "600", "600"},
    {kPanelWidth, "720", "720"},
    {kPanelWidth, "721", "500"},
    {kPanelWidth, "-400", "500"},
    {kPanelWidth, " 640 ", "640"},
    {kPanelWidth, "+640", "640"},
    {kPanelWidth, "640px", "500"},
    {kPanelWidth, "640.5", "500"},
    {kPanelWidth, "99999999999999999999", "500"},
    {kPanelWidth, "wide", "500"},

    {kFacesOn, nullptr, "false"},
    {kFacesOn, "true", "true"},
    {kFacesOn, "false", "false"},
    {kFacesOn, "1", "false"},
    {kFacesOn, "TRUE", "false"},
    {kThreshold, nullptr, "0.45"},
    {kThreshold, "0.3", "0.3"},
    {kThreshold, "0.62", "0.62"},
    {kThreshold, "0.2", "0.2"},
    {kThreshold, "0.8", "0.8"},
    {kThreshold, "0.95", "0.8"},
    {kThreshold, "0.1", "0.2"},
    {kThreshold, "-1", "0.2"},
    {kThreshold, " 0.6 ", "0.6"},
    {kThreshold, "5e-1", "0.5"},
    {kThreshold, "letters", "0.45"},
    {kThreshold, "", "0.45"},
    {kMinFaces, nullptr, "2"},
    {kMinFaces, "3", "3"},
    {kMinFaces, "1", "1"},
    {kMinFaces, "0", "1"},
    {kMinFaces, "-4", "1"},
    {kMinFaces, " 5 ", "5"},
    {kMinFaces, "+5", "5"},
    {kMinFaces, "3.5", "2"},
    {kMinFaces, "letters", "2"},
    {kMinFaces, "", "2"},
    {kFacesAtCluster, nullptr, "0"},
    {kFacesAtCluster, "1234", "1234"},
    {kFacesAtCluster, " 12 ", "12"},
    {kFacesAtCluster, "many", "0"},
    {kAdvancedAck, nullptr, "false"},
    {kAdvancedAck, "1", "true"},
    {kAdvancedAck, "true", "false"},

    {kAiOn, nullptr, "false"},
    {kAiOn, "true", "true"},
    {kAiOn, "1", "false"},
    {kCloudPath, nullptr, "true"},
    {kCloudPath, "1", "true"},
    {kCloudPath, "0", "false"},
    {kCloudPath, "true", "false"},
    {kTranscribe, nullptr, "false"},
    {kTranscribe, "true", "true"},
    {kTranscribe, "1", "false"},
    // On unless turned off: a library from before the switch reads its photos' text.
    {kReadText, nullptr, "true"},
    {kReadText, "false", "false"},
    {kReadText, "true", "true"},
    {kResync, nullptr, "false"},
    {kResync, "1", "true"},
    {kResync, "true", "false"},
    {kResync, "0", "false"},
    {kSchemaMarker, nullptr, "<none>"},
    {kSchemaMarker, "feature08-v5", "feature08-v5"},
    {kInclusionMarker, nullptr, "<none>"},
    {kInclusionMarker, "v223:/a\n/b", "v223:/a\n/b"},
    {kIdentifierBackfill, nullptr, "false"},
    {kIdentifierBackfill, "1", "true"},
    {kIdentifierBackfill, "true", "false"},
    {kLocationBackfill, nullptr, "false"},
    {kLocationBackfill, "1", "true"},
    {kLocationBackfill, "0", "false"},
    {kEntityCleanup, nullptr, "false"},
    {kEntityCleanup, "1", "true"},
    {kEntityCleanup, "true", "false"},
    {kPeoplePushed, nullptr, "false"},
    {kPeoplePushed, "1", "true"},
    {kPeoplePushed, "true", "false"},
    {kStamp, nullptr, "<none>"},
    {kStamp, "1048576:1700000000000:9f86d081", "1048576:1700000000000:9f86d081"},

    {kDistinctId, nullptr, "<none>"},
    {kDistinctId, "0b7c2a56-8d0e-4f43-9a51-3c1d2e4f5a6b", "0b7c2a56-8d0e-4f43-9a51-3c1d2e4f5a6b"},
    {kAnalytics, nullptr, "true"},
    {kAnalytics, "1", "true"},
    {kAnalytics, "0", "false"},
    {kAnalytics, "true", "false"},
    {kOnboarded, nullptr, "false"},
    {kOnboarded, "true", "true"},
    {kOnboarded, "1", "false"},
    {kTerms, nullptr, "<none>"},
    {kTerms, "2.3", "2.3"},
    {kAuthEmail, nullptr, "<none>"},
    {kAuthEmail, "someone@example.com", "someone@example.com"},
    {kPasswordHash, nullptr, "<none>"},
    {kPasswordHash, "scrypt$16384$8$1$c2FsdA$aGFzaA", "scrypt$16384$8$1$c2FsdA$aGFzaA"},
};

using SettingsReadTest = SettingsCaseTest<ReadCase>;

TEST_P(SettingsReadTest, StoredTextReadsAsTheKeysValueOrItsDefault) {
  const ReadCase& c = GetParam();
  // Without this a case with no row would not test the default: thumb_exif_strip_sweep_done, for
  // one, is already set in a new library and would read as true.
  clearSettings();
  if (c.stored) store(QString::fromLatin1(c.getter.key), QString::fromUtf8(c.stored));
  // The comparison is made on text, so a single assertion serves getters that return flags,
  // numbers, enums, lists and optionals.
  EXPECT_EQ(c.getter.read(*db), QString::fromUtf8(c.reads));
}

// The third entry, for example, runs with the name upload_policy_2, as the index starts at 0 and
// counts over all keys.
INSTANTIATE_TEST_SUITE_P(Keys, SettingsReadTest, ::testing::ValuesIn(kReadCases), caseName<ReadCase>);

// The row changes between reads without any setter being called, so a getter that kept an earlier
// value in memory would fail here.
TEST_F(SettingsStoreTest, ReadsSeeWritesMadeBehindTheStoresBack) {
  clearSettings();
  EXPECT_EQ(db->getSearchResultLimit(), 20);
  store(QStringLiteral("search_result_limit"), QStringLiteral("50"));
  EXPECT_EQ(db->getSearchResultLimit(), 50);
  store(QStringLiteral("search_result_limit"), QStringLiteral("10"));
  // A second change is needed to show that the 50 just read was not remembered either.
  EXPECT_EQ(db->getSearchResultLimit(), 10);
}

// ---- writing

struct WriteCase {
  Getter getter;
  // The setter's argument is fixed inside the lambda, which gives setters of every signature the
  // same type in the table.
  void (*write)(DatabaseService&);
  // The exact text of the value column. It is checked apart from the getter, so a changed encoding
  // fails even when setter and getter still agree, as libraries written earlier would no longer
  // read correctly.
  const char* stores;
  const char* reads;  // unused for keys without a getter
};

// Names the key and the expected text; the setter itself is only a pointer and would print as an
// address.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.getter.key << " written as \"" << c.stores << '"'; }

// clang-format off
const WriteCase kWriteCases[] = {
    {kUploadPolicy, [](DatabaseService& d) { d.setUploadPolicy(UploadPolicy::always); }, "always", "always"},
    {kUploadPolicy, [](DatabaseService& d) { d.setUploadPolicy(UploadPolicy::auto_); }, "auto", "auto"},
    {kUploadPolicy, [](DatabaseService& d) { d.setUploadPolicy(UploadPolicy::never); }, "never", "never"},
    {kSensitivity, [](DatabaseService& d) { d.setSearchSensitivity(SearchSensitivity::strongMatch); }, "strongMatch", "strongMatch"},
    {kSensitivity, [](DatabaseService& d) { d.setSearchSensitivity(SearchSensitivity::balanced); }, "balanced", "balanced"},
    {kSensitivity, [](DatabaseService& d) { d.setSearchSensitivity(SearchSensitivity::looselyRelated); }, "looselyRelated", "looselyRelated"},

    {kViewStyle, [](DatabaseService& d) { d.setRecentViewStyle(QStringLiteral("list")); }, "list", "list"},
    {kViewStyle, [](DatabaseService& d) { d.setRecentViewStyle(QStringLiteral("grid")); }, "grid", "grid"},
    {kViewStyle, [](DatabaseService& d) { d.setRecentViewStyle(QStringLiteral("List")); }, "grid", "grid"},
    {kViewStyle, [](DatabaseService& d) { d.setRecentViewStyle(QStringLiteral("last_selected")); }, "grid", "grid"},
    {kViewStyle, [](DatabaseService& d) { d.setRecentViewStyle(QString()); }, "grid", "grid"},
    {kViewDefault, [](DatabaseService& d) { d.setRecentViewDefaultMode(QStringLiteral("list")); }, "list", "list"},
    {kViewDefault, [](DatabaseService& d) { d.setRecentViewDefaultMode(QStringLiteral("last_selected")); }, "last_selected", "last_selected"},
    {kViewDefault, [](DatabaseService& d) { d.setRecentViewDefaultMode(QStringLiteral("grid")); }, "grid", "grid"},
    {kViewDefault, [](DatabaseService& d) { d.setRecentViewDefaultMode(QStringLiteral("tiles")); }, "grid", "grid"},
    {kContentMode, [](DatabaseService& d) { d.setRecentContentMode(QStringLiteral("viewed")); }, "viewed", "viewed"},
    {kContentMode, [](DatabaseService& d) { d.setRecentContentMode(QStringLiteral("searches")); }, "searches", "searches"},
    {kContentMode, [](DatabaseService& d) { d.setRecentContentMode(QStringLiteral("ingested")); }, "ingested", "ingested"},
    {kContentMode, [](DatabaseService& d) { d.setRecentContentMode(QStringLiteral("recent")); }, "ingested", "ingested"},

    // Written unchecked; the getters apply the bounds.
    {kResultLimit, [](DatabaseService& d) { d.setSearchResultLimit(50); }, "50", "50"},
    {kResultLimit, [](DatabaseService& d) { d.setSearchResultLimit(37); }, "37", "20"},
    {kPanelWidth, [](DatabaseService& d) { d.setDetailPanelWidth(640); }, "640", "640"},
    {kPanelWidth, [](DatabaseService& d) { d.setDetailPanelWidth(1000); }, "1000", "500"},
    {kPanelWidth, [](DatabaseService& d) { d.setDetailPanelWidth(-5); }, "-5", "500"},

    {kFacesOn, [](DatabaseService& d) { d.setFaceClusteringEnabled(true); }, "true", "true"},
    {kFacesOn, [](DatabaseService& d) { d.setFaceClusteringEnabled(false); }, "false", "false"},
    {kThreshold, [](DatabaseService& d) { d.setFaceClusteringThreshold(0.5); }, "0.5", "0.5"},
    {kThreshold, [](DatabaseService& d) { d.setFaceClusteringThreshold(0.62); }, "0.62", "0.62"},
    {kThreshold, [](DatabaseService& d) { d.setFaceClusteringThreshold(0.45); }, "0.45", "0.45"},
    {kThreshold, [](DatabaseService& d) { d.setFaceClusteringThreshold(0.2); }, "0.2", "0.2"},
    {kThreshold, [](DatabaseService& d) { d.setFaceClusteringThreshold(0.8); }, "0.8", "0.8"},
    {kThreshold, [](DatabaseService& d) { d.setFaceClusteringThreshold(0.95); }, "0.8", "0.8"},
    {kThreshold, [](DatabaseService& d) { d.setFaceClusteringThreshold(0.05); }, "0.2", "0.2"},
    {kThreshold, [](DatabaseService& d) { d.setFaceClusteringThreshold(std::numeric_limits<double>::infinity()); }, "0.8", "0.8"},
    {kThreshold, [](DatabaseService& d) { d.setFaceClusteringThreshold(-std::numeric_limits<double>::infinity()); }, "0.2", "0.2"},
    {kThreshold, [](DatabaseService& d) { d.setFaceClusteringThreshold(1.0 / 3.0); }, "0.3333333333333333", "0.3333333333333333"},
    {kMinFaces, [](DatabaseService& d) { d.setFaceClusteringMinFaces(); }, "2", "2"},
    {kFacesAtCluster, [](DatabaseService& d) { d.setFacesAtLastFullCluster(123456789012); }, "123456789012", "123456789012"},
    {kFacesAtCluster, [](DatabaseService& d) { d.setFacesAtLastFullCluster(0); }, "0", "0"},
    {kAdvancedAck, [](DatabaseService& d) { d.setFaceClusteringAdvancedAcknowledged(); }, "1", "true"},

    {kAiOn, [](DatabaseService& d) { d.setAiIntegrationEnabled(true); }, "true", "true"},
    {kAiOn, [](DatabaseService& d) { d.setAiIntegrationEnabled(false); }, "false", "false"},
    {kCloudPath, [](DatabaseService& d) { d.setIntelligenceCloudPathEnabled(true); }, "1", "true"},
    {kCloudPath, [](DatabaseService& d) { d.setIntelligenceCloudPathEnabled(false); }, "0", "false"},
    {kTranscribe, [](DatabaseService& d) { d.setVideoTranscriptionEnabled(true); }, "true", "true"},
    {kTranscribe, [](DatabaseService& d) { d.setVideoTranscriptionEnabled(false); }, "false", "false"},
    {kReadText, [](DatabaseService& d) { d.setTextInPhotosEnabled(false); }, "false", "false"},
    {kReadText, [](DatabaseService& d) { d.setTextInPhotosEnabled(true); }, "true", "true"},
    {kResync, [](DatabaseService& d) { d.setCloudResyncPending(true); }, "1", "true"},
    {kSchemaMarker, [](DatabaseService& d) { d.setCloudResyncSchemaMarker(); }, "feature08-v5", "feature08-v5"},
    {kInclusionMarker, [](DatabaseService& d) { d.setCloudInclusionSyncedMarker(QStringLiteral("v223:/a\n/b")); }, "v223:/a\n/b", "v223:/a\n/b"},
    {kStamp, [](DatabaseService& d) { d.setModelVerifyStamp(QString::fromLatin1(kStampKey), QStringLiteral("10:20:ff")); }, "10:20:ff", "10:20:ff"},

    {kFingerprint, [](DatabaseService& d) { d.setFingerprintBackfillDone(); }, "1", "true"},
    {kExifSweep, [](DatabaseService& d) { d.setThumbnailExifSweepDone(); }, "1", "true"},
    {kHeicRepair, [](DatabaseService& d) { d.setHeicOrientationRepairWindowsDone(); }, "1", "true"},
    {kIdentifierBackfill, [](DatabaseService& d) { d.setCloudIdentifierBackfillDone(); }, "1", "true"},
    {kLocationBackfill, [](DatabaseService& d) { d.setLocationBackfillDone(); }, "1", "true"},
    {kEntityCleanup, [](DatabaseService& d) { d.setEntityCleanupDone(); }, "1", "true"},
    {kPeoplePushed, [](DatabaseService& d) { d.setM12PushedNonEmpty(); }, "1", "true"},

    {kDistinctId, [](DatabaseService& d) { d.setAnalyticsDistinctId(QStringLiteral("abc")); }, "abc", "abc"},
    {kAnalytics, [](DatabaseService& d) { d.setAnalyticsEnabled(true); }, "1", "true"},
    {kAnalytics, [](DatabaseService& d) { d.setAnalyticsEnabled(false); }, "0", "false"},
    {kOnboarded, [](DatabaseService& d) { d.setOnboarded(); }, "true", "true"},
    {kAuthEmail, [](DatabaseService& d) { d.setLastAuthEmail(QStringLiteral("a@b.example")); }, "a@b.example", "a@b.example"},
    {kPasswordHash, [](DatabaseService& d) { d.setAppPasswordHash(QStringLiteral("h$1")); }, "h$1", "h$1"},

    {kBundles, [](DatabaseService& d) { d.setPhotoAppBundlesDetected({QStringLiteral("/p/Photos Library.photoslibrary"), QStringLiteral("quo\"te")}); },
     R"(["/p/Photos Library.photoslibrary","quo\"te"])", R"("/p/Photos Library.photoslibrary", "quo"te")"},
    {kBundles, [](DatabaseService& d) { d.setPhotoAppBundlesDetected({}); }, "[]", ""},
    {kRemovals, [](DatabaseService& d) { d.setPhotoKitPendingRemovals({QStringLiteral("A1/L0/001"), QStringLiteral("é")}); },
     R"(["A1/L0/001","é"])", R"("A1/L0/001", "é")"},
    {kBgChunk, [](DatabaseService& d) { d.recordBgChunkBreadcrumb(QStringLiteral(R"({"at":"t","pending":3})")); }, R"({"at":"t","pending":3})", ""},
    {kInsightsExpanded, [](DatabaseService& d) { d.setLibraryInsightsExpanded(true); }, "true", ""},
    {kInsightsExpanded, [](DatabaseService& d) { d.setLibraryInsightsExpanded(false); }, "false", ""},
};
// clang-format on

using SettingsWriteTest = SettingsCaseTest<WriteCase>;

// Each setter runs twice: on a key without a row (insert) and over an earlier value (update).
TEST_P(SettingsWriteTest, SetterStoresItsEncodingOverAnyEarlierValue) {
  // Unsuitable input is handled in three ways. View modes become a known word before storing, so
  // List is stored as grid. The threshold is clamped before storing, so 0.95 is stored as 0.8.
  // Result limits and panel widths are stored as given and corrected on reading: 37 is stored as
  // 37 and reads as 20.
  const WriteCase& c = GetParam();
  const QString key = QString::fromLatin1(c.getter.key);
  for (const bool earlier : {false, true}) {
    // Both passes run the same assertions, so the trace is what tells them apart in a failure.
    SCOPED_TRACE(earlier ? "over an earlier value" : "without a row");
    // The whole table is emptied, not just the key, because the count of all rows is checked
    // below.
    clearSettings();
    // None of the cases expects the text "stale", so a setter that inserts but does not update
    // would be caught by the next comparison.
    if (earlier) store(key, QStringLiteral("stale"));
    c.write(*db);
    EXPECT_EQ(stored(key), QString::fromUtf8(c.stores));
    EXPECT_EQ(rowsOf(key), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM settings")), 1) << "a setter touches its own key only";
    // Keys without a getter end with the check of the stored text.
    if (c.getter.read) EXPECT_EQ(c.getter.read(*db), QString::fromUtf8(c.reads));
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, SettingsWriteTest, ::testing::ValuesIn(kWriteCases), caseName<WriteCase>);

// Cannot be a row of kWriteCases, where every setter must leave exactly one row behind.
TEST_F(SettingsStoreTest, ClearingTheResyncFlagDeletesItsRow) {
  db->setCloudResyncPending(true);
  // Makes sure the flag was really on, so that the missing row below is the work of the clearing
  // call.
  ASSERT_TRUE(db->isCloudResyncPending());
  // Off is expressed by having no row, whereas setAnalyticsEnabled(false), for instance, writes
  // "0". Both forms read as off here, because a missing resync flag reads as false.
  db->setCloudResyncPending(false);
  EXPECT_EQ(rowsOf(QStringLiteral("cloud_resync_pending")), 0);
  EXPECT_FALSE(db->isCloudResyncPending());

  // Clearing a flag that was never set is harmless and leaves the other rows alone.
  const qint64 others = scalar(QStringLiteral("SELECT COUNT(*) FROM settings"));
  db->setCloudResyncPending(false);
  EXPECT_EQ(rowsOf(QStringLiteral("cloud_resync_pending")), 0);
  // The table was not cleared in this test, so it still holds the flags of a new library; a DELETE
  // that forgot its condition on the key would change this count.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM settings")), others);
}

// ---- boot view style

struct BootStyleCase {
  const char* defaultMode;  // null: no row
  const char* style;        // null: no row
  // The style expected at start, list or grid; last_selected is a mode and never a result.
  const char* boots;
};

// The mode decides first. With grid or list the last chosen style is ignored, so mode list with
// style grid starts as list; only last_selected looks at the style. A missing or unknown mode, and
// a missing or unknown style under last_selected, end as grid.
TEST_F(SettingsStoreTest, BootViewStyleFollowsTheDefaultModeOrTheLastChosenStyle) {
  // clang-format off
  const BootStyleCase cases[] = {
      {nullptr, nullptr, "grid"},
      {nullptr, "list", "grid"},
      {"grid", "list", "grid"},
      {"list", nullptr, "list"},
      {"list", "grid", "list"},
      {"last_selected", nullptr, "grid"},
      {"last_selected", "list", "list"},
      {"last_selected", "grid", "grid"},
      {"last_selected", "List", "grid"},
      {"last_selected", "tiles", "grid"},
      {"unknown", "list", "grid"},
  };
  // clang-format on
  for (const BootStyleCase& c : cases) {
    // All the cases share one test body, so the trace names the pair that failed.
    SCOPED_TRACE(std::string("mode ") + (c.defaultMode ? c.defaultMode : "<none>") + ", style " +
                 (c.style ? c.style : "<none>"));
    clearSettings();
    // Stored by SQL because the setters turn text they do not know into grid, and values such as
    // "unknown" or "List" would never reach the table through them.
    if (c.defaultMode) store(QStringLiteral("recent_view_default_mode"), QString::fromLatin1(c.defaultMode));
    if (c.style) store(QStringLiteral("recent_view_style"), QString::fromLatin1(c.style));
    EXPECT_EQ(db->resolveBootRecentViewStyle(), QString::fromLatin1(c.boots));
  }
}

// ---- face clustering defaults

struct PinCase {
  const char* threshold;  // null: no row
  const char* minFaces;   // null: no row
  // The stored text after pinning, not the value the getter makes of it.
  const char* thresholdAfter;
  const char* minFacesAfter;
};

// Each key is looked at on its own: with a threshold of 0.3 and no face count, the threshold stays
// and only the count is filled in with 2.
TEST_F(SettingsStoreTest, PinningFaceClusteringDefaultsFillsOnlyMissingKeys) {
  const PinCase cases[] = {
      {nullptr, nullptr, "0.5", "2"},
      {"0.3", nullptr, "0.3", "2"},
      {nullptr, "5", "0.5", "5"},
      {"0.3", "5", "0.3", "5"},
      // A present row is kept even when its text does not parse.
      {"garbage", "many", "garbage", "many"},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(std::string("threshold ") + (c.threshold ? c.threshold : "<none>") + ", min faces " +
                 (c.minFaces ? c.minFaces : "<none>"));
    clearSettings();
    if (c.threshold) store(QStringLiteral("face_clustering_threshold"), QString::fromLatin1(c.threshold));
    if (c.minFaces) store(QStringLiteral("face_clustering_min_faces"), QString::fromLatin1(c.minFaces));
    // The second run finds both rows present and must leave them alone, so pinning can be repeated
    // without effect.
    for (int run = 0; run < 2; ++run) {
      db->pinFaceClusteringDefaultsIfUnset();
      // Compares the stored text, because the getter would read "garbage" as 0.45 and hide whether
      // the row was kept or replaced.
      EXPECT_EQ(stored(QStringLiteral("face_clustering_threshold")), QString::fromLatin1(c.thresholdAfter));
      EXPECT_EQ(stored(QStringLiteral("face_clustering_min_faces")), QString::fromLatin1(c.minFacesAfter));
    }
  }
}

// Pinning changes the value in effect: without a row the threshold reads as 0.45, and the pinned
// row makes it 0.5. Using one of these numbers for both would alter how existing or new libraries
// are grouped. The face count is 2 either way.
TEST_F(SettingsStoreTest, PinnedThresholdReadsAsPinnedNotAsTheUnsetDefault) {
  clearSettings();
  EXPECT_DOUBLE_EQ(db->getFaceClusteringThreshold(), 0.45);
  db->pinFaceClusteringDefaultsIfUnset();
  EXPECT_DOUBLE_EQ(db->getFaceClusteringThreshold(), 0.5);
  EXPECT_EQ(db->getFaceClusteringMinFaces(), 2);
}

// ---- search counter

TEST_F(SettingsStoreTest, IncrementingTheSearchCountStartsFromItsReadValue) {
  // The old text is read by the getter's rules and one is added: " 7 " becomes 8 without its
  // spaces, text that is no number counts as 0 and becomes 1, and -3 becomes -2, since a negative
  // count is not reset.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "1"}, {"garbage", "1"}, {"", "1"}, {"41", "42"}, {" 7 ", "8"}, {"-3", "-2"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before ? before : "<none>");
    clearSettings();
    if (before) store(QStringLiteral("search_count"), QString::fromLatin1(before));
    db->incrementSearchCount();
    // The result is written back in plain digits, whatever form the earlier text had.
    EXPECT_EQ(stored(QStringLiteral("search_count")), QString::fromLatin1(after));
  }

  clearSettings();
  // Starts with no row, so the first call inserts and the next two must build on what the call
  // before them wrote.
  for (int i = 0; i < 3; ++i) db->incrementSearchCount();
  EXPECT_EQ(db->getSearchCount(), 3);
}

// ---- device id

const QRegularExpression kUuidV4(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

TEST_F(SettingsStoreTest, DeviceIdIsMadeOnceAndThenKept) {
  // Makes sure that no id is stored, so that the first call below has to create one.
  clearSettings();
  const QString id = db->getOrCreateDeviceId();
  // The pattern takes lower case only and fixes two places: the version digit 4, and 8, 9, a or b
  // at the start of the fourth group.
  EXPECT_TRUE(kUuidV4.match(id).hasMatch()) << id.toStdString();
  EXPECT_EQ(stored(QStringLiteral("device_id")), id);
  // Compared with the first result, since a call that made a new id each time would still pass the
  // check of the format.
  EXPECT_EQ(db->getOrCreateDeviceId(), id);
  EXPECT_EQ(rowsOf(QStringLiteral("device_id")), 1);
}

TEST_F(SettingsStoreTest, AnEmptyStoredDeviceIdIsReplacedAndAnyOtherTextKept) {
  // The row exists but holds no text. A test for a missing row alone would hand this out as the
  // id.
  store(QStringLiteral("device_id"), QString());
  const QString id = db->getOrCreateDeviceId();
  EXPECT_TRUE(kUuidV4.match(id).hasMatch()) << id.toStdString();
  EXPECT_EQ(stored(QStringLiteral("device_id")), id);

  // The format of a stored id is not checked. Replacing text that is no UUID would give a known
  // device a new identity.
  store(QStringLiteral("device_id"), QStringLiteral("legacy-device"));
  EXPECT_EQ(db->getOrCreateDeviceId(), QStringLiteral("legacy-device"));
}

TEST(RandomUuidTest, EveryIdIsAFreshVersionFourIdWithTheStandardVariant) {
  QSet<QString> seen;
  QSet<QChar> variants;
  // With four equally likely digits, the chance that 500 draws miss one is about 4 × 0.75^500,
  // practically zero, so the last check does not fail by bad luck.
  for (int i = 0; i < 500; ++i) {
    const QString id = DatabaseService::_randomUuidV4();
    // An ASSERT, because the access to position 19 below needs an id of full length.
    ASSERT_TRUE(kUuidV4.match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
    // Position 19 is the first digit of the fourth group: 8, 4 and 4 digits and three hyphens come
    // before it.
    variants.insert(id.at(19));
  }
  // A version 4 id has 122 random bits, so a repeat among 500 points to a broken source of
  // randomness and not to chance.
  EXPECT_EQ(seen.size(), 500);
  // Two random bits under the variant: all four digits turn up in 500 draws.
  EXPECT_EQ(variants.size(), 4);
}

TEST_F(SettingsStoreTest, WipingTheLibraryResetsEverySettingAndTheDeviceId) {
  const QString before = db->getOrCreateDeviceId();
  // This and the next setting are moved away from their defaults, so that reading the defaults
  // after the wipe proves the rows are gone.
  db->setAnalyticsEnabled(false);
  db->setSearchResultLimit(50);
  // The wipe is a coroutine. waitFor runs an event loop until it has finished, so the reads below
  // meet the new, empty database.
  QCoro::waitFor(db->deleteAndReopenEmpty());
  EXPECT_TRUE(db->isAnalyticsEnabled());
  EXPECT_EQ(db->getSearchResultLimit(), 20);
  const QString after = db->getOrCreateDeviceId();
  EXPECT_TRUE(kUuidV4.match(after).hasMatch());
  // The id lives in the settings table and goes with it; the next request makes a different one.
  EXPECT_NE(after, before);
}

// ---- times and diagnostic records

// Runs the test in a zone far from UTC, so local and UTC times differ in their digits.
class ZoneOverride {
 public:
  // Whether TZ was set is kept apart from its text, since qgetenv gives an empty array both for an
  // unset variable and for an empty one.
  explicit ZoneOverride(const char* zone) : _had(qEnvironmentVariableIsSet("TZ")), _old(qgetenv("TZ")) {
    // Changes the environment only; the C library takes up the new zone when tzset is called.
    qputenv("TZ", zone);
    ::tzset();
  }
  // TZ belongs to the whole process, so it has to be put back for the tests that follow. As a
  // destructor this also runs when an ASSERT leaves the test early.
  ~ZoneOverride() {
    if (_had) {
      qputenv("TZ", _old);
    } else {
      // Removed rather than set to an empty text, because an empty TZ means UTC and not the
      // system's own zone.
      qunsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore the variable a second time, perhaps while another override is in force.
  ZoneOverride(const ZoneOverride&) = delete;
  ZoneOverride& operator=(const ZoneOverride&) = delete;

 private:
  bool _had;
  QByteArray _old;
};

// The odd 123 milliseconds show whether a stored time keeps its fraction of a second.
constexpr qint64 kNowMs = 1'700'000'000'123;  // 2023-11-14 22:13:20.123 UTC
// In a POSIX zone string the sign counts westwards, so -5:30 lies east. The half hour shifts the
// minutes as well as the hours, and the zone is fully described here without a zone database.
constexpr const char* kFarZone = "XST-5:30";  // five and a half hours east of UTC

TEST_F(SettingsStoreTest, TermsAcceptanceStoresTheVersionAndTheUtcTime) {
  // Must be a named object: an unnamed temporary would restore the old zone at the end of this
  // line.
  const ZoneOverride zone(kFarZone);
  clock.setMs(kNowMs);
  db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
  EXPECT_EQ(db->getTermsAcceptedVersion(), TermsAcceptanceState::kCurrentTermsVersion);
  // A missing row becomes an empty text, which fails the next check instead of dereferencing an
  // empty optional.
  const QString at = stored(QStringLiteral("terms_accepted_at")).value_or(QString());
  ASSERT_TRUE(at.endsWith(u'Z')) << at.toStdString();
  // Local time in this zone would start with 2023-11-15T03:43:20, so the digits themselves show
  // that UTC was written and not just a Z added.
  EXPECT_TRUE(at.startsWith(QStringLiteral("2023-11-14T22:13:20"))) << at.toStdString();
  // Parsing the text back covers the milliseconds, which the prefix above leaves open.
  EXPECT_EQ(QDateTime::fromString(at, Qt::ISODateWithMs).toMSecsSinceEpoch(), kNowMs);

  // A later acceptance replaces the time.
  clock.advanceMs(86'400'000);
  // The version is the same as before, so the time must be renewed even when nothing else changes.
  db->recordTermsAcceptance(TermsAcceptanceState::kCurrentTermsVersion);
  EXPECT_EQ(QDateTime::fromString(*stored(QStringLiteral("terms_accepted_at")), Qt::ISODateWithMs).toMSecsSinceEpoch(),
            kNowMs + 86'400'000);
  EXPECT_EQ(rowsOf(QStringLiteral("terms_accepted_at")), 1);
}

// Splits a diagnostic record into its time and the rest after " :: ".
std::pair<QString, QString> splitRecord(const QString& record) {
  // The first separator counts, so a reason that contains " :: " itself stays whole in the second
  // part.
  const qsizetype at = record.indexOf(QStringLiteral(" :: "));
  // Without a separator the whole record is taken as the time, and the time checks then fail on
  // it.
  if (at < 0) return {record, QString()};
  // Skips the four characters of the separator.
  return {record.left(at), record.mid(at + 4)};
}

const QString kGrin = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character outside the BMP: a surrogate pair

TEST_F(SettingsStoreTest, UploadTerminationStoresTheLocalTimeAndTheReasonCutTo300Characters) {
  const ZoneOverride zone(kFarZone);
  clock.setMs(kNowMs);
  // The cut counts characters, not UTF-16 units: 400 emoji, 800 units, keep 300 of them, 600
  // units. In the last case the emoji is character 300 but fills units 300 and 301; a cut after
  // 300 units would leave half of its surrogate pair.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("network lost"), QStringLiteral("network lost")},
      {QString(), QString()},
      {QStringLiteral("a").repeated(300), QStringLiteral("a").repeated(300)},
      {QStringLiteral("a").repeated(500), QStringLiteral("a").repeated(300)},
      {kGrin.repeated(400), kGrin.repeated(300)},
      {QStringLiteral("a").repeated(299) + kGrin + QStringLiteral("bbb"), QStringLiteral("a").repeated(299) + kGrin},
  };
  for (const auto& [reason, kept] : cases) {
    SCOPED_TRACE(reason.left(20).toStdString());
    // Every case writes to the same key, so each one also replaces the record of the case before.
    db->recordUploadTermination(reason);
    const auto [time, rest] = splitRecord(stored(QStringLiteral("last_upload_termination")).value_or(QString()));
    EXPECT_EQ(rest, kept);
    // The time carries neither Z nor an offset, so nothing in the record says that it is local; a
    // reader has to know it.
    EXPECT_FALSE(time.endsWith(u'Z')) << time.toStdString();
    EXPECT_FALSE(time.contains(u'+')) << time.toStdString();
    // 22:13:20 UTC plus 5:30 is 03:43:20 on the following day.
    EXPECT_TRUE(time.startsWith(QStringLiteral("2023-11-15T03:43:20"))) << time.toStdString();
    // Text without a zone is parsed as local time, so this holds only while the override is in
    // force.
    EXPECT_EQ(QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch(), kNowMs);
  }
}

TEST_F(SettingsStoreTest, UploadPoisonNamesTheMediaRowWhileItExists) {
  const qint64 id = db->insertMedia(makeMedia(QStringLiteral("/photos/2023/beach day.jpg"), QStringLiteral("ab12cd")));
  // The library holds a single item, so an id 1000 above it belongs to no row.
  const qint64 missing = id + 1000;
  struct Case {
    qint64 mediaId;
    QString reason;
    // The complete record. Unlike the one for an upload termination it contains no time, so it can
    // be compared as a whole.
    QString record;
  };
  // An existing row adds its hash and path; for a missing one only the number is left, so the
  // record can still be written after the item is gone. The limit of 300 applies to the reason
  // alone: the prefix comes on top of it.
  const Case cases[] = {
      {id, QStringLiteral("decode failed"),
       QStringLiteral("media=%1 hash=ab12cd path=/photos/2023/beach day.jpg :: decode failed").arg(id)},
      {missing, QStringLiteral("gone"), QStringLiteral("media=%1 :: gone").arg(missing)},
      {missing, QStringLiteral("x").repeated(500),
       QStringLiteral("media=%1 :: ").arg(missing) + QStringLiteral("x").repeated(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.left(40).toStdString());
    db->recordUploadPoison(c.mediaId, c.reason);
    // Compared in full, so a hash or path left over from the case before would show.
    EXPECT_EQ(stored(QStringLiteral("last_upload_poison")), c.record);
  }
}

// ---- a new library

TEST_F(SettingsStoreTest, NewLibraryHasOnlyTheStepWrittenFlags) {
  // Step 27 writes the location flag as "0", which reads as not done.
  EXPECT_EQ(stored(QStringLiteral("er_location_backfill_done")), QStringLiteral("0"));
  // The row is present here but must count the same as a missing one.
  EXPECT_FALSE(db->isLocationBackfillDone());
  // An empty library at step 32 has nothing to repair.
  EXPECT_TRUE(db->isThumbnailExifSweepDone());
  EXPECT_TRUE(db->isHeicOrientationRepairWindowsDone());
  // In contrast to the two repairs above, this flag is not set for a new library, although it is
  // empty as well.
  EXPECT_FALSE(db->isFingerprintBackfillDone());
  EXPECT_FALSE(db->isOnboarded());
  // The id is made at the first request for it and not when the library is created.
  EXPECT_EQ(rowsOf(QStringLiteral("device_id")), 0);
}

}  // namespace
}  // namespace zentu::testing
