// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/timeline_sections.h"

namespace zentu::home {

QString timelineDayTitle(const QDate& day, const QLocale& locale) {
  // The locale's long format names the weekday and month in full; their short names keep a
  // heading on one line.
  QString format = locale.dateFormat(QLocale::LongFormat);
  format.replace(QStringLiteral("dddd"), QStringLiteral("ddd"));
  format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return locale.toString(day, format);
}

QString timelineMonthTitle(const QDate& month, const QLocale& locale) {
  // The standalone name: in a date some languages inflect the month ("декабря"), alone they do not.
  return QStringLiteral("%1 %2").arg(locale.standaloneMonthName(month.month(), QLocale::LongFormat),
                                     QString::number(month.year()));
}

QString timelineItemCount(qint64 count, const QLocale& locale) {
  return locale.toString(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

std::vector<PhotoGridSection> photoGridSections(const TimelineOutline& outline, const QLocale& locale) {
  std::vector<PhotoGridSection> sections;
  sections.reserve(outline.sections.size());
  for (const TimelineSection& section : outline.sections) {
    QString title = !section.date.isValid()                ? QStringLiteral("No date")
                    : outline.span == TimelineSpan::month ? timelineMonthTitle(section.date, locale)
                                                          : timelineDayTitle(section.date, locale);
    sections.push_back({std::move(title), timelineItemCount(section.rowCount, locale),
                        static_cast<int>(section.firstRow), static_cast<int>(section.rowCount)});
  }
  return sections;
}

}  // namespace zentu::home
