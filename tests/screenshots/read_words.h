// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The words Tesseract reads on a shot, and whether a phrase (a page's title, a notice's text) is
// among them despite the slips of reading text off a screen.

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

namespace zentu::tour {

struct ReadWord {
  QRect box;
  double confidence = 0;  // 0 … 100
  QString text;
};

// The command's arguments that read `png` and write the words as TSV on standard output: sparse
// text (--psm 11), as a screen is, in scattered labels rather than a page of lines.
QStringList tesseractArguments(const QString& png);
// Sets `process` up to run Tesseract on `png` as the checker does (arguments and environment);
// the caller starts it with `process.start()`.
void prepareTesseract(QProcess& process, const QString& png);
// The words of Tesseract's TSV, in its reading order; the rows that are not words are left out.
std::vector<ReadWord> parseTesseractTsv(const QByteArray& tsv);

// Lowercase words of letters and figures: punctuation, ellipses and apostrophes go.
QStringList normalisedWords(const QString& text);

// Whether the words of `phrase` are read one after another in `read` (normalised words in
// reading order). Tolerant of what OCR does to screen text: a letter misread, a word split in
// two or two words run together. The phrase's letters, run together, must be within an edit
// distance of a fifth of their number (at least one for four letters or more) of a run of read
// words, run together.
bool phraseRead(const QStringList& read, const QString& phrase);

}  // namespace zentu::tour
