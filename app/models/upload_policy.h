// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace zentu {

// When thumbnails go up for image embeddings.
enum class UploadPolicy { always, auto_, never };

inline QString uploadPolicyName(UploadPolicy policy) {
  switch (policy) {
    case UploadPolicy::always: return QStringLiteral("always");
    case UploadPolicy::auto_: return QStringLiteral("auto");
    case UploadPolicy::never: return QStringLiteral("never");
  }
  return QStringLiteral("auto");
}

inline std::optional<UploadPolicy> uploadPolicyFromName(const QString& name) {
  for (auto p : {UploadPolicy::always, UploadPolicy::auto_, UploadPolicy::never}) {
    if (uploadPolicyName(p) == name) return p;
  }
  return std::nullopt;
}

// Under `auto`, a run starts on its own only while fewer items than this wait; a larger backlog
// is left to the user, who sees its size on Home and may not want it all sent at once.
inline constexpr qint64 kAutoUploadThreshold = 50;

// Whether a run may start without the user asking: `never` starts none, `always` one whenever
// anything waits, `auto` one while fewer than kAutoUploadThreshold items wait.
inline bool shouldStartAutomaticUpload(UploadPolicy policy, qint64 pending) {
  if (pending < 1) return false;
  switch (policy) {
    case UploadPolicy::always: return true;
    case UploadPolicy::auto_: return pending < kAutoUploadThreshold;
    case UploadPolicy::never: return false;
  }
  return false;
}

// Holds back a large automatic run on a metered network when the user asked for Wi-Fi only:
// true exactly when the setting is on, the network kind is "cellular" and more than 800 items
// wait. Kinds other than "cellular" (this platform reports "unknown") never hold a run back.
inline bool deferBulkUploadOnCellular(const QString& networkKind, qint64 pending, bool wifiOnly) {
  return wifiOnly && networkKind == QStringLiteral("cellular") && pending > 800;
}

}  // namespace zentu
