// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A dated run of rows in a photo grid: its header's title ("Sat, Dec 21, 2024") and muted
// subtitle ("12 items") over the rows from `firstRow` on.

#include <QString>

namespace zentu {

struct PhotoGridSection {
  QString title;
  QString subtitle;
  int firstRow = 0;
  int rowCount = 0;
};

}  // namespace zentu
