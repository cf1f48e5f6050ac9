// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the first-run wizard is done. A library that already has scan folders (set up by an
// earlier version) counts as onboarded from the start.

#include <QObject>

namespace zentu {

class DatabaseService;

class OnboardingState : public QObject {
  Q_OBJECT

 public:
  // Reads the stored flag; when it is unset but the library has a scan folder, stores it and
  // starts onboarded without notifying.
  explicit OnboardingState(DatabaseService& database, QObject* parent = nullptr);

  bool isOnboarded() const { return _onboarded; }
  // Stores the flag and notifies; does nothing once onboarded.
  void markOnboarded();

 Q_SIGNALS:
  void changed();

 private:
  DatabaseService& _database;
  bool _onboarded = false;
};

}  // namespace zentu
