// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/onboarding_state.h"

#include "app/services/library/database_service.h"

namespace zentu {

// Mirrors the database's onboarded flag in a member that only goes from false to true. The
// database is written before the member, so a throwing write leaves it false.
OnboardingState::OnboardingState(DatabaseService& database, QObject* parent)
    : QObject(parent), _database(database), _onboarded(database.isOnboarded()) {
  if (!_onboarded && _database.countScanFolders() > 0) {
    _database.setOnboarded();
    _onboarded = true;
  }
}

void OnboardingState::markOnboarded() {
  if (_onboarded) return;
  _database.setOnboarded();
  _onboarded = true;
  Q_EMIT changed();
}

}  // namespace zentu
