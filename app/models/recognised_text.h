// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The words read in a picture (text in photos), as the recogniser gives them and the library
// keeps them: each word with its confidence and its box, stored per item as compact JSON.

#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace zentu {

struct RecognisedWord {
  QString text;
  // Tesseract's confidence in the word, 0 to 100.
  float confidence = 0;
  // Where the word stands, in fractions of the picture's width and height, so that the box
  // holds whatever size the picture is shown at.
  QRectF box;

  bool operator==(const RecognisedWord&) const = default;
};

// What the library keeps of one item: an item read without any word found keeps an empty list,
// so that it is not read again.
struct RecognisedText {
  qint64 mediaId = 0;
  QString language;
  std::vector<RecognisedWord> words;
  qint64 readAtMs = 0;

  bool operator==(const RecognisedText&) const = default;
};

// An item whose words match a search, and how well: 1 for the best match of the search, less for
// one whose words hold the searched words fewer times or among more others (BM25, relative to
// the best), never 0.
struct RecognisedTextMatch {
  qint64 mediaId = 0;
  double relevance = 1;

  bool operator==(const RecognisedTextMatch&) const = default;
};

// The words joined by spaces: what the full-text index and the detail panel are given.
QString recognisedPlainText(const std::vector<RecognisedWord>& words);

// [["word", confidence, left, top, width, height], ...] with the confidence a whole number and
// the box in ten-thousandths of the picture: a word costs some 30 bytes besides its text.
QString recognisedWordsJson(const std::vector<RecognisedWord>& words);
// None for text that is not such a list; entries of another shape are left out.
std::optional<std::vector<RecognisedWord>> recognisedWordsFromJson(const QString& json);

}  // namespace zentu
