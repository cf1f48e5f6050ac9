// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/app_side/deep_link_channel.h"

#include "engine/channels/method_channel.h"

namespace zentu::engine {

// Installs one handler that owns both callbacks and tells them apart by method name. The name is
// checked before the argument, so an unknown method is reported as not implemented even when its
// argument is not text.
DeepLinkChannel::DeepLinkChannel(BinaryMessenger& messenger, Handler handler, FileHandler onFile)
    : _messenger(messenger) {
  MethodChannel(_messenger, kChannel)
      .setMethodCallHandler([handler = std::move(handler), onFile = std::move(onFile)](const MethodCall& call,
                                                                                       MethodReply reply) {
        const bool isFile = call.method == kOpenFile;
        if (call.method != kOpen && !isFile) {
          reply.notImplemented();
          return;
        }
        const std::string* text = call.arguments.asString();
        if (text == nullptr) {
          reply.error("bad_arguments", isFile ? "openFile takes the path as text" : "open takes the link as text");
          return;
        }
        // The reply goes out before the callback runs, so nothing the callback does can alter the
        // answer; an empty callback still gives success.
        reply.success();
        if (isFile) {
          if (onFile) onFile(*text);
        } else if (handler) {
          handler(*text);
        }
      });
}

DeepLinkChannel::~DeepLinkChannel() { MethodChannel(_messenger, kChannel).setMethodCallHandler(nullptr); }

}  // namespace zentu::engine
