// SPDX-License-Identifier: GPL-3.0-or-later
// The setting that binds the session file to this installation's context text.

#include "app/services/library/database_service.h"

namespace zentu {
namespace {

const QString kEntropyKey = QStringLiteral("secure_storage_entropy");
// Used while no value is stored; storing another one makes files sealed under this one unreadable.
const QString kDefaultEntropy = QStringLiteral("kw.dorsun.bin.seq.r4");

}  // namespace

QString DatabaseService::getSecureStorageEntropy() {
  const auto stored = _getSetting(kEntropyKey);
  return stored && !stored->isEmpty() ? *stored : kDefaultEntropy;
}

void DatabaseService::setSecureStorageEntropy(const QString& entropy) { _setSetting(kEntropyKey, entropy); }

}  // namespace zentu
