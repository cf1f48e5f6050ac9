// SPDX-License-Identifier: GPL-3.0-or-later
// HEIC decoding through libheif: files from the fixture script (EXIF orientation, no container
// transform) and files encoded here with an "irot" property, to prove a picture is never
// turned twice.

#include "app/services/ingest/libheif_decoder.h"
#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_test_support.h"

#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <vector>

// The HEVC encoder that these tests use to write files with container transforms keeps a few
// allocations of its own until the process ends; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace zentu::testing {
namespace {

// A minimal big-endian TIFF block holding only the orientation tag.
QByteArray exifWithOrientation(int orientation) {
  // 26 bytes: 8 of header, 2 of entry count, 12 for the entry and 4 for the next offset. A
  // big-endian SHORT sits at the start of its four-byte value field, so orientation 6 is stored as
  // 0, 6, 0, 0.
  const char tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8,                                     // header, IFD at 8
                       0, 1,                                                            // one entry
                       0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<char>(orientation), 0, 0,  // Orientation SHORT
                       0, 0, 0, 0};                                                     // no next IFD
  // The length is given explicitly because the block contains zero bytes, and a plain C string
  // would end at the first of them.
  return QByteArray(tiff, sizeof(tiff));
}

// Encodes the 64 x 48 quarters picture as HEIC. containerOrientation other than 1 writes the
// matching irot/imir properties; exifOrientation other than 0 attaches an EXIF block.
QByteArray encodeQuartersHeic(int containerOrientation, int exifOrientation) {
  // The same layout that uprightQuartersFor takes as stored: red, green above blue, white.
  const QImage quarters = paint(64, 48, [](int x, int y) {
    if (y < 24) return x < 32 ? kRed : kGreen;
    return x < 32 ? kBlue : kWhite;
  });
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
  heif_encoder_set_lossy_quality(encoder, 95);
  heif_image* image = nullptr;
  heif_image_create(64, 48, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, 64, 48, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const QColor c = quarters.pixelColor(x, y);
      // libheif chooses the stride, which may exceed the 64 * 3 = 192 bytes a row needs, so rows
      // are stepped by stride and not by width.
      uint8_t* p = plane + y * stride + x * 3;
      p[0] = static_cast<uint8_t>(c.red());
      p[1] = static_cast<uint8_t>(c.green());
      p[2] = static_cast<uint8_t>(c.blue());
    }
  }
  heif_encoding_options* options = heif_encoding_options_alloc();
  // heif_orientation uses the EXIF numbers 1 to 8, so a cast is enough.
  options->image_orientation = static_cast<heif_orientation>(containerOrientation);
  heif_image_handle* handle = nullptr;
  heif_context_encode_image(context, image, encoder, options, &handle);
  // The EXIF block is attached to the encoded image's handle, so this must come after encoding and
  // before the context is written out.
  if (exifOrientation != 0) {
    const QByteArray exif = exifWithOrientation(exifOrientation);
    heif_context_add_exif_metadata(context, handle, exif.constData(), static_cast<int>(exif.size()));
  }
  QByteArray file;
  // The lambda captures nothing, so that it converts to the C function pointer; the QByteArray
  // reaches it through the last argument of heif_context_write.
  heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* out) {
                       static_cast<QByteArray*>(out)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
                     }};
  heif_context_write(context, &writer, &file);
  // These are C objects without destructors, so each one allocated above needs its own release
  // call.
  heif_image_handle_release(handle);
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return file;
}

QImage jpegPicture(const std::optional<QByteArray>& jpeg) {
  // A null picture has size 0 x 0, so a missing JPEG fails the caller's size check instead of
  // being dereferenced.
  if (!jpeg) return {};
  // The pixels are already turned, so an orientation tag left in the JPEG would make viewers turn
  // them a second time.
  EXPECT_FALSE(jpegSegments(*jpeg).hasExifApp1) << "the JPEG of a HEIC never carries EXIF";
  return decodedAsStored(*jpeg);
}

