// SPDX-License-Identifier: GPL-3.0-or-later
// What the composition root keeps while the library opens, which its destructor needs whole.
#pragma once

#include "app/app_root.h"
#include "app/services/library/library_opening.h"
#include "app/utils/timer_source.h"

namespace zentu {

struct AppRoot::LibraryOpen {
  // A root that goes while the open runs stops it (its update rolls back) and hears no more.
  ~LibraryOpen() {
    opening->forget();
    opening->cancel();
  }

  std::shared_ptr<LibraryOpening> opening = std::make_shared<LibraryOpening>();
  std::unique_ptr<Timer> noticeDue;
  // The page shows once both hold: the open updates the library, and it has been long.
  bool updating = false;
  bool late = false;
  bool pageShown = false;
};

}  // namespace zentu
