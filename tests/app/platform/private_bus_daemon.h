// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A D-Bus session bus daemon of the test's own, running until the object goes.

#include "support/address_child.h"

#include <QByteArray>
#include <QString>

namespace zentu::testing {

class BusDaemon {
 public:
  // Starts the daemon and reads its address; false with the reason in `whyNot`.
  bool start(QString* whyNot);

  QByteArray address;

 private:
  AddressChild _daemon;
};

}  // namespace zentu::testing
