// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Hands pending uploads to a background relay of the system while the application is suspended,
// and takes the relay's answers back when it resumes. Only hosts that suspend applications have
// such a relay: on every other host the platform gate answers false and each operation returns
// its empty result at once, reading, writing and creating nothing.

#include "engine/app_host.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zentu {

struct RelayIngestResult {
  int ingested = 0;
  int failed = 0;
  int skipped = 0;
  bool operator==(const RelayIngestResult&) const = default;
};

class UploadRelayService {
 public:
  using PlatformGate = std::function<bool()>;
  static inline const QString kRelayFolderName = QStringLiteral("upload_relay");

  // `appFolder`: where the relay folder would be (it is never created here).
  UploadRelayService(QString appFolder, PlatformGate gate);

  QString relayFolder() const;
  // Follows the application's lifecycle where the gate allows.
  void attach(engine::AppHost& host);
  QCoro::Task<int> spool();
  QCoro::Task<RelayIngestResult> ingestResponses();
  QCoro::Task<RelayIngestResult> resumeSync();
  QCoro::Task<void> cancelAndClear();
  // Inactive or paused: spool; resumed: resumeSync.
  void onLifecycle(engine::LifecycleState state);

 private:
  QString _appFolder;
  PlatformGate _gate;
  bool _attached = false;
};

}  // namespace zentu