TEST(LibheifDecoderTest, TurnsByTheExifOrientationWhenTheContainerDoesNot) {
  const LibheifHeicDecoder decoder;
  const QByteArray upright = ImageFixtures::bytes(QStringLiteral("heic"), QStringLiteral("o1.heic"));
  const QByteArray sideways = ImageFixtures::bytes(QStringLiteral("heic"), QStringLiteral("o6.heic"));
  ASSERT_TRUE(isHeicBytes(sideways));
  // Establishes the premise of this test: with no transform in the container, the EXIF value alone
  // decides the turn.
  EXPECT_FALSE(hasHeifContainerTransform(byteSpan(sideways)));
  EXPECT_EQ(decoder._exifOrientation(sideways), 6);

  const QImage plain = jpegPicture(decoder.decodeToJpeg(upright));
  EXPECT_EQ(plain.size(), QSize(64, 48));
  EXPECT_TRUE(quartersAre(plain, uprightQuartersFor(1)));

  const QImage turned = jpegPicture(decoder.decodeToJpeg(sideways));
  EXPECT_EQ(turned.size(), QSize(48, 64));
  EXPECT_TRUE(quartersAre(turned, uprightQuartersFor(6)));
}

TEST(LibheifDecoderTest, AContainerTransformIsAppliedOnceAndTheExifOrientationIgnored) {
  const LibheifHeicDecoder decoder;
  struct Case {
    const char* name;
    int container;
    int exif;
    QSize size;
    int shownAs;  // the EXIF orientation whose upright picture the result must equal
  };
  // The stale case tells the two sources apart: container 2 only mirrors, so the size stays 64 x
  // 48 with green and red on top. Had EXIF 6 been applied as well, the result would be 48 x 64.
  for (const Case& c : {Case{"irot_and_exif_agree", 6, 6, {48, 64}, 6}, Case{"irot_only", 6, 0, {48, 64}, 6},
                        Case{"imir_with_stale_exif", 2, 6, {64, 48}, 2}, Case{"exif_only", 1, 8, {48, 64}, 8}}) {
    SCOPED_TRACE(c.name);
    const QByteArray file = encodeQuartersHeic(c.container, c.exif);
    ASSERT_FALSE(file.isEmpty());
    // Container orientation 1 needs no property, so only the exif_only case expects false here.
    EXPECT_EQ(hasHeifContainerTransform(byteSpan(file)), c.container != 1);
    const QImage picture = jpegPicture(decoder.decodeToJpeg(file));
    EXPECT_EQ(picture.size(), c.size);
    EXPECT_TRUE(quartersAre(picture, uprightQuartersFor(c.shownAs)));
  }
}

TEST(LibheifDecoderTest, DamagedInputGivesNone) {
  const LibheifHeicDecoder decoder;
  const QByteArray heic = ImageFixtures::bytes(QStringLiteral("heic"), QStringLiteral("o6.heic"));
  // The boxes that describe the picture overwritten; the compressed data itself may be damaged
  // too, but HEVC decoders conceal such damage rather than report it.
  QByteArray corrupt = heic;
  // The first 40 bytes stay, so the file still opens with its brand and the failure has to come
  // from what follows. The size check keeps a short file from being written past its end.
  for (qsizetype i = 40; i < 400 && i < heic.size(); ++i) corrupt[i] = static_cast<char>(0x5A);
  // Every case must yield nothing from both calls. The JPEG is a sound picture with an EXIF
  // orientation of 6, yet it must be refused because it is not HEIC; the 12-byte case ends right
  // after the major brand.
  for (const auto& [name, bytes] : std::vector<std::pair<const char*, QByteArray>>{
           {"empty", QByteArray()},
           {"truncated", ImageFixtures::bytes(QStringLiteral("heic"), QStringLiteral("heic_truncated.heic"))},
           {"corrupt_boxes", corrupt},
           {"a_jpeg", ImageFixtures::bytes(QStringLiteral("orientations"), QStringLiteral("o6.jpg"))},
           {"only_the_brand", heic.left(12)}}) {
    EXPECT_EQ(decoder.decodeToJpeg(bytes), std::nullopt) << name;
    EXPECT_EQ(decoder._exifOrientation(bytes), std::nullopt) << name;
  }
}

