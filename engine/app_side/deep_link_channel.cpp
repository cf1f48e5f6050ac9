// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/app_side/deep_link_channel.h"

#include "engine/channels/method_channel.h"

namespace zentu::engine {

DeepLinkChannel::DeepLinkChannel(BinaryMessenger& messenger, Handler handler) : _messenger(messenger) {
  MethodChannel(_messenger, kChannel)
      .setMethodCallHandler([handler = std::move(handler)](const MethodCall& call, MethodReply reply) {
        if (call.method != kOpen) {
          reply.notImplemented();
          return;
        }
        const std::string* link = call.arguments.asString();
        if (link == nullptr) {
          reply.error("bad_arguments", "open takes the link as text");
          return;
        }
        reply.success();
        if (handler) handler(*link);
      });
}

DeepLinkChannel::~DeepLinkChannel() { MethodChannel(_messenger, kChannel).setMethodCallHandler(nullptr); }

}  // namespace zentu::engine
