// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/read_in_turn.h"

#include <utility>

namespace zentu::home {

void ReadInTurn::ask() {
  if (_running) {
    _again = true;
    return;
  }
  _running = true;
  _start();
}

void ReadInTurn::applied() {
  // The flag is cleared before ask(), which may start a read. ended() must come first, or ask()
  // would only note another.
  if (std::exchange(_again, false)) ask();
}

}  // namespace zentu::home
