// SPDX-License-Identifier: GPL-3.0-or-later
// A grid's rows by day, or by month where the days are sparse: the sections cover every row once,
// in order, under the titles a user reads, none twice.

#include "app/screens/home/day_sections.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace zentu::testing {
namespace {

struct Case {
  const char* name;
  std::vector<std::optional<QDate>> days;  // a row's day, in the order shown
  std::vector<std::pair<QString, int>> sections;  // title and rows
};

TEST(DaySectionsTest, DaysOrMonthsByHowSparseTheDaysAre) {
  const QDate dec21(2024, 12, 21);
  const QDate dec3(2024, 12, 3);
  const QDate nov30(2024, 11, 30);
  const QDate nov2(2024, 11, 2);
  const QDate oct9(2024, 10, 9);
  const std::vector<Case> cases = {
      {"full days keep their days",
       {dec21, dec21, dec21, dec3, dec3, dec3},
       {{QStringLiteral("Sat, Dec 21, 2024"), 3}, {QStringLiteral("Tue, Dec 3, 2024"), 3}}},
      // Fault: a place's photos, one or two a day over many days, took a header a day: more
      // room for headers than for photos.
      {"sparse days go by month",
       {dec21, dec3, dec3, nov30, nov2, oct9},
       {{QStringLiteral("December 2024"), 3}, {QStringLiteral("November 2024"), 2}, {QStringLiteral("October 2024"), 1}}},
      {"a few sparse days stay days",
       {dec21, dec3, nov30, nov2},
       {{QStringLiteral("Sat, Dec 21, 2024"), 1},
        {QStringLiteral("Tue, Dec 3, 2024"), 1},
        {QStringLiteral("Sat, Nov 30, 2024"), 1},
        {QStringLiteral("Sat, Nov 2, 2024"), 1}}},
      {"undated rows keep a section of their own",
       {dec21, dec3, nov30, nov2, oct9, std::nullopt, std::nullopt},
       {{QStringLiteral("December 2024"), 2},
        {QStringLiteral("November 2024"), 2},
        {QStringLiteral("October 2024"), 1},
        {QStringLiteral("No date"), 2}}},
      {"sparse months go by year",
       {dec21, nov2, oct9, QDate(2024, 9, 1), QDate(2024, 8, 1), QDate(2023, 5, 1), QDate(2023, 4, 1),
        QDate(2023, 3, 1)},
       {{QStringLiteral("2024"), 5}, {QStringLiteral("2023"), 3}}},
      // Fault: a list in its own order (an assistant's picks) headed one day twice, apart.
      {"rows not in date order show no headers", {dec21, dec21, dec3, dec3, dec3, dec21, dec21}, {}},
      // Fault: days apart in one month, each day once, headed the month twice, apart.
      {"a month's days apart show no headers",
       {QDate(2022, 2, 22), QDate(2022, 1, 1), QDate(2022, 2, 23), QDate(2022, 3, 1), QDate(2022, 3, 2)},
       {}},
      {"a year's months apart show no headers",
       {QDate(2024, 5, 1), QDate(2023, 5, 1), QDate(2024, 4, 1), QDate(2024, 3, 1), QDate(2024, 2, 1)},
       {}},
      {"undated rows apart show no headers", {dec21, dec21, std::nullopt, dec3, dec3, std::nullopt}, {}},
      {"oldest first keeps its headers",
       {nov2, nov2, nov2, dec3, dec3, dec3},
       {{QStringLiteral("Sat, Nov 2, 2024"), 3}, {QStringLiteral("Tue, Dec 3, 2024"), 3}}},
      {"sparse years show no headers",
       {QDate(2024, 1, 1), QDate(2023, 1, 1), QDate(2022, 1, 1), QDate(2021, 1, 1), QDate(2020, 1, 1)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaySections days;
    for (const auto& day : c.days) days.append(day);
    const std::vector<PhotoGridSection> sections = days.sections();
    QStringList titles;
    for (const PhotoGridSection& section : sections) titles << section.title;
    EXPECT_EQ(titles.removeDuplicates(), 0) << "a header repeats: " << titles.join(u", ").toStdString();
    ASSERT_EQ(sections.size(), c.sections.size());
    int next = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
      EXPECT_EQ(sections[i].title, c.sections[i].first);
      EXPECT_EQ(sections[i].rowCount, c.sections[i].second);
      EXPECT_EQ(sections[i].firstRow, next) << "the sections cover the rows in order, each once";
      EXPECT_EQ(sections[i].subtitle, c.sections[i].second == 1 ? QStringLiteral("1 item")
                                                               : QStringLiteral("%1 items").arg(c.sections[i].second));
      next += sections[i].rowCount;
    }
    if (!sections.empty()) EXPECT_EQ(next, static_cast<int>(c.days.size()));
  }
}

}  // namespace
}  // namespace zentu::testing
