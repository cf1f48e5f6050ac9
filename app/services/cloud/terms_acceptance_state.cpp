// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/terms_acceptance_state.h"

#include "app/services/library/database_service.h"

namespace zentu {

TermsAcceptanceState::TermsAcceptanceState(DatabaseService& database, QObject* parent)
    : QObject(parent), _database(database), _accepted(database.getTermsAcceptedVersion() == kCurrentTermsVersion) {}

void TermsAcceptanceState::accept() {
  if (_accepted) return;
  // The store is written first: if recording throws, the flag stays false and no signal goes out,
  // so a later call can try again.
  _database.recordTermsAcceptance(kCurrentTermsVersion);
  _accepted = true;
  Q_EMIT changed();
}

}  // namespace zentu
