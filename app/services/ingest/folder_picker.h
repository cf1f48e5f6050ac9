// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Asks the user for a folder to index. The settings screen and the onboarding wizard call it
// with the title "Choose a folder to index"; the desktop build implements it with the system's
// folder dialog, tests with a scripted answer.

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zentu {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // The chosen folder's path, or nothing when the user cancels.
  virtual QCoro::Task<std::optional<QString>> pickDirectory(QString title, std::optional<QString> initialFolder) = 0;
};

}  // namespace zentu
