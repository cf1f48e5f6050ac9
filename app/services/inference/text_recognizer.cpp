// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/text_recognizer.h"

#include <tesseract/capi.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>

namespace zentu {
namespace {

struct IteratorDeleter {
  void operator()(TessResultIterator* it) const { TessResultIteratorDelete(it); }
};
struct TextDeleter {
  void operator()(char* text) const { TessDeleteText(text); }
};

// Debian's Tesseract runs parts of its networks on an OpenMP team of several threads per call.
// The workers already read one picture each on every core, and a team's threads spin while they
// wait: on a busy machine four pictures took 5 min 25 s against 6 s with one thread. Parallel
// regions are made inactive, so Tesseract reads on the calling thread alone. The OpenMP runtime
// is Tesseract's (it comes with the library, when Tesseract was built with it): it is looked up
// rather than linked, so that no second runtime is brought in.
void readOnTheCallingThreadOnly() {
  using SetMaxActiveLevels = void (*)(int);
  static const auto setMaxActiveLevels =
      reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (setMaxActiveLevels) setMaxActiveLevels(0);
}

bool hasLetterOrDigit(const QString& word) {
  return std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

}  // namespace

TextRecognizer::TextRecognizer(const QString& tessdataDir, const QString& languages)
    : _api(TessBaseAPICreate()), _languages(languages) {
  const QByteArray dir = tessdataDir.toLocal8Bit();
  const QByteArray langs = languages.toUtf8();
  // The LSTM engine alone: the legacy one needs data Debian's language packages may lack.
  if (TessBaseAPIInit2(_api, dir.constData(), langs.constData(), tesseract::OEM_LSTM_ONLY) != 0) {
    TessBaseAPIDelete(_api);
    throw TextRecognitionLoadError("Tesseract could not load the language data '" + langs.toStdString() + "' from " +
                                   dir.toStdString());
  }
  // Automatic layout finds text anywhere in a photo, in blocks at any place.
  TessBaseAPISetPageSegMode(_api, tesseract::PSM_AUTO);
  // Sauvola's local threshold instead of one threshold for the whole picture: text over a photo
  // (a sign, a poster) read 3 words in 24 of the fixture with Otsu's, all 24 with Sauvola's,
  // and clean renders lose nothing.
  TessBaseAPISetVariable(_api, "thresholding_method", "2");
  // Tesseract's notes (the resolution it guessed, and the like) would fill the log per picture.
  TessBaseAPISetVariable(_api, "debug_file", "/dev/null");
}

TextRecognizer::~TextRecognizer() {
  TessBaseAPIEnd(_api);
  TessBaseAPIDelete(_api);
}

QImage textRecognitionInput(const QImage& picture) {
  if (picture.isNull()) return {};
  QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  if (std::max(grey.width(), grey.height()) > TextRecognizer::kReadLongSide) {
    grey = grey.scaled(TextRecognizer::kReadLongSide, TextRecognizer::kReadLongSide, Qt::KeepAspectRatio,
                       Qt::SmoothTransformation);
  }
  return grey;
}

std::vector<RecognisedWord> TextRecognizer::read(const QImage& picture) {
  const QImage input = textRecognitionInput(picture);
  if (input.isNull() || input.width() < 3 || input.height() < 3) return {};
  // The setting may be kept per thread: made on the thread that reads, before each picture.
  readOnTheCallingThreadOnly();
  TessBaseAPISetImage(_api, input.constBits(), input.width(), input.height(), 1,
                      static_cast<int>(input.bytesPerLine()));
  std::vector<RecognisedWord> words;
  if (TessBaseAPIRecognize(_api, nullptr) != 0) {
    TessBaseAPIClear(_api);
    return words;
  }
  const std::unique_ptr<TessResultIterator, IteratorDeleter> it(TessBaseAPIGetIterator(_api));
  if (it) {
    const double width = input.width();
    const double height = input.height();
    do {
      const std::unique_ptr<char, TextDeleter> utf8(TessResultIteratorGetUTF8Text(it.get(), tesseract::RIL_WORD));
      if (!utf8) continue;
      const QString text = QString::fromUtf8(utf8.get()).trimmed();
      const float confidence = TessResultIteratorConfidence(it.get(), tesseract::RIL_WORD);
      if (text.isEmpty() || confidence < kMinConfidence || !hasLetterOrDigit(text)) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!TessPageIteratorBoundingBox(TessResultIteratorGetPageIteratorConst(it.get()), tesseract::RIL_WORD, &left, &top, &right,
                                       &bottom)) {
        continue;
      }
      words.push_back(RecognisedWord{
          text, confidence, QRectF(left / width, top / height, (right - left) / width, (bottom - top) / height)});
    } while (TessResultIteratorNext(it.get(), tesseract::RIL_WORD));
  }
  // The engine keeps the picture and its results until the next one: let them go now.
  TessBaseAPIClear(_api);
  return words;
}

}  // namespace zentu
