// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/deep_link_forwarder.h"

#include "engine/channels/standard_codec.h"
#include "host/entry_arguments.h"

namespace zentu::host {

engine::Bytes openDeepLinkCall(const std::string& link) {
  return engine::StandardCodec::encodeMethodCall(engine::MethodCall{"open", engine::EncodableValue(link)});
}

void DeepLinkForwarder::attach(engine::BinaryMessenger& messenger) {
  _messenger = &messenger;
  while (!_waiting.empty()) {
    _send(_waiting.front());
    _waiting.pop_front();
  }
}

void DeepLinkForwarder::forward(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (!isDeepLink(argument)) continue;
    if (_messenger != nullptr) {
      _send(argument);
      continue;
    }
    // Someone starting the program over and over while it loads: the newest links win.
    if (_waiting.size() == kMaxWaiting) _waiting.pop_front();
    _waiting.push_back(argument);
  }
}

void DeepLinkForwarder::_send(const std::string& link) {
  // The application answers nothing worth waiting for; it logs what it cannot open.
  _messenger->send(kDeepLinkChannel, openDeepLinkCall(link));
}

}  // namespace zentu::host
