// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/deep_link_forwarder.h"

#include "engine/channels/standard_codec.h"
#include "host/entry_arguments.h"

namespace zentu::host {

engine::Bytes openDeepLinkCall(const std::string& link) {
  return engine::StandardCodec::encodeMethodCall(engine::MethodCall{"open", engine::EncodableValue(link)});
}

engine::Bytes openFileCall(const std::string& path) {
  return engine::StandardCodec::encodeMethodCall(engine::MethodCall{"openFile", engine::EncodableValue(path)});
}

void DeepLinkForwarder::attach(engine::BinaryMessenger& messenger) {
  _messenger = &messenger;
  while (!_waiting.empty()) {
    // The application answers nothing worth waiting for; it logs and shows what it cannot open.
    _messenger->send(kDeepLinkChannel, _waiting.front());
    _waiting.pop_front();
  }
}

void DeepLinkForwarder::forward(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (isDeepLink(argument)) _sendOrKeep(openDeepLinkCall(argument));
  }
}

void DeepLinkForwarder::forwardOpened(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    _sendOrKeep(isDeepLink(argument) ? openDeepLinkCall(argument) : openFileCall(argument));
  }
}

void DeepLinkForwarder::_sendOrKeep(engine::Bytes call) {
  if (_messenger != nullptr) {
    _messenger->send(kDeepLinkChannel, call);
    return;
  }
  // Someone starting the program over and over while it loads: the newest win.
  if (_waiting.size() == kMaxWaiting) _waiting.pop_front();
  _waiting.push_back(std::move(call));
}

}  // namespace zentu::host
