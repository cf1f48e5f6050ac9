// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a platform layer offers for sealing secrets at rest. Declared here, beside the layers that
// implement it, so that they never reach up into the services that use it.

#include <QByteArray>

#include <optional>

namespace zentu {

// Seals bytes so that only this user on this computer can open them again. Both directions are
// synchronous and give none on any failure, never throwing.
class DataProtector {
 public:
  virtual ~DataProtector() = default;
  virtual std::optional<QByteArray> protect(const QByteArray& plain) = 0;
  virtual std::optional<QByteArray> unprotect(const QByteArray& sealed) = 0;
};

}  // namespace zentu
