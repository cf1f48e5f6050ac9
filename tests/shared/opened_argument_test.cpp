// SPDX-License-Identifier: GPL-3.0-or-later
// What zentu's positional arguments become before they reach the running instance: links as they
// came, files and folders as clean absolute paths, whatever cannot be a file here as it came.

#include "shared/opened_argument.h"

#include <gtest/gtest.h>

#include <string>

namespace zentu {
namespace {

// Each row gives an argument and what openedArgument must make of it when typed in one fixed
// working folder. The parameterized test checks the rows one by one, and a separate plain test
// covers an empty working folder. Results are compared as strings, and the folders named need not
// exist.
struct OpenedCase {
  const char* name;
  std::string argument;
  std::string expected;
};

// Relative rows resolve against this folder: "../Videos/dive.mp4" drops "Pictures" and becomes
// "/home/ana/Videos/dive.mp4".
constexpr std::string_view kTypedIn = "/home/ana/Pictures";

class OpenedArgumentTest : public ::testing::TestWithParam<OpenedCase> {};

TEST_P(OpenedArgumentTest, BecomesWhatTheRunningInstanceOpens) {
  const OpenedCase& c = GetParam();
  EXPECT_EQ(openedArgument(c.argument, kTypedIn), c.expected);
}

// A file link is decoded only if it can name a local path: another host, a "%" without two hex
// digits or an encoded NUL brings back the whole argument unchanged. The fragment ends at a
// literal "#", while "%23" becomes part of the name. A trailing slash is dropped except for the
// root, and an empty argument stays empty instead of becoming the working folder.
INSTANTIATE_TEST_SUITE_P(
    Arguments, OpenedArgumentTest,
    ::testing::Values(
        OpenedCase{"plainPath", "/home/ana/Pictures/beach.jpg", "/home/ana/Pictures/beach.jpg"},
        OpenedCase{"pathWithDots", "/home/ana/./Pictures/../Pictures/beach.jpg", "/home/ana/Pictures/beach.jpg"},
        OpenedCase{"relativePath", "2024/beach.jpg", "/home/ana/Pictures/2024/beach.jpg"},
        OpenedCase{"relativeUp", "../Videos/dive.mp4", "/home/ana/Videos/dive.mp4"},
        OpenedCase{"nameWithColon", "IMG 10:30.jpg", "/home/ana/Pictures/IMG 10:30.jpg"},
        OpenedCase{"fileUriWithEscapesAndSpaces", "file:///home/ana/My%20Photos/caf%C3%A9%20%2B%20bar%25.jpg",
                   "/home/ana/My Photos/café + bar%.jpg"},
        OpenedCase{"fileUriPlusIsAPlus", "file:///home/ana/a+b.jpg", "/home/ana/a+b.jpg"},
        OpenedCase{"fileUriLocalhost", "file://localhost/home/ana/beach.jpg", "/home/ana/beach.jpg"},
        OpenedCase{"fileUriOneSlash", "file:/home/ana/beach.jpg", "/home/ana/beach.jpg"},
        OpenedCase{"fileUriUpperScheme", "FILE:///home/ana/beach.jpg", "/home/ana/beach.jpg"},
        OpenedCase{"fileUriEscapedHash", "file:///home/ana/%23one.jpg#fragment", "/home/ana/#one.jpg"},
        OpenedCase{"fileUriOtherHost", "file://nas/photos/beach.jpg", "file://nas/photos/beach.jpg"},
        OpenedCase{"fileUriBadEscape", "file:///home/ana/100%.jpg", "file:///home/ana/100%.jpg"},
        OpenedCase{"fileUriNul", "file:///home/ana/a%00b.jpg", "file:///home/ana/a%00b.jpg"},
        OpenedCase{"zentuLinkStillWorks", "zentu://open?code=ZNTU1:AAECAwQF", "zentu://open?code=ZNTU1:AAECAwQF"},
        OpenedCase{"otherScheme", "smb://nas/photos/beach.jpg", "smb://nas/photos/beach.jpg"},
        OpenedCase{"folder", "/media/ana/CARD/DCIM/", "/media/ana/CARD/DCIM"},
        OpenedCase{"folderUri", "file:///media/ana/CARD/DCIM/", "/media/ana/CARD/DCIM"},
        OpenedCase{"missingFileIsStillAPath", "not-there.jpg", "/home/ana/Pictures/not-there.jpg"},
        OpenedCase{"root", "/", "/"},
        OpenedCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<OpenedCase>& info) { return std::string(info.param.name); });

// TEST does not use the fixture class, so GetParam is unavailable here. It runs as
// OpenedArgumentTest, the rows above as Arguments/OpenedArgumentTest, which matters when
// filtering.
TEST(OpenedArgumentTest, ARelativePathWithoutAWorkingFolderStaysAsItCame) {
  // With no folder to join, the relative name is not made absolute; an absolute path needs none.
  EXPECT_EQ(openedArgument("beach.jpg", ""), "beach.jpg");
  EXPECT_EQ(openedArgument("/home/ana/beach.jpg", ""), "/home/ana/beach.jpg");
}

}  // namespace
}  // namespace zentu
