// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace zentu::platform_dimensions {

// The operating system as product analytics reports it: a coarse bucket ("Windows 11",
// "macOS 14", "Linux", …) rather than the raw version text, so events group by major release.
// The platform name is the platform's own ("windows", "macOS", "iOS", "android", "linux").
// (The analytics service keeps a variant of its own, zentu::bucketOsVersion, that names the Linux
// distribution; this one follows the platforms' reports exactly and buckets all Linux as "Linux".)
QString bucketOsVersion(const QString& platform, const QString& versionText);

// The first run of decimal digits in the text, or none.
std::optional<int> firstMajor(const QString& text);
// The digits of "(Build <digits>)" in the text, or none.
std::optional<int> buildNumber(const QString& text);

}  // namespace zentu::platform_dimensions
