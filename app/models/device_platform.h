// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the account's devices are named on screen from the platform word the cloud service sends
// ("macos", "windows", "linux", "ios", "android" or another word).

#include <QString>

namespace zentu::device_platform {

enum class Kind { computer, phone, other };

Kind kindOf(const QString& platform);
// The device's own noun ("Mac", "PC", "iPhone", ...) for a device without a name; "Device" for
// a platform outside the list.
QString deviceNoun(const QString& platform);
// The operating system's proper name ("macOS", "iOS", ...); another word as sent, and
// "Unknown system" when none was sent.
QString systemName(const QString& platform);

}  // namespace zentu::device_platform
