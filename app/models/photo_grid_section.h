#pragma once

#include <QString>

namespace zentu {

// One dated run of a photo grid's rows: its heading, a line under it, and the rows it covers.
struct PhotoGridSection {
  QString title;
  QString subtitle;
  int firstRow;
  int rowCount;
};

}  // namespace zentu
