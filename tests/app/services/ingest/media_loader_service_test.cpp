// SPDX-License-Identifier: GPL-3.0-or-later
// The detail panel's picture loader: sizes, orientation, kept EXIF, cancellation and the files
// it cannot show.

#include "app/services/ingest/libheif_decoder.h"
#include "app/services/ingest/media_loader_service.h"
#include "support/await_task.h"
#include "app/services/ingest/image_test_support.h"

#include <exiv2/exiv2.hpp>

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>

namespace zentu::testing {
namespace {

// A HEIC decoder that counts its calls and can run an action while "decoding".
class ScriptedHeicDecoder final : public HeicDecoder {
 public:
  // Starts out empty, so the decoder reports failure until a test sets an answer.
  std::optional<QByteArray> answer;
  // Runs after the call is counted and before the answer is returned. The check before the call
  // matters, because calling an empty std::function throws.
  std::function<void()> during;
  // Mutable because decodeToJpeg is const, and atomic so the count stays right if decoding happens
  // on a thread other than the test's.
  mutable std::atomic<int> calls{0};

  std::optional<QByteArray> decodeToJpeg(const QByteArray&) const override {
    ++calls;
    if (during) during();
    return answer;
  }
};

// Gives nullopt when the tag is absent, so a test can tell a removed tag from an empty one.
std::optional<std::string> exifValue(const QByteArray& jpeg, const char* key) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Exiv2::Image::AutoPtr image =
      Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), static_cast<long>(jpeg.size()));
#pragma GCC diagnostic pop
  // The EXIF data stays empty until this has run; without it each lookup would come back as
  // absent.
  image->readMetadata();
  const auto it = image->exifData().findKey(Exiv2::ExifKey(key));
  if (it == image->exifData().end()) return std::nullopt;
  return it->toString();
}

class MediaLoaderTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Shared with the loader, so a test can change the script or read the count after the loader
  // exists. It must be declared before the loader, since members are initialised in declaration
  // order.
  std::shared_ptr<ScriptedHeicDecoder> heic = std::make_shared<ScriptedHeicDecoder>();
  PlatformMediaLoaderService loader{heic};

  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  std::optional<QByteArray> load(const QString& path, CancelToken token = CancelToken()) {
    return awaitTask(loader.loadOriginal(path, token));
  }
};

TEST_F(MediaLoaderTest, LargePhotosAreShrunkToTheLimitAndTurnedUpright) {
  struct Case {
    const char* name;
    const char* file;
    QSize size;
  };
  // The long side comes down to 2400 in both cases. Orientation 6 is a quarter turn, so its result
  // is 1600 wide and 2400 high.
  for (const Case& c : {Case{"landscape", "photo.jpg", {2400, 1600}}, Case{"exif_orientation_6", "photo_o6.jpg", {1600, 2400}}}) {
    SCOPED_TRACE(c.name);
    const auto jpeg = load(ImageFixtures::path(QStringLiteral("photo"), QString::fromLatin1(c.file)));
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(decodedAsStored(*jpeg).size(), c.size);
    // The pixels are already turned, so a tag left behind would make a viewer turn them a second
    // time.
    EXPECT_EQ(exifValue(*jpeg, "Exif.Image.Orientation"), std::nullopt);
  }
  // The rest of the source's EXIF stays.
  const auto kept = load(ImageFixtures::path(QStringLiteral("photo"), QStringLiteral("photo_o6.jpg")));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(exifValue(*kept, "Exif.Image.Make"), "TestMake");
  EXPECT_EQ(exifValue(*kept, "Exif.Photo.DateTimeOriginal"), "2021:07:04 18:30:00");
}

TEST_F(MediaLoaderTest, PicturesWithinTheLimitKeepTheirSize) {
  struct Case {
    QSize source;
    QSize shown;
  };
  // Tests the limit from both sides: 2400 stays, 2401 becomes 2400 on either axis. The short side
  // scales to 1000 * 2400 / 2401 = 999.6, which rounds back to 1000. The 300x200 picture must not
  // be enlarged.
  for (const Case& c : {Case{{2400, 1000}, {2400, 1000}}, Case{{2401, 1000}, {2400, 1000}}, Case{{1000, 2401}, {1000, 2400}},
                        Case{{300, 200}, {300, 200}}}) {
    const QString path = write(QStringLiteral("p.png"), encoded(solid(c.source.width(), c.source.height(), kBlue), "png"));
    const auto jpeg = load(path);
    ASSERT_TRUE(jpeg.has_value());
    const QImage shown = decodedAsStored(*jpeg);
    EXPECT_EQ(shown.size(), c.shown) << c.source.width() << "x" << c.source.height();
    // JPEG is lossy, so the colour is compared with some tolerance.
    EXPECT_TRUE(near(shown.pixelColor(shown.width() / 2, shown.height() / 2), kBlue));
  }
}

