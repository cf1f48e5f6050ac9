// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The message of what `action` throws, for tests of refusals: "no error" when it throws nothing.

#include <exception>
#include <string>

namespace zentu::testing {

std::string errorOf(const auto& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace zentu::testing