TEST(LibheifDecoderTest, AnOversizedPictureIsRefusedBeforeDecoding) {
  const QByteArray heic = ImageFixtures::bytes(QStringLiteral("heic"), QStringLiteral("o1.heic"));
  // The picture has 64 * 48 = 3072 pixels: a limit of 3071 refuses it, and exactly 3072 lets it
  // through.
  EXPECT_EQ(LibheifHeicDecoder(false, 64 * 48 - 1).decodeToJpeg(heic), std::nullopt);
  EXPECT_NE(LibheifHeicDecoder(false, 64 * 48).decodeToJpeg(heic), std::nullopt);
}

TEST(LibheifDecoderTest, DebugLinesAreWrittenOnlyWhenAskedFor) {
  // The box size 0x18 is 24, the whole ftyp box, so the brand looks right and only filler follows.
  // The literal is split after \x18 because the f of ftyp is a hex digit and would join the
  // escape. The length is explicit because of the zero bytes.
  const QByteArray garbage = QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) + QByteArray(64, 'x');
  for (bool debug : {false, true}) {
    ::testing::internal::CaptureStdout();
    { EXPECT_EQ(LibheifHeicDecoder(debug).decodeToJpeg(garbage), std::nullopt); }
    // Ends the capture in each round; gtest allows only one stdout capture at a time.
    const std::string output = ::testing::internal::GetCapturedStdout();
    // Compared with debug, so the line must be present when asked for and absent otherwise.
    EXPECT_EQ(output.find("[libheif] read_from_memory failed: code=") != std::string::npos, debug) << output;
  }
}

struct StrideCase {
  const char* name;
  int width, height;
  // Bytes from the start of one row to the next, padding included.
  qint64 stride;
  bool packs;
};

class PackRgbaTest : public ::testing::TestWithParam<StrideCase> {};

TEST_P(PackRgbaTest, CopiesEachRowAndDropsThePadding) {
  const StrideCase& c = GetParam();
  // The clamps keep a negative height or stride from becoming a huge unsigned size: height -1 with
  // stride 32 still allocates one row. The 0xEE filler makes padding copied by mistake show up as
  // a wrong colour.
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(std::max<qint64>(c.stride, 0) * std::max(c.height, 1)), 0xEE);
  for (int y = 0; y < c.height; ++y) {
    // The second condition keeps writes inside the row: with stride 19, pixel 4 would need bytes
    // 16 to 19 and is skipped.
    for (int x = 0; x < c.width && x * 4 + 3 < c.stride; ++x) {
      std::uint8_t* p = plane.data() + y * c.stride + x * 4;
      // Each pixel records its own coordinates, so a shifted row or column is caught by the
      // comparison below.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  const std::optional<QImage> image = LibheifHeicDecoder::_packRgba(plane.data(), c.width, c.height, c.stride);
  ASSERT_EQ(image.has_value(), c.packs);
  if (!image) return;
  EXPECT_EQ(image->size(), QSize(c.width, c.height));
  for (int y = 0; y < c.height; ++y) {
    // With stride 32 a row uses 20 bytes and has 12 of padding; stepping by 20 would start row 1
    // in the filler.
    for (int x = 0; x < c.width; ++x) ASSERT_EQ(image->pixelColor(x, y), QColor(x, y, 7)) << x << "," << y;
  }
}

// Five pixels of 4 bytes need 20 bytes, so 20 is the smallest stride that packs and 19 is refused.
INSTANTIATE_TEST_SUITE_P(Strides, PackRgbaTest,
                         ::testing::Values(StrideCase{"tight", 5, 3, 20, true}, StrideCase{"padded_rows", 5, 3, 32, true},
                                           StrideCase{"short_stride", 5, 3, 19, false},
                                           StrideCase{"zero_width", 0, 3, 32, false},
                                           StrideCase{"negative_height", 5, -1, 32, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LibheifDecoderTest, PackRefusesANullPlane) {
  // The size and stride are valid here, 4 * 4 = 16, so the null pointer is the only ground for
  // refusal.
  EXPECT_EQ(LibheifHeicDecoder::_packRgba(nullptr, 4, 4, 16), std::nullopt);
}

}  // namespace
}  // namespace zentu::testing
