// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/lifecycle_call.h"

#include "engine/channels/standard_codec.h"

namespace zentu::host {

// Builds the two lifecycle messages as encoded bytes ready to send; they differ only in method
// name, and the default-constructed value encodes as null.
engine::Bytes prepareToTerminateCall() {
  return engine::StandardCodec::encodeMethodCall(engine::MethodCall{"prepareToTerminate", engine::EncodableValue()});
}

engine::Bytes requestAppExitCall() {
  return engine::StandardCodec::encodeMethodCall(engine::MethodCall{"requestAppExit", engine::EncodableValue()});
}

}  // namespace zentu::host
