// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The timeline's sections as the photo grid heads them: "Sat, Dec 21, 2024" for a day,
// "December 2024" for a month, "No date" for the undated items, each with its number of items.

#include "app/models/photo_grid_section.h"
#include "app/models/timeline_outline.h"

#include <QLocale>

#include <vector>

namespace zentu::home {

// The day in the locale's long date with short day and month names (en_US: "Sat, Dec 21, 2024").
QString timelineDayTitle(const QDate& day, const QLocale& locale);
// The month's own name and the year (en_US: "December 2024").
QString timelineMonthTitle(const QDate& month, const QLocale& locale);
// "1 item", "12 items", "1,234 items".
QString timelineItemCount(qint64 count, const QLocale& locale);

std::vector<PhotoGridSection> photoGridSections(const TimelineOutline& outline, const QLocale& locale);

}  // namespace zentu::home
