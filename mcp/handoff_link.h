// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The road by which the server hands a set of items to the running program: a handoff code (the
// form the Assistant screen reads when the user pastes it) inside a "zentu://" link, which the
// desktop gives to the running program.

#include <string>
#include <vector>

namespace zentu::mcp {

// "ZNTU1:" and the unpadded Base64url text of the first 6 bytes of each file hash, in order.
// Hashes that are not at least 12 hex digits are left out.
std::string encodeHandoffCode(const std::vector<std::string>& fileHashes);

// "zentu://open?code=" and the code (Base64url needs no escaping in a query).
std::string handoffLink(const std::string& code);

}  // namespace zentu::mcp
