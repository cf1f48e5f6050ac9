// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Hands "zentu://" links to the application over the engine's "zentu/deepLink" channel, as the
// method call "open" with the link as its text argument: the links of the first start and those
// a second start forwards. Files and folders to open ("Open with Zentu") go the same way as the
// call "openFile", with the path as the start made it (see openedArgument). What comes before
// the application is loaded waits here until the messenger is attached, in arrival order; only
// the newest few are kept.

#include "engine/binary_messenger.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace zentu::host {

inline constexpr char kDeepLinkChannel[] = "zentu/deepLink";

// The "open" call carrying one link, in the engine's standard method codec.
engine::Bytes openDeepLinkCall(const std::string& link);
// The "openFile" call carrying one file or folder to open.
engine::Bytes openFileCall(const std::string& path);

class DeepLinkForwarder {
 public:
  static constexpr std::size_t kMaxWaiting = 8;

  // Sends what waited, then every later link at once. The messenger must outlive this object.
  void attach(engine::BinaryMessenger& messenger);
  // Sends (or keeps) each argument that is a deep link; other arguments are not links.
  void forward(const std::vector<std::string>& arguments);
  // Sends (or keeps) every argument in order: a deep link as such, any other as a file to open
  // (the positional arguments as openedArgument made them; the application checks each and says
  // why it cannot open one).
  void forwardOpened(const std::vector<std::string>& arguments);

 private:
  // One call waiting or going out: the encoded call, ready to send.
  void _sendOrKeep(engine::Bytes call);

  engine::BinaryMessenger* _messenger = nullptr;
  std::deque<engine::Bytes> _waiting;
};

}  // namespace zentu::host
