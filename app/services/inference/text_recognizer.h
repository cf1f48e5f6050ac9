// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads the words in a picture with Tesseract (its C API). One recogniser holds one Tesseract
// engine, which is not safe to share: a worker thread makes its own and keeps it for every
// picture it reads, so the language data is loaded once per thread and not once per picture.

#include "app/models/recognised_text.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

// What the C API's handle is when included from C++.
namespace tesseract {
class TessBaseAPI;
}

namespace zentu {

// The language data could not be loaded (a missing or damaged traineddata file).
class TextRecognitionLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TextRecognizer {
 public:
  // Pictures are read at this long side at most: text 1/30 of a 1600-pixel side is 50 pixels
  // tall, well inside what Tesseract reads, while a 24-megapixel photo would cost it ten times
  // the time for nothing. A larger picture is scaled down, a smaller one read as it is (the
  // 400-pixel display thumbnail loses small print: see the recall test).
  static constexpr int kReadLongSide = 1600;
  // Words Tesseract is less sure of are mostly textures read as letters (bark, gravel, fabric).
  static constexpr float kMinConfidence = 60;

  // `tessdataDir` holds the "<language>.traineddata" files; `languages` is one installed
  // language or several joined by '+'. Throws TextRecognitionLoadError when they do not load.
  TextRecognizer(const QString& tessdataDir, const QString& languages);
  ~TextRecognizer();
  TextRecognizer(const TextRecognizer&) = delete;
  TextRecognizer& operator=(const TextRecognizer&) = delete;

  // The words of the picture in reading order, each with letters or digits in it and at least
  // kMinConfidence. A null picture has none.
  std::vector<RecognisedWord> read(const QImage& picture);

  const QString& languages() const { return _languages; }

 private:
  tesseract::TessBaseAPI* _api = nullptr;
  QString _languages;
};

// The picture as the recogniser reads it: 8-bit grey, scaled down to kReadLongSide at most.
QImage textRecognitionInput(const QImage& picture);

}  // namespace zentu
