// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/private_mode_state.h"

namespace zentu {

// Routes both switches through one setter that stores the flag before signalling, so a connected
// slot reads the new value.
PrivateModeState::PrivateModeState(QObject* parent) : QObject(parent) {}

void PrivateModeState::enter() { _set(true); }
void PrivateModeState::exit() { _set(false); }

void PrivateModeState::_set(bool value) {
  if (_private == value) return;
  _private = value;
  Q_EMIT changed();
}

}  // namespace zentu
