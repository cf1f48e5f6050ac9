// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The file at a path opened as the scan's check opens it, for tests that hand a file to a step
// of indexing. Throws when it cannot be opened.

#include "app/services/ingest/checked_file.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace zentu::testing {

inline std::shared_ptr<const CheckedFile> checkedFileOf(const QString& path) {
  std::shared_ptr<const CheckedFile> file = CheckedFile::open(path);
  if (!file) throw std::runtime_error("cannot open " + path.toStdString());
  return file;
}

}  // namespace zentu::testing
