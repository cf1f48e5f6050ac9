// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/assistant/handoff_redemption.h"

#include "assistant_test_support.h"

namespace zentu::testing {
namespace {

// Checks how an assistant search, a plain list of hashes or a pasted code becomes a filter over
// the local library. A search's hash is looked up exactly, then by fingerprint and EXIF key, and a
// photo not found here can become a remote entry if another device holds it. The counts of found
// and requested photos then decide the outcome word. Tests that resolve a search pass kHere as the
// local device's id, which tells this computer apart from the others in a photo's device list.
const QString kHere = QStringLiteral("this-device");

class HandoffRedemptionTest : public AssistantLibraryTest {};

TEST_F(HandoffRedemptionTest, ResolvesExactHashesFingerprintsAndRemoteEntries) {
  const qint64 a = addMedia(QStringLiteral("/p/a.jpg"), hashOf('a'));
  const qint64 b = addMedia(QStringLiteral("/p/b.jpg"), hashOf('b'));
  AssistantSearch search = searchAt(QStringLiteral("2024-01-01T00:00:00Z"), QStringLiteral("beach"));
  // The library holds a and b but not c, so c can come back only as a remote entry.
  search.fileHashes = {hashOf('a'), hashOf('b'), hashOf('c')};
  const AvailabilityDevice phone = device(QStringLiteral("phone"), QStringLiteral("ios"));
  const AvailabilityDevice here = device(kHere, QStringLiteral("linux"));
  search.availability[hashOf('a')] = PhotoAvailability{QStringLiteral("L-a"), {here, phone}};
  search.availability[hashOf('b')] = PhotoAvailability{QStringLiteral("L-b"), {here}};
  // The cloud lists this device for c although the library has no such photo. The remote entry
  // must leave this device out and name just the phone.
  search.availability[hashOf('c')] = PhotoAvailability{QStringLiteral("L-c"), {here, phone}};

  const PullRedemption redemption = resolvePullRedemption(*db, search, kHere);
  EXPECT_EQ(redemption.mediaIds, (std::vector<qint64>{a, b}));
  // Remote entries do not count as found: c is requested and shown as a remote entry, yet the
  // count stays at 2.
  EXPECT_EQ(redemption.foundCount, 2);
  ASSERT_EQ(redemption.remoteEntries.size(), 1u);
  EXPECT_EQ(redemption.remoteEntries[0].logicalPhotoId, QStringLiteral("L-c"));
  EXPECT_EQ(redemption.remoteEntries[0].devices, (std::vector<AvailabilityDevice>{phone}));
  // Only the photo that is also on the phone gets a badge.
  ASSERT_EQ(redemption.badges.size(), 1u);
  EXPECT_TRUE(redemption.badges.at(a).startsWith(QStringLiteral("On this device and "))) << redemption.badges.at(a).toStdString();

  const HandoffBrowseFilter filter = filterForSearch(*db, search, kHere);
  // The label is the search's own query text.
  EXPECT_EQ(filter.label, QStringLiteral("beach"));
  EXPECT_EQ(filter.requestedCount, 3);
  // 2 found of 3 requested is neither none nor all, hence partial.
  EXPECT_EQ(redemptionOutcome(filter.foundCount, filter.requestedCount), QStringLiteral("partial"));
}

TEST_F(HandoffRedemptionTest, FingerprintFallbackTakesOnlyAnUnambiguousNearestMatch) {
  const qint64 base = 0x0F0F'0F0F'0F0F'0F0F;
  // Inverts the lowest bits, so the result differs from value in exactly that many places. For 3
  // bits the mask is 7, and the final hex digit F becomes 8. The shift needs a count below 64.
  auto flip = [](qint64 value, int bits) { return value ^ static_cast<qint64>((quint64{1} << bits) - 1); };
  struct Case {
    const char* name;
    std::vector<int> distances;  // of the local photos with the same EXIF key
    // An index into distances, and so into ids, not a media id. Without a value, no photo may
    // match.
    std::optional<size_t> expected;
  };
  // A distance of 10 is accepted and 11 refused, and a tie for nearest gives no match. In {4, 3}
  // the photo inserted second is nearer, so index 1 is expected: distance decides, not insertion
  // order, and a lead of one bit is enough.
  const std::vector<Case> cases{
      {"one photo at distance 7", {7}, 0},
      {"two at 3 and 3", {3, 3}, std::nullopt},
      {"3 and 4 take the first", {4, 3}, 1},
      {"distance 11 is too far", {11}, std::nullopt},
      {"distance 10 is near enough", {10}, 0},
  };
  int round = 0;
  for (const Case& c : cases) {
    // Photos left from the previous case would share key-1 and compete for nearest.
    exec(QStringLiteral("DELETE FROM media"));
    std::vector<qint64> ids;
    for (size_t i = 0; i < c.distances.size(); ++i) {
      // The hashes are runs of 0, 1 and so on, none equal to the requested run of f, so an exact
      // lookup cannot succeed and the fingerprint has to decide.
      ids.push_back(addMedia(QStringLiteral("/p/%1-%2.jpg").arg(round).arg(i), hashOf('0' + static_cast<char>(i)),
                             flip(base, c.distances[i]), QStringLiteral("key-1")));
    }
    // A photo with the same hash but another EXIF key never matches.
    addMedia(QStringLiteral("/p/%1-other.jpg").arg(round), hashOf('e'), base, QStringLiteral("key-2"));
    ++round;
    AssistantSearch search = searchAt(QStringLiteral("2024-01-01T00:00:00Z"));
    search.fileHashes = {hashOf('f')};
    // The photo under key-2 has this very fingerprint, distance 0. If the key were ignored it
    // would be the nearest in every case.
    search.fingerprints[hashOf('f')] = PhotoFingerprint{base, QStringLiteral("key-1")};
    const PullRedemption redemption = resolvePullRedemption(*db, search, kHere);
    if (c.expected) {
      EXPECT_EQ(redemption.mediaIds, (std::vector<qint64>{ids[*c.expected]})) << c.name;
    } else {
      EXPECT_TRUE(redemption.mediaIds.empty()) << c.name;
    }
  }
}

TEST_F(HandoffRedemptionTest, HashesHeldNowhereElseAreDroppedButStillRequested) {
  // The query is present but empty, so the label below falls back to the one for the tool.
  AssistantSearch search = searchAt(QStringLiteral("2024-01-01T00:00:00Z"), QString(), QStringLiteral("find_similar"));
  search.fileHashes = {hashOf('1'), hashOf('2'), hashOf('3')};
  // Each of the three fails to become a remote entry for its own reason: the first is listed on no
  // other device, the second has an empty logical id and the third has none.
  search.availability[hashOf('1')] = PhotoAvailability{QStringLiteral("L1"), {device(kHere, QStringLiteral("linux"))}};
  search.availability[hashOf('2')] = PhotoAvailability{QString(), {device(QStringLiteral("mac"), QStringLiteral("macos"))}};
  search.availability[hashOf('3')] = PhotoAvailability{std::nullopt, {device(QStringLiteral("mac"), QStringLiteral("macos"))}};
  const HandoffBrowseFilter filter = filterForSearch(*db, search, kHere);
  EXPECT_EQ(filter.label, QStringLiteral("Similar photos"));
  EXPECT_TRUE(filter.mediaIds.empty());
  EXPECT_TRUE(filter.remoteEntries.empty());
  // Dropped hashes stay in the requested count, so the outcome is 0 of 3, which is empty.
  EXPECT_EQ(filter.requestedCount, 3);
  EXPECT_EQ(redemptionOutcome(filter.foundCount, filter.requestedCount), QStringLiteral("empty"));
}

TEST_F(HandoffRedemptionTest, PrivatePhotosAreNeverHandedOver) {
  addFolder(QStringLiteral("/secret"), true);
  const qint64 open = addMedia(QStringLiteral("/p/open.jpg"), hashOf('a'));
  // The private photo can be reached in two ways: by its hash b, and by its fingerprint through
  // the requested hash c.
  addMedia(QStringLiteral("/secret/hidden.jpg"), hashOf('b'), 42, QStringLiteral("k"));
  AssistantSearch search = searchAt(QStringLiteral("2024-01-01T00:00:00Z"));
  search.fileHashes = {hashOf('a'), hashOf('b'), hashOf('c')};
  // Distance 0, the same key and no rival: apart from the private folder, this would be a match.
  search.fingerprints[hashOf('c')] = PhotoFingerprint{42, QStringLiteral("k")};
  EXPECT_EQ(resolvePullRedemption(*db, search, kHere).mediaIds, (std::vector<qint64>{open}));
  EXPECT_EQ(filterForHashes(*db, QStringLiteral("Favorites"), {hashOf('a'), hashOf('b')}).mediaIds,
            (std::vector<qint64>{open}));
  // ZNTU1: + base64url of 0xbbbbbbbbbbbb
  const auto pasted = filterForPastedCode(*db, QStringLiteral("ZNTU1:u7u7u7u7"));
  // A well-formed code still gives a filter rather than an error text when its one match is
  // private. The assertion stops the test before std::get could throw.
  ASSERT_TRUE(std::holds_alternative<HandoffBrowseFilter>(pasted));
  EXPECT_TRUE(std::get<HandoffBrowseFilter>(pasted).mediaIds.empty());
}

TEST_F(HandoffRedemptionTest, ToolLabelsAndTitles) {
  // The last tool is one the program has no label for, and it gets the general wording.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"search_photos", "Assistant search"},     {"query_media", "Filtered photos"},
      {"list_recent_photos", "Recent photos"},   {"get_photos_by_location", "Photos near a location"},
      {"find_similar", "Similar photos"},        {"something_new", "Assistant results"},
  };
  for (const auto& [tool, label] : cases) {
    // An empty query and an absent one must both give the tool's label.
    EXPECT_EQ(assistantSearchTitle(searchAt({}, QString(), QString::fromUtf8(tool))), QString::fromUtf8(label)) << tool;
    EXPECT_EQ(assistantSearchTitle(searchAt({}, std::nullopt, QString::fromUtf8(tool))), QString::fromUtf8(label)) << tool;
  }
  // Query text, when there is some, wins over the tool's label.
  EXPECT_EQ(assistantSearchTitle(searchAt({}, QStringLiteral("dogs"), QStringLiteral("find_similar"))), QStringLiteral("dogs"));
}

TEST_F(HandoffRedemptionTest, PastedCodes) {
  // Two photos share each of the two prefixes; the code names aaaaaaaaaaaa then bbbbbbbbbbbb.
  const qint64 a1 = addMedia(QStringLiteral("/p/a1.jpg"), QStringLiteral("aaaaaaaaaaaa") + QString(52, QLatin1Char('1')));
  const qint64 a2 = addMedia(QStringLiteral("/p/a2.jpg"), QStringLiteral("aaaaaaaaaaaa") + QString(52, QLatin1Char('2')));
  const qint64 b1 = addMedia(QStringLiteral("/p/b1.jpg"), QStringLiteral("bbbbbbbbbbbb") + QString(52, QLatin1Char('1')));
  const qint64 b2 = addMedia(QStringLiteral("/p/b2.jpg"), QStringLiteral("bbbbbbbbbbbb") + QString(52, QLatin1Char('2')));
  // Eight base64url characters carry 48 bits, which is 6 bytes or 12 hex digits: the prefix of one
  // photo's hash. These sixteen characters therefore name two photos.
  const QString code = QStringLiteral("ZNTU1:qqqqqqqqu7u7u7u7");  // base64url of aa..aa bb..bb
  const QString lacking = QStringLiteral("ZNTU1:zMzMzMzM");       // cc..cc, not in this library

  struct Case {
    const char* name;
    QString pasted;
    // Either the media ids of the filter or the exact error text shown to the user.
    std::variant<std::vector<qint64>, QString> expected;
    // Counts the prefixes that matched, not the photos: the first case yields four ids but 2 found
    // of 2 requested.
    qint64 found = 0;
    qint64 requested = 0;
  };
  // Ids come in the order of the code's prefixes. Of the broken codes, qqqq decodes to 3 bytes,
  // half a prefix. In not-a-code every character is valid base64url, but ten of them do not make
  // whole prefixes. The one with * has the right length but a character outside the alphabet.
  const std::vector<Case> cases{
      {"a valid code inside surrounding text", QStringLiteral("Here you go: ") + code + QStringLiteral(" enjoy"),
       std::vector<qint64>{a1, a2, b1, b2}, 2, 2},
      {"a code for photos this library lacks", lacking, std::vector<qint64>{}, 0, 1},
      {"only spaces", QStringLiteral("   "), QStringLiteral("Codes from your assistant start with ZNTU1:")},
      {"no marker", QStringLiteral("hello"), QStringLiteral("That isn't a code from your assistant: codes start with ZNTU1:")},
      {"a payload of the wrong size", QStringLiteral("ZNTU1:qqqq"),
       QStringLiteral("That code isn't complete \u2014 paste the whole code.")},
      {"a code cut short", QStringLiteral("ZNTU1:not-a-code"), QStringLiteral("That code isn't complete \u2014 paste the whole code.")},
      {"characters no code has", QStringLiteral("ZNTU1:qq*qqqqq"), QStringLiteral("That code isn't complete \u2014 paste the whole code.")},
  };
  for (const Case& c : cases) {
    const auto outcome = filterForPastedCode(*db, c.pasted);
    if (const auto* error = std::get_if<QString>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<QString>(outcome)) << c.name;
      EXPECT_EQ(std::get<QString>(outcome), *error) << c.name;
      // An error case holds no ids, so the std::get on expected further down would throw.
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<HandoffBrowseFilter>(outcome)) << c.name;
    const auto& filter = std::get<HandoffBrowseFilter>(outcome);
    EXPECT_EQ(filter.label, QStringLiteral("Pasted code")) << c.name;
    EXPECT_EQ(filter.mediaIds, std::get<std::vector<qint64>>(c.expected)) << c.name;
    EXPECT_EQ(filter.foundCount, c.found) << c.name;
    EXPECT_EQ(filter.requestedCount, c.requested) << c.name;
  }
}

}  // namespace
}  // namespace zentu::testing
