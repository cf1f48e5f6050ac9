// SPDX-License-Identifier: GPL-3.0-or-later
// Which folder names are libraries of other photo applications.

#include "app/services/ingest/photo_app_bundles.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

TEST(PhotoAppBundleTest, NamesAreRecognisedByExactNameOrSuffix) {
  const std::pair<const char*, bool> cases[] = {
      {"Photo Booth Library", true},
      {"photo booth library", false},      // the exact name only
      {"Photo Booth Library 2", false},
      {"MyTrip.photoslibrary", true},
      {"X.APLIBRARY", true},               // suffixes in any case
      {"Old.MigratedPhotoLibrary", true},
      {".photoslibrary", false},           // nothing before the dot
      {"photoslibrary", false},
      {"a.photoslibrary.zip", false},
      {"a.photoslibraryx", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(isPhotoAppBundleName(QString::fromLatin1(name)), expected) << name;
}

TEST(PhotoAppBundleTest, PathsInsideABundleAreRecognisedAtAnyDepth) {
  const std::pair<const char*, bool> cases[] = {
      {"/home/u/Pictures/Trip.photoslibrary/originals/a.jpg", true},
      {"/home/u/Pictures/Trip.photoslibrary", true},
      {"/home/u/Photo Booth Library/Pictures/b.jpg", true},
      {"/home/u/Pictures/a.photoslibrary.jpg", false},  // a photo whose name merely contains the word
      {"/home/u/Pictures/2021/a.jpg", false},
      {"/home/u/.photoslibrary/a.jpg", false},
      {"relative/X.aplibrary/a.jpg", true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(isInsidePhotoAppBundle(QString::fromLatin1(path)), expected) << path;
}

}  // namespace
}  // namespace zentu
