// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/digest_set.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Sixteen hex digits four times over, 64 characters; the rejected texts other than the empty one
// are altered from it.
const QString kDigest = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

struct TextCase {
  // Becomes the end of the generated test's name, so it must be unique in the list and hold no
  // spaces.
  const char* name;
  QString text;
  bool digest;
};

class DigestTextTest : public ::testing::TestWithParam<TextCase> {};

// Only the way items' hashes and thumbnails' names are written is a digest: anything else would
// match no thumbnail's name, so the set never holds it.
TEST_P(DigestTextTest, OnlySixtyFourLowercaseHexDigitsAreADigest) {
  const TextCase& c = GetParam();
  EXPECT_EQ(DigestSet::parse(c.text).has_value(), c.digest);
  // A text that is no digest may still be inserted: after seal() the size is 0 and contains()
  // answers false for it.
  DigestSet set;
  set.insert(c.text);
  set.seal();
  EXPECT_EQ(set.size(), c.digest ? 1u : 0u);
  EXPECT_EQ(set.contains(c.text), c.digest);
}

// OneShort has 63 characters and OneLong 65, while NotHex keeps all 64 and puts a g where index 10
// held an a, so length and alphabet are tested apart.
INSTANTIATE_TEST_SUITE_P(
    Texts, DigestTextTest,
    ::testing::Values(TextCase{"Digest", kDigest, true}, TextCase{"Uppercase", kDigest.toUpper(), false},
                      TextCase{"OneShort", kDigest.chopped(1), false},
                      TextCase{"OneLong", kDigest + u'0', false},
                      TextCase{"NotHex", QString(kDigest).replace(10, 1, u'g'), false},
                      TextCase{"Empty", QString(), false}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(DigestSetTest, HoldsEachDigestOnceAndFindsOnlyThose) {
  DigestSet set;
  // Each text is one digit repeated 64 times, chosen by i % 16: i = 0, 16 and 32 all insert the
  // zeros. The 300 inserts therefore carry 16 distinct digests, out of sorted order and repeated.
  for (int i = 0; i < 300; ++i) set.insert(QString(64, u"0123456789abcdef"[i % 16]));
  set.seal();
  EXPECT_EQ(set.size(), 16u);
  EXPECT_TRUE(set.contains(QString(64, u'f')));
  EXPECT_TRUE(set.contains(QString(64, u'0')));
  // One digit off in the last place.
  EXPECT_FALSE(set.contains(QString(63, u'f') + u'e'));
  // Equality goes by the digests held: repeated inserts equal a list naming each once.
  EXPECT_EQ(set, (DigestSet{QString(64, u'0'), QString(64, u'1'), QString(64, u'2'), QString(64, u'3'),
                            QString(64, u'4'), QString(64, u'5'), QString(64, u'6'), QString(64, u'7'),
                            QString(64, u'8'), QString(64, u'9'), QString(64, u'a'), QString(64, u'b'),
                            QString(64, u'c'), QString(64, u'd'), QString(64, u'e'), QString(64, u'f')}));
}

}  // namespace
}  // namespace zentu
