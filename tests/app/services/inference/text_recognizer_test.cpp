// SPDX-License-Identifier: GPL-3.0-or-later
// The text recogniser on the real Tesseract and Debian's English data, over pictures with known
// text made by tests/fixtures/make_ocr_images.sh (several fonts and sizes, turned, over a photo).

#include "app/services/inference/text_languages.h"
#include "app/services/inference/text_recognizer.h"
#include "support/ocr_images.h"

#include <QFile>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace zentu {
namespace {

using testing::OcrImage;

QString tessdata() { return defaultTessdataDir(qEnvironmentVariable("TESSDATA_PREFIX")); }

struct Recall {
  int found = 0;
  int expected = 0;
  double value() const { return expected == 0 ? 0 : static_cast<double>(found) / expected; }
};

// How many of the pictures' known words are among the words read, ignoring case.
Recall recallOf(TextRecognizer& recognizer, const std::vector<OcrImage>& images, const QString& kind,
                int longSide = 0) {
  Recall recall;
  for (const OcrImage& image : images) {
    if (image.kind != kind) continue;
    QImage picture(image.path);
    if (longSide > 0) picture = picture.scaled(longSide, longSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QSet<QString> read;
    for (const RecognisedWord& word : recognizer.read(picture)) read.insert(word.text.toLower());
    for (const QString& word : image.words) {
      ++recall.expected;
      if (read.contains(word.toLower())) ++recall.found;
    }
  }
  return recall;
}

class TextRecognizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { images = new std::vector<OcrImage>(testing::readOcrImages(testing::ocrFixtureFolder())); }
  static void TearDownTestSuite() {
    delete images;
    images = nullptr;
  }
  static std::vector<OcrImage>* images;
  TextRecognizer recognizer{tessdata(), QStringLiteral("eng")};
};

std::vector<OcrImage>* TextRecognizerTest::images = nullptr;

TEST_F(TextRecognizerTest, ReadsNineInTenWordsOfCleanRendersAndMostOnTurnedTextAndPhotos) {
  ASSERT_GE(images->size(), 70u);
  const Recall clean = recallOf(recognizer, *images, QStringLiteral("clean"));
  const Recall rotated = recallOf(recognizer, *images, QStringLiteral("rotated"));
  const Recall photo = recallOf(recognizer, *images, QStringLiteral("photo"));
  std::printf("recall: clean %d/%d, rotated %d/%d, over a photo %d/%d\n", clean.found, clean.expected, rotated.found,
              rotated.expected, photo.found, photo.expected);
  EXPECT_EQ(clean.expected, 168);
  EXPECT_GE(clean.value(), 0.9);
  // Below the clean goal, yet far above what one threshold for the whole picture reads on a
  // photo (a quarter of the words).
  EXPECT_GE(rotated.value(), 0.75);
  EXPECT_GE(photo.value(), 0.75);
}

TEST_F(TextRecognizerTest, TheDisplayThumbnailLosesWordsThatTheLargerDecodeReads) {
  // Why the queue reads a larger decode than the 400-pixel thumbnail: the fixture's smaller
  // print is under 10 pixels tall there.
  const Recall thumbnail = recallOf(recognizer, *images, QStringLiteral("clean"), 400);
  const Recall larger = recallOf(recognizer, *images, QStringLiteral("clean"));
  std::printf("clean recall at a 400-pixel long side %d/%d, at the picture's 1200 %d/%d\n", thumbnail.found,
              thumbnail.expected, larger.found, larger.expected);
  EXPECT_LT(thumbnail.value(), larger.value());
}

TEST_F(TextRecognizerTest, BoxesStandWhereTheWordsWere) {
  // One clean render placed in the left, then the right half of a picture twice as wide.
  const QImage render(images->front().path);
  ASSERT_FALSE(render.isNull());
  for (const bool right : {false, true}) {
    QImage wide(render.width() * 2, render.height(), QImage::Format_RGB32);
    wide.fill(Qt::white);
    {
      QPainter painter(&wide);
      painter.drawImage(right ? render.width() : 0, 0, render);
    }
    const std::vector<RecognisedWord> words = recognizer.read(wide);
    ASSERT_EQ(words.size(), static_cast<size_t>(images->front().words.size())) << recognisedPlainText(words).toStdString();
    double lastLeft = -1;
    for (const RecognisedWord& word : words) {
      EXPECT_GE(word.confidence, TextRecognizer::kMinConfidence);
      EXPECT_GT(word.box.width(), 0.01);
      EXPECT_GT(word.box.height(), 0.02);
      if (right) {
        EXPECT_GE(word.box.left(), 0.5) << word.text.toStdString();
        EXPECT_LE(word.box.right(), 1.0);
      } else {
        EXPECT_GE(word.box.left(), 0.0);
        EXPECT_LE(word.box.right(), 0.5) << word.text.toStdString();
      }
      // In reading order on the one line.
      EXPECT_GT(word.box.left(), lastLeft);
      lastLeft = word.box.left();
    }
  }
}

TEST_F(TextRecognizerTest, PicturesWithoutTextHaveNoWords) {
  QImage blank(800, 600, QImage::Format_RGB32);
  blank.fill(QColor(120, 140, 160));
  EXPECT_TRUE(recognizer.read(blank).empty());
  EXPECT_TRUE(recognizer.read(QImage()).empty());
  EXPECT_TRUE(recognizer.read(QImage(2, 2, QImage::Format_RGB32)).empty());
}

TEST_F(TextRecognizerTest, AnEngineReadsPictureAfterPictureAlike) {
  // The engine is kept for every picture a worker reads: nothing of one may change the next.
  const QImage picture(images->front().path);
  const std::vector<RecognisedWord> first = recognizer.read(picture);
  (void)recognizer.read(QImage((*images)[30].path));
  EXPECT_EQ(recognizer.read(picture), first);
}

TEST(TextRecognizerLoading, LanguageDataThatIsMissingOrDamagedIsAClearError) {
  QTemporaryDir dir;
  EXPECT_THROW(TextRecognizer(dir.path(), QStringLiteral("eng")), TextRecognitionLoadError);
  QFile damaged(dir.filePath(QStringLiteral("eng.traineddata")));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write("not a traineddata file");
  damaged.close();
  EXPECT_THROW(TextRecognizer(dir.path(), QStringLiteral("eng")), TextRecognitionLoadError);
  EXPECT_THROW(TextRecognizer(tessdata(), QStringLiteral("xyz")), TextRecognitionLoadError);
}

TEST(TextLanguages, InstalledAreTheTraineddataFilesThatAreLanguages) {
  QTemporaryDir dir;
  for (const char* name : {"osd.traineddata", "eng.traineddata", "chi_sim.traineddata", "deu.traineddata",
                           "equ.traineddata", "readme.txt"}) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(installedTextLanguages(dir.path()),
            (QStringList{QStringLiteral("chi_sim"), QStringLiteral("deu"), QStringLiteral("eng")}));
  EXPECT_TRUE(installedTextLanguages(dir.filePath(QStringLiteral("missing"))).isEmpty());
  EXPECT_TRUE(installedTextLanguages(tessdata()).contains(QStringLiteral("eng")));
}

TEST(TextLanguages, TheUsersLanguageWhenInstalledElseEnglishWithThePackageToInstall) {
  const QStringList installed{QStringLiteral("deu"), QStringLiteral("eng"), QStringLiteral("chi_tra")};
  struct Case {
    const char* locale;
    const char* language;
    const char* missingPackage;  // "" for none
  };
  const Case cases[] = {
      {"de_DE", "deu", ""},
      {"de_AT", "deu", ""},
      {"en_GB", "eng", ""},
      {"fr_FR", "eng", "tesseract-ocr-fra"},
      {"zh_TW", "chi_tra", ""},
      {"zh_CN", "eng", "tesseract-ocr-chi-sim"},
      {"nb_NO", "eng", "tesseract-ocr-nor"},
      {"C", "eng", ""},
  };
  for (const Case& c : cases) {
    const TextLanguageChoice choice = chooseTextLanguage(installed, QLocale(QString::fromLatin1(c.locale)));
    EXPECT_EQ(choice.language, QString::fromLatin1(c.language)) << c.locale;
    EXPECT_EQ(choice.missingPackage.value_or(QString()), QString::fromLatin1(c.missingPackage)) << c.locale;
  }
  // Without English either, the C locale names the English package.
  EXPECT_EQ(chooseTextLanguage({}, QLocale::c()).missingPackage, QStringLiteral("tesseract-ocr-eng"));
}

TEST(TextLanguages, DataFolderFollowsTessdataPrefix) {
  EXPECT_EQ(defaultTessdataDir(QString()), QStringLiteral("/usr/share/tesseract-ocr/5/tessdata"));
  EXPECT_EQ(defaultTessdataDir(QStringLiteral("/opt/data")), QStringLiteral("/opt/data"));
}

}  // namespace
}  // namespace zentu