TEST_F(MediaLoaderTest, OrientationsOfSmallPhotosAreBakedIn) {
  const auto jpeg = load(ImageFixtures::path(QStringLiteral("orientations"), QStringLiteral("o8.jpg")));
  ASSERT_TRUE(jpeg.has_value());
  const QImage shown = decodedAsStored(*jpeg);
  EXPECT_EQ(shown.size(), QSize(48, 64));
  EXPECT_TRUE(quartersAre(shown, uprightQuartersFor(8)));
}

TEST_F(MediaLoaderTest, FilesThatCannotBeShownGiveNone) {
  const QString fifo = dir.filePath(QStringLiteral("pipe.jpg"));
  // Asserted because without a real pipe the path would just be another missing file, and the case
  // would prove nothing.
  ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);
  // Opening a pipe for reading normally blocks until a writer comes, and none comes here, so a
  // loader that simply opened it would hang.
  for (const QString& path : {dir.filePath(QStringLiteral("missing.jpg")), dir.path(), fifo,
                              ImageFixtures::path(QStringLiteral("odd"), QStringLiteral("empty.jpg")),
                              ImageFixtures::path(QStringLiteral("odd"), QStringLiteral("garbage.jpg")),
                              ImageFixtures::path(QStringLiteral("huge"), QStringLiteral("huge.png"))}) {
    EXPECT_EQ(load(path), std::nullopt) << path.toStdString();
  }
}

TEST_F(MediaLoaderTest, HeicGoesThroughTheDecoderAndGivesNoneWhenItFails) {
  const QString path = ImageFixtures::path(QStringLiteral("heic"), QStringLiteral("o6.heic"));
  // No answer is scripted yet, so this is the failing decoder; the count below shows that it
  // really was asked.
  EXPECT_EQ(load(path), std::nullopt);
  EXPECT_EQ(heic->calls, 1);

  PlatformMediaLoaderService real(std::make_shared<LibheifHeicDecoder>());
  const auto jpeg = awaitTask(real.loadOriginal(path, CancelToken()));
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_TRUE(quartersAre(decodedAsStored(*jpeg), uprightQuartersFor(6)));
}

TEST_F(MediaLoaderTest, ACancelledLoadGivesNoneWhateverStageItReached) {
  const QString heicPath = ImageFixtures::path(QStringLiteral("heic"), QStringLiteral("o1.heic"));
  // With a good answer in place and one successful load, a none further down can come only from
  // cancelling.
  heic->answer = encoded(solid(64, 48, kRed), "jpeg");
  ASSERT_TRUE(load(heicPath).has_value());
  ASSERT_EQ(heic->calls, 1);

  // Cancelled before the call: no work at all.
  CancelToken early;
  early.cancel();
  EXPECT_EQ(load(heicPath, early), std::nullopt);
  EXPECT_EQ(heic->calls, 1);

  // Cancelled while the decoder runs: the finished work is thrown away.
  CancelToken late;
  // The lambda holds a copy of the token, and copies share one flag, so cancelling here reaches
  // the token given to load.
  heic->during = [late]() mutable { late.cancel(); };
  EXPECT_EQ(load(heicPath, late), std::nullopt);
  // The count going up shows that decoding took place, so the token must be looked at again
  // afterwards.
  EXPECT_EQ(heic->calls, 2);
  EXPECT_TRUE(late.isCancelled());
}

TEST(CancelTokenTest, CopiesShareOneFlagThatStaysSet) {
  CancelToken token;
  const CancelToken copy = token;
  EXPECT_FALSE(copy.isCancelled());
  token.cancel();
  // Cancelling twice is allowed and does not switch the flag back.
  token.cancel();
  EXPECT_TRUE(copy.isCancelled());
  EXPECT_FALSE(CancelToken().isCancelled());
}

TEST(DecodeAndResizeTest, RunsWithoutTheService) {
  // The scale is 2400 / 5000 = 0.48, so the height goes from 100 to 48.
  const auto jpeg = PlatformMediaLoaderService::_decodeAndResize({encoded(solid(5000, 100, kRed), "png"), 2400});
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(decodedAsStored(*jpeg).size(), QSize(2400, 48));
  EXPECT_EQ(PlatformMediaLoaderService::_decodeAndResize({QByteArray("x"), 2400}), std::nullopt);
}

}  // namespace
}  // namespace zentu::testing
