// Days of the proleptic Gregorian calendar counted from 1970-01-01.
#pragma once

#include <cstdint>

namespace zentu {

// Days since 1970-01-01 of a date, for a month of 1 to 12 and a day of 1 to 31 (a day past the
// month's end counts on into the next); any year a 64-bit count of days holds.
constexpr std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace zentu
