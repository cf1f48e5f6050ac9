// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/model_load_state.h"

namespace zentu {

void ModelLoadState::failed(const QString& model) {
  // Repeated failures of one model signal once.
  if (_failures.insert(model).second) emit changed();
}

void ModelLoadState::loaded(const QString& model) {
  // Signals even if another model's failure keeps hasFailed() true.
  if (_failures.erase(model) > 0) emit changed();
}

}  // namespace zentu
