// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pictures for the image tests: files made by tests/fixtures/make_image_fixtures.sh into a
// private temporary folder (each group once per test process, only when a test asks for it),
// small pictures painted here, and checks on decoded pixels and JPEG structure.

#include "support/qt_printers.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace zentu::testing {

class ImageFixtures {
 public:
  // The path of `name` from the script's `group`, making the group first when needed.
  static QString path(const QString& group, const QString& name) {
    ImageFixtures& self = instance();
    if (!self._made.contains(group)) {
      QProcess script;
      script.setProcessChannelMode(QProcess::MergedChannels);
      script.start(QStringLiteral("/bin/bash"), {QStringLiteral(ZENTU_IMAGE_FIXTURE_SCRIPT), self._dir.path(), group});
      if (!script.waitForFinished(300'000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        throw std::runtime_error("fixture group " + group.toStdString() +
                                 " could not be made: " + script.readAll().toStdString());
      }
      self._made.insert(group);
    }
    return self._dir.filePath(name);
  }

  static QByteArray bytes(const QString& group, const QString& name) {
    QFile file(path(group, name));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read fixture " + name.toStdString());
    return file.readAll();
  }

 private:
  static ImageFixtures& instance() {
    static ImageFixtures fixtures;
    return fixtures;
  }

  QTemporaryDir _dir;
  QSet<QString> _made;
};

inline QImage paint(int width, int height, const std::function<QColor(int, int)>& colour) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, colour(x, y));
  }
  return image;
}

inline QImage solid(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

inline QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// Decodes without applying any orientation, as the bytes store the picture.
inline QImage decodedAsStored(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  return reader.read();
}

inline bool near(QColor a, QColor b, int tolerance = 24) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colours at the centres of the four quarters: top-left, top-right, bottom-left, bottom-right.
struct Quarters {
  QColor topLeft, topRight, bottomLeft, bottomRight;
};

inline Quarters quartersOf(const QImage& image) {
  const int w = image.width();
  const int h = image.height();
  return {image.pixelColor(w / 4, h / 4), image.pixelColor(3 * w / 4, h / 4), image.pixelColor(w / 4, 3 * h / 4),
          image.pixelColor(3 * w / 4, 3 * h / 4)};
}

inline ::testing::AssertionResult quartersAre(const QImage& image, const Quarters& expected) {
  const Quarters got = quartersOf(image);
  const QColor gotColours[] = {got.topLeft, got.topRight, got.bottomLeft, got.bottomRight};
  const QColor wanted[] = {expected.topLeft, expected.topRight, expected.bottomLeft, expected.bottomRight};
  const char* names[] = {"top-left", "top-right", "bottom-left", "bottom-right"};
  for (int i = 0; i < 4; ++i) {
    if (!near(gotColours[i], wanted[i])) {
      return ::testing::AssertionFailure() << names[i] << " is " << gotColours[i].name().toStdString() << ", expected "
                                           << wanted[i].name().toStdString();
    }
  }
  return ::testing::AssertionSuccess();
}

// The marker segments of a JPEG up to its first scan, for structural checks.
struct JpegSegments {
  bool valid = false;
  bool hasExifApp1 = false;
  bool baseline = false;     // a SOF0 frame
  bool progressive = false;  // a SOF2 frame
};

inline JpegSegments jpegSegments(const QByteArray& jpeg) {
  JpegSegments result;
  if (jpeg.size() < 4 || static_cast<quint8>(jpeg[0]) != 0xFF || static_cast<quint8>(jpeg[1]) != 0xD8) return result;
  qsizetype at = 2;
  while (at + 4 <= jpeg.size()) {
    if (static_cast<quint8>(jpeg[at]) != 0xFF) return result;
    const quint8 marker = static_cast<quint8>(jpeg[at + 1]);
    const int length = (static_cast<quint8>(jpeg[at + 2]) << 8) | static_cast<quint8>(jpeg[at + 3]);
    if (marker == 0xE1 && jpeg.mid(at + 4, 6) == QByteArray("Exif\0\0", 6)) result.hasExifApp1 = true;
    if (marker == 0xC0) result.baseline = true;
    if (marker == 0xC2) result.progressive = true;
    if (marker == 0xDA) {
      result.valid = true;
      return result;
    }
    at += 2 + length;
  }
  return result;
}

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kWhite(255, 255, 255);

// How o1.jpg .. o8.jpg show upright: the stored quarters are red, green / blue, white.
inline Quarters uprightQuartersFor(int orientation) {
  switch (orientation) {
    case 2: return {kGreen, kRed, kWhite, kBlue};
    case 3: return {kWhite, kBlue, kGreen, kRed};
    case 4: return {kBlue, kWhite, kRed, kGreen};
    case 5: return {kRed, kBlue, kGreen, kWhite};
    case 6: return {kBlue, kRed, kWhite, kGreen};
    case 7: return {kWhite, kGreen, kBlue, kRed};
    case 8: return {kGreen, kWhite, kRed, kBlue};
    default: return {kRed, kGreen, kBlue, kWhite};
  }
}

}  // namespace zentu::testing
