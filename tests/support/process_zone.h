// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The computer's time zone for a test: TZ set for the life of the object, the one before given
// back at its end.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace zentu::testing {

class ProcessZone {
 public:
  explicit ProcessZone(const char* zone) : _before(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~ProcessZone() {
    if (_had) {
      qputenv("TZ", _before);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }
  ProcessZone(const ProcessZone&) = delete;
  ProcessZone& operator=(const ProcessZone&) = delete;

 private:
  QByteArray _before;
  bool _had;
};

}  // namespace zentu::testing
