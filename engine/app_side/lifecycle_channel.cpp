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

}  // namespace

LifecycleChannel::LifecycleChannel(BinaryMessenger& messenger, Teardown prepareToTerminate) : _messenger(messenger) {
  MethodChannel(_messenger, kChannel)
      .setMethodCallHandler([teardown = std::move(prepareToTerminate)](const MethodCall& call, MethodReply reply) {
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
