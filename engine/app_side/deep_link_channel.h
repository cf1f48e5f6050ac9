// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application's end of "zentu/deepLink". The host calls "open" with a "zentu://" link as
// its text argument, for a link the program was started with or one a second start forwarded;
// it calls "openFile" with a file or folder to open ("Open with Zentu"), as the start's positional
// argument became (an absolute path, or what could not be made one, for the application to refuse).
// The link goes to the handler as it came; the call is answered with success at once, since the
// host has nobody to show an outcome to. A call without a text argument, or any other method,
// is answered with the error "bad_arguments" or as not implemented, and reaches no handler.

#include "engine/binary_messenger.h"

#include <functional>
#include <string>

namespace zentu::engine {

class DeepLinkChannel {
 public:
  static constexpr const char* kChannel = "zentu/deepLink";
  static constexpr const char* kOpen = "open";
  static constexpr const char* kOpenFile = "openFile";

  using Handler = std::function<void(const std::string& link)>;
  using FileHandler = std::function<void(const std::string& path)>;

  // Serves the channel from now until destruction. The messenger must outlive this object.
  DeepLinkChannel(BinaryMessenger& messenger, Handler handler, FileHandler onFile = {});
  ~DeepLinkChannel();
  DeepLinkChannel(const DeepLinkChannel&) = delete;
  DeepLinkChannel& operator=(const DeepLinkChannel&) = delete;

 private:
  BinaryMessenger& _messenger;
};

}  // namespace zentu::engine
