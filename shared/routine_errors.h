// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two kinds of refusal of the pure model routines (pre- and post-processing, alignment,
// clustering). The worker that runs them answers a failed request with the exception's text, so
// the text says which kind it was: an argument the caller got wrong, named when it has a name,
// or a state that should not occur, such as a model output of the wrong size.

#include <stdexcept>
#include <string>

namespace zentu {

class ArgumentError : public std::invalid_argument {
 public:
  // "Invalid argument(s): " and the message.
  explicit ArgumentError(const std::string& message) : std::invalid_argument("Invalid argument(s): " + message) {}
  // "Invalid argument(s) (name): " and the message.
  ArgumentError(const std::string& name, const std::string& message)
      : std::invalid_argument("Invalid argument(s) (" + name + "): " + message) {}
};

class StateError : public std::logic_error {
 public:
  // "Bad state: " and the message.
  explicit StateError(const std::string& message) : std::logic_error("Bad state: " + message) {}
};

}  // namespace zentu
