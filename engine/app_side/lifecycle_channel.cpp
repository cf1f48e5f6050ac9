// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/app_side/lifecycle_channel.h"

#include "engine/channels/method_channel.h"

#include <exception>

namespace zentu::engine {
namespace {

// Runs on after the call's handler returned; the reply and the teardown are its own copies, so
// it does not depend on the channel object still being there.
QCoro::Task<void> prepareAndAnswer(LifecycleChannel::Teardown teardown, MethodReply reply) {
  try {
    co_await teardown();
    reply.success();
  } catch (const std::exception& e) {
    reply.error(LifecycleChannel::kTeardownFailedCode, e.what());
  } catch (...) {
    reply.error(LifecycleChannel::kTeardownFailedCode, "unknown failure");
  }
}

// The exit goes ahead whatever the work before it did.
QCoro::Task<void> answerExitRequest(LifecycleChannel::Teardown beforeExit, MethodReply reply) {
  try {
    if (beforeExit) co_await beforeExit();
  } catch (...) {
  }
  reply.success(EncodableValue(EncodableMap{{EncodableValue("response"), EncodableValue("exit")}}));
}

}  // namespace

LifecycleChannel::LifecycleChannel(BinaryMessenger& messenger, Teardown prepareToTerminate, Teardown beforeExit)
    : _messenger(messenger) {
  MethodChannel(_messenger, kChannel)
      .setMethodCallHandler([teardown = std::move(prepareToTerminate), beforeExit = std::move(beforeExit)](
                                const MethodCall& call, MethodReply reply) {
        if (call.method == kRequestAppExit) {
          answerExitRequest(beforeExit, reply);
          return;
        }
        if (call.method != kPrepareToTerminate || !teardown) {
          reply.success();
          return;
        }
        // The task goes on by itself when it suspends; it answers when it ends.
        prepareAndAnswer(teardown, reply);
      });
}

LifecycleChannel::~LifecycleChannel() { MethodChannel(_messenger, kChannel).setMethodCallHandler(nullptr); }

}  // namespace zentu::engine
