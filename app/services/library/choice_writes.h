// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A user's choice (a setting, a switch, a panel's width) stored on the library's write line, off
// the UI thread: a library that another connection is writing to holds the line, never the
// window. A choice the library refuses for now is said to be saved later, once, and is tried
// again; one it refuses otherwise, or past every try, is said not saved. The screen shows the
// choice at once either way.

#include "app/services/library/ordered_library_writes.h"

#include <QString>

#include <functional>

namespace zentu {

class DatabaseService;

class ChoiceWrites {
 public:
  static inline const QString kSavedLaterNotice =
      QStringLiteral("The library is busy: your change will be saved as soon as it is free.");
  static inline const QString kNotSavedNotice =
      QStringLiteral("Your change could not be saved to the library. Please try again.");
  static constexpr int kNoticeMs = 4000;
  // How often a refused choice is tried (each try waits for the library's busy timeout).
  static constexpr int kAttempts = 12;

  // `showNotice` may be empty: a refusal is then only logged.
  ChoiceWrites(DatabaseService& store, std::function<void(const QString&, int)> showNotice);

  // `saved` on the UI thread once the choice is stored; never after this object went.
  void save(std::function<void(DatabaseService&)> write, std::function<void()> saved = {});

 private:
  void _save(std::function<void(DatabaseService&)> write, std::function<void()> saved, int attempt);

  OrderedLibraryWrites _writes;
  std::function<void(const QString&, int)> _showNotice;
};

}  // namespace zentu
