// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A cryptographically secure source of random bytes, injected so that tests can make the
// values that depend on it predictable.

#include <QByteArray>
#include <QRandomGenerator>

namespace zentu {

class SecureRandom {
 public:
  virtual ~SecureRandom() = default;
  // `count` random bytes.
  virtual QByteArray bytes(qsizetype count) = 0;
};

// The operating system's source (getrandom on Linux).
class SystemSecureRandom final : public SecureRandom {
 public:
  QByteArray bytes(qsizetype count) override {
    QByteArray result(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
      result[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return result;
  }
};

}  // namespace zentu
