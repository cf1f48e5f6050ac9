// SPDX-License-Identifier: GPL-3.0-or-later
// The names and kinds an account's devices are shown with, by the platform word the service sends.
#include "app/models/device_platform.h"

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

// Runs one table of platform words through the three lookups, which must agree on every row.
// Matching is case-sensitive: "macos" is a computer called "Mac", while "MacOS" counts as unknown,
// gets the noun "Device" and keeps its own spelling as the system name. An empty word has no
// spelling to show, so its system name is "Unknown system".
struct PlatformCase {
  const char* platform;
  device_platform::Kind kind;
  const char* noun;
  const char* system;
};

TEST(DevicePlatformTest, NamesEachPlatformProperly) {
  using device_platform::Kind;
  for (const PlatformCase& c : {PlatformCase{"macos", Kind::computer, "Mac", "macOS"},
                                PlatformCase{"windows", Kind::computer, "PC", "Windows"},
                                PlatformCase{"linux", Kind::computer, "Linux machine", "Linux"},
                                PlatformCase{"ios", Kind::phone, "iPhone", "iOS"},
                                PlatformCase{"android", Kind::phone, "Android phone", "Android"},
                                PlatformCase{"MacOS", Kind::other, "Device", "MacOS"},
                                PlatformCase{"", Kind::other, "Device", "Unknown system"}}) {
    const QString platform = QString::fromLatin1(c.platform);
    // Adds the platform word to a failure message, since all rows share the same three
    // expectations.
    SCOPED_TRACE(c.platform);
    EXPECT_EQ(device_platform::kindOf(platform), c.kind);
    EXPECT_EQ(device_platform::deviceNoun(platform), QString::fromLatin1(c.noun));
    EXPECT_EQ(device_platform::systemName(platform), QString::fromLatin1(c.system));
  }
}

}  // namespace
}  // namespace zentu::testing
