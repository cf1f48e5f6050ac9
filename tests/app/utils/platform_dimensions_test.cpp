// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/platform_dimensions.h"

#include <gtest/gtest.h>

namespace zentu::platform_dimensions {
namespace {

// One row of the table: the platform name and the raw version text that go in, and the bucket that
// must come out.
struct BucketCase {
  const char* platform;
  const char* version;
  const char* bucket;
};

// The rows stand in for the boundaries of the rules. Build 21999 stays Windows 10 and 22000
// becomes Windows 11, but only when the text says release 10, so Windows 8 with build 22000 stays
// Windows 8. The server row with 02019 keeps its leading zero, so that number has to be carried as
// text and not through an integer.
TEST(BucketOsVersionTest, BucketsByPlatformAndMajorRelease) {
  const BucketCase cases[] = {
      // Windows 11 reports release 10; the build number decides.
      {"windows", "\"Windows 10 Pro\" 10.0 (Build 22000)", "Windows 11"},
      {"windows", "\"Windows 10 Home\" 10.0 (Build 22631)", "Windows 11"},
      {"windows", "\"Windows 10 Pro\" 10.0 (Build 21999)", "Windows 10"},
      {"windows", "Windows 10 Enterprise", "Windows 10"},
      {"windows", "Windows 10 (Build  22621)", "Windows 11"},
      {"windows", "Windows 10 (build 22621)", "Windows 10"},  // patterns are case-sensitive
      {"windows", "Windows 8 (Build 22000)", "Windows 8"},
      // Server editions keep their own number as written, whatever the build.
      {"windows", "Windows Server 2022 Datacenter (Build 20348)", "Windows Server 2022"},
      {"windows", "Windows  Server\t2019 (Build 30000)", "Windows Server 2019"},
      {"windows", "Windows Server 02019", "Windows Server 02019"},
      // Without "Windows" and a number, or a number beyond an integer.
      {"windows", "10.0.19045", "Windows (unknown)"},
      {"windows", "windows 10", "Windows (unknown)"},
      {"windows", "Windows XP", "Windows (unknown)"},
      {"windows", "Windows 99999999999999999999", "Windows (unknown)"},
      {"macOS", "Version 14.4.1 (Build 23E224)", "macOS 14"},
      {"macOS", "Version Sonoma", "macOS (unknown)"},
      {"iOS", "17.2", "iOS 17"},
      {"android", "14 (API 34)", "Android 14"},
      {"android", "UpsideDownCake", "Android (unknown)"},
      {"linux", "Debian GNU/Linux 12 (bookworm)", "Linux"},
      {"linux", "anything at all", "Linux"},
      {"fuchsia", "1.0", "unknown"},
      {"Windows", "Windows 11", "unknown"},  // platform names are compared exactly
      // A blank version text gives "unknown" on every platform.
      {"windows", "  ", "unknown"},
      {"macOS", "", "unknown"},
      {"linux", "\t\n", "unknown"},
      {"android", " ", "unknown"},
  };
  for (const BucketCase& c : cases) {
    // A failure inside the loop would show only the shared line below, so the trace adds which row
    // was running.
    SCOPED_TRACE(std::string(c.platform) + " / " + c.version);
    // The left side is a std::string, so the comparison with the bucket goes by content and not by
    // pointer.
    EXPECT_EQ(bucketOsVersion(QString::fromUtf8(c.platform), QString::fromUtf8(c.version)).toStdString(), c.bucket);
  }
}

TEST(BucketOsVersionTest, HelpersFindTheFirstDigitsAndTheBuild) {
  // The leading letter is skipped and the digits end at the dot, so 12 comes out and the 3 plays
  // no part.
  EXPECT_EQ(firstMajor(QStringLiteral("v12.3")), 12);
  // Text without digits gives no value, which callers can tell apart from a release 0.
  EXPECT_EQ(firstMajor(QStringLiteral("no digits")), std::nullopt);
  EXPECT_EQ(buildNumber(QStringLiteral("x (Build 22000) y")), 22000);
  // The build counts only with white space after the word and a closing parenthesis after the
  // digits; this line and the next each drop one of the two.
  EXPECT_EQ(buildNumber(QStringLiteral("(Build22000)")), std::nullopt);
  EXPECT_EQ(buildNumber(QStringLiteral("(Build 22000")), std::nullopt);
}

}  // namespace
}  // namespace zentu::platform_dimensions
