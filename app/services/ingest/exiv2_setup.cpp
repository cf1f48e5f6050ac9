// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/exiv2_setup.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace zentu {

// Runs the exiv2 set-up a single time; concurrent first callers wait until it finishes, later ones
// return immediately.
void prepareExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::XmpParser::initialize();
    Exiv2::enableBMFF(true);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  });
}

}  // namespace zentu
