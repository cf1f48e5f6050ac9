// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/screenshots/read_words.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::tour {
namespace {

// Checks each step from Tesseract's output to a phrase found or not found, then the steps
// together. The parser and the normaliser get fixed text, and phraseRead gets a table of cases
// whose read side is normalised first, as it requires. The last test draws a title, runs the
// installed command on it and passes the output along the same path; without the command it is
// skipped.
TEST(ReadWordsTest, ParsesTheWordsOfTesseractsTsv) {
  const QByteArray tsv =
      "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
      "1\t1\t0\t0\t0\t0\t0\t0\t1282\t745\t-1\t\n"
      "4\t1\t2\t1\t1\t0\t115\t37\t86\t21\t-1\t\n"
      "5\t1\t2\t1\t1\t1\t115\t37\t86\t21\t96.628319\tSettings\n"
      "5\t1\t3\t1\t1\t1\t24\t81\t42\t12\t93.06\tzentu\n"
      "5\t1\t3\t1\t1\t2\t0\t0\t5\t5\t10\t \n";
  const std::vector<ReadWord> words = parseTesseractTsv(tsv);
  // Of the six rows, the header and those of level 1 and 4 are not words, and the last is a word
  // whose text is blank once trimmed.
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, QStringLiteral("Settings"));
  EXPECT_EQ(words[0].box, QRect(115, 37, 86, 21));
  EXPECT_NEAR(words[0].confidence, 96.63, 0.01);
  EXPECT_EQ(words[1].text, QStringLiteral("zentu"));
}

TEST(ReadWordsTest, NormalisedWordsDropPunctuationAndCase) {
  EXPECT_EQ(normalisedWords(QStringLiteral("Preparing your library\u2026")),
            (QStringList{QStringLiteral("preparing"), QStringLiteral("your"), QStringLiteral("library")}));
  // The curly apostrophe joins "dont", while the arrow and the spaces around it part two words
  // without leaving an empty one.
  EXPECT_EQ(normalisedWords(QStringLiteral("Don\u2019t have an account? Settings \u2192 Privacy")),
            (QStringList{QStringLiteral("dont"), QStringLiteral("have"), QStringLiteral("an"), QStringLiteral("account"),
                         QStringLiteral("settings"), QStringLiteral("privacy")}));
}

struct MatchCase {
  // Becomes part of the test's name, so it must be unique and hold only what GoogleTest accepts
  // there: letters and figures.
  const char* name;
  const char* read;  // what OCR read, in order
  const char* title;
  bool found;
};

class PhraseReadTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PhraseReadTest, ToleratesOcrSlipsButNotAnotherPage) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(phraseRead(normalisedWords(QString::fromUtf8(c.read)), QString::fromUtf8(c.title)), c.found);
}

// The refused cases sit near the limits. "hop" is two edits from "help", which allows one.
// "privacyandterms" has 15 letters and allows 3: "privacyandmore" is 4 edits away, and
// "privacyandmoreterms" is 4 letters too long. "photos" for "library" costs 7 where the title
// allows 4.
INSTANTIATE_TEST_SUITE_P(
    Titles, PhraseReadTest,
    ::testing::Values(
        MatchCase{"exact", "zentu Home Settings Scan folders", "Settings", true},
        MatchCase{"aLetterMisread", "zentu Setlings Scan folders", "Settings", true},
        MatchCase{"ellipsisAndCase", "text PREPARING your library... This happens once", "Preparing your library\u2026", true},
        MatchCase{"aWordSplit", "Prep aring your library", "Preparing your library\u2026", true},
        MatchCase{"wordsRunTogether", "Preparingyour library", "Preparing your library\u2026", true},
        MatchCase{"twoSlips", "Preparlng y0ur library", "Preparing your library\u2026", true},
        MatchCase{"anotherPage", "zentu Home Help Getting started", "Settings", false},
        MatchCase{"shortTitleTwoSlips", "Home Hop", "Help", false},
        MatchCase{"partOfTheTitle", "Preparing your photos", "Preparing your library\u2026", false},
        MatchCase{"wordsApart", "Privacy and more Terms", "Privacy and Terms", false},
        MatchCase{"nothingRead", "", "Settings", false}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

// The real command reads a title drawn as a screen shows it, in the arguments the checker uses.
TEST(ReadWordsTest, TesseractReadsADrawnTitle) {
  const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
  if (tesseract.isEmpty()) GTEST_SKIP() << "tesseract is not installed";
  // Removes the picture when the test ends, so it has to outlive the process that reads it.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QImage image(640, 120, QImage::Format_RGB32);
  image.fill(QColor(0xfd, 0xf8, 0xfd));
  {
    // The block ends the painter before the image is saved.
    QPainter painter(&image);
    QFont font;
    // Sized in pixels, so the letters do not change with the screen's resolution.
    font.setPixelSize(24);
    painter.setFont(font);
    painter.setPen(QColor(0x1c, 0x1b, 0x1f));
    painter.drawText(QPoint(30, 50), QStringLiteral("Preparing your library\u2026"));
    font.setPixelSize(14);
    painter.setFont(font);
    painter.drawText(QPoint(30, 90), QStringLiteral("This happens once, when a library is made."));
  }
  const QString png = folder.filePath(QStringLiteral("title.png"));
  ASSERT_TRUE(image.save(png));
  QProcess process;
  prepareTesseract(process, png);
  process.start();
  // False as well when the program could not start or is still running after a minute, so the exit
  // code below is that of a finished run.
  ASSERT_TRUE(process.waitForFinished(60'000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  QStringList read;
  // One read word can normalise to several words or to none (a lone dash), so lists are joined
  // here.
  for (const ReadWord& word : parseTesseractTsv(process.readAllStandardOutput())) read << normalisedWords(word.text);
  EXPECT_TRUE(phraseRead(read, QStringLiteral("Preparing your library\u2026"))) << read.join(u' ').toStdString();
  // Guards against a match so tolerant that it would find any title.
  EXPECT_FALSE(phraseRead(read, QStringLiteral("Settings")));
}

}  // namespace
}  // namespace zentu::tour
