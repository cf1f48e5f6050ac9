// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Handoff codes: a short text that names a set of photos by the beginnings of their file
// hashes, so that a selection can travel from an AI assistant's answer or another device to
// this application by copy and paste. The text form is the marker "ZNTU1:" followed by the
// unpadded Base64url encoding of 6-byte groups, each the first 6 bytes of one file's SHA-256.
// This application only reads codes.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentu {

// Why a pasted text is not a handoff code; what() is "HandoffCodeDecodeError(<message>)".
class HandoffCodeDecodeError : public std::runtime_error {
 public:
  explicit HandoffCodeDecodeError(std::string message);
  // The reason alone, for showing to the user.
  const std::string& message() const { return _message; }

 private:
  std::string _message;
};

// The file-hash prefixes a code names (12 lower-case hex digits each), in order, duplicates
// kept. The code may sit inside surrounding text; the first "ZNTU1:" followed by Base64url
// characters is taken. Throws HandoffCodeDecodeError when the text holds no valid code.
std::vector<std::string> decodeHandoffCode(std::string_view text);

}  // namespace zentu
