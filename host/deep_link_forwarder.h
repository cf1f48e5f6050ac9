// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Hands "zentu://" links to the application over the engine's "zentu/deepLink" channel, as the
// method call "open" with the link as its text argument: the links of the first start and those
// a second start forwards. Links that come before the application is loaded wait here until
// the messenger is attached, in arrival order; only the newest few are kept.

#include "engine/binary_messenger.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace zentu::host {

inline constexpr char kDeepLinkChannel[] = "zentu/deepLink";

// The "open" call carrying one link, in the engine's standard method codec.
engine::Bytes openDeepLinkCall(const std::string& link);

class DeepLinkForwarder {
 public:
  static constexpr std::size_t kMaxWaiting = 8;

  // Sends what waited, then every later link at once. The messenger must outlive this object.
  void attach(engine::BinaryMessenger& messenger);
  // Sends (or keeps) each argument that is a deep link; other arguments are not links.
  void forward(const std::vector<std::string>& arguments);

 private:
  void _send(const std::string& link);

  engine::BinaryMessenger* _messenger = nullptr;
  std::deque<std::string> _waiting;
};

}  // namespace zentu::host
