// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/binary_messenger.h"

namespace zentu::host {

inline constexpr char kLifecycleChannel[] = "zentu/lifecycle";

// The "prepareToTerminate" method call, with null arguments, in the engine's standard method
// codec: what the host sends on the lifecycle channel when the user closes the window.
engine::Bytes prepareToTerminateCall();

// The "requestAppExit" method call, with null arguments: the host's question, on the same close,
// whether the application may exit, sent before "prepareToTerminate".
engine::Bytes requestAppExitCall();

}  // namespace zentu::host
