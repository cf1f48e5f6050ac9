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

}  // namespace zentu
