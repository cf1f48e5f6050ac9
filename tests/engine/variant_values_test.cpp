// SPDX-License-Identifier: GPL-3.0-or-later
// Channel values as QVariant and back.

#include "engine/app_side/variant_values.h"

#include <QPoint>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

namespace zentu::engine {
namespace {

// One row of the table. The flag exists because several Qt types share one channel form, so the
// value alone cannot tell which of them it came from.
struct ConversionCase {
  const char* name;
  QVariant variant;
  EncodableValue value;
  bool comesBackTheSame;  // the way back gives the same QVariant
};

QVariantMap event() {
  QVariantMap map;
  map.insert(QStringLiteral("path"), QStringLiteral("/a/\u00e9.jpg"));
  map.insert(QStringLiteral("kind"), QStringLiteral("created"));
  return map;
}

// 1 << 40 and 4000000000 exceed the 32-bit maximum of 2147483647 and so expect std::int64_t, while
// -5 expects std::int32_t. The byte array states its length because it starts with a zero byte.
const ConversionCase kCases[] = {
    {"invalid_is_null", QVariant(), EncodableValue(), true},
    {"bool", QVariant(true), true, true},
    {"int", QVariant(-5), std::int32_t{-5}, true},
    {"longlong", QVariant(qlonglong{1} << 40), std::int64_t{1} << 40, true},
    {"uint_as_int64", QVariant(4000000000U), std::int64_t{4000000000}, false},
    {"double", QVariant(2.5), 2.5, true},
    {"float_as_double", QVariant(0.5F), 0.5, false},
    {"string", QVariant(QStringLiteral("Z\u00fcrich")), "Z\xc3\xbcrich", true},
    {"null_string_is_empty_text", QVariant(QString()), "", false},
    {"bytes", QVariant(QByteArray("\x00\xff", 2)), Bytes{0, 255}, true},
    {"string_list", QVariant(QStringList{QStringLiteral("/a"), QStringLiteral("/b")}), EncodableList{"/a", "/b"}, false},
    {"list", QVariant(QVariantList{1, QStringLiteral("x"), QVariant()}), EncodableList{1, "x", EncodableValue()}, true},
    {"map", QVariant(event()), EncodableMap{{"path", "/a/\xc3\xa9.jpg"}, {"kind", "created"}}, true},
    {"hash", QVariant(QVariantHash{{QStringLiteral("k"), 1}}), EncodableMap{{"k", 1}}, false},
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, GoesOutAndComesBack) {
  EXPECT_EQ(toEncodable(GetParam().variant), GetParam().value);
  const QVariant back = toVariant(GetParam().value);
  if (GetParam().comesBackTheSame) {
    EXPECT_EQ(back, GetParam().variant);
    // QVariant's == converts between numeric types, so an int 1 equals a qlonglong 1; the type has
    // to be compared separately.
    EXPECT_EQ(back.typeId(), GetParam().variant.typeId());
  }
  // Holds for every row: even where the Qt type changes, as from float to double, the channel
  // value must not.
  EXPECT_EQ(toEncodable(back), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Values, ConversionTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VariantValuesTest, WhatHasNoCounterpartIsRefused) {
  EXPECT_THROW(toEncodable(QVariant(QPoint(1, 2))), ValueConversionError);
  // 2^64 - 1 lies beyond std::int64_t, unlike the uint in the table.
  EXPECT_THROW(toEncodable(QVariant(std::numeric_limits<qulonglong>::max())), ValueConversionError);
  EXPECT_THROW(toVariant(EncodableMap{{1, "one"}}), ValueConversionError);
  // An empty list wrapped 100 times makes 101 nested lists. Lists convert in themselves, so it is
  // the depth that is refused.
  QVariant deep = QVariantList{};
  for (int i = 0; i < 100; ++i) deep = QVariantList{deep};
  EXPECT_THROW(toEncodable(deep), ValueConversionError);
}

}  // namespace
}  // namespace zentu::engine
