#pragma once

// A D-Bus session bus daemon of the test's own, running until the object goes.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace zentu::testing {

class BusDaemon {
 public:
  BusDaemon() = default;
  ~BusDaemon();
  BusDaemon(const BusDaemon&) = delete;
  BusDaemon& operator=(const BusDaemon&) = delete;

  // Starts the daemon and reads its address; false with the reason in `whyNot`.
  bool start(QString* whyNot);

  QByteArray address;

 private:
  pid_t _pid = -1;
};

}  // namespace zentu::testing
