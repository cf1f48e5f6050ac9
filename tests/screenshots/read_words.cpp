// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/screenshots/read_words.h"

#include <QList>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace zentu::tour {
namespace {

// Sets up the Tesseract command, turns its output into words and decides whether a phrase is among
// them. The output of a process set up by prepareTesseract goes to parseTesseractTsv, whose texts
// the caller puts through normalisedWords before phraseRead. phraseRead normalises the phrase
// alone, so raw read words would have their capitals and punctuation counted as slips.
qsizetype editDistance(const QString& a, const QString& b) {
  // One row stands for the whole table: row[j] is the distance from the part of `a` taken so far
  // to the first j characters of `b`. It starts as 0, 1, 2 …, the cost of building `b` from
  // nothing.
  std::vector<qsizetype> row(static_cast<size_t>(b.size()) + 1);
  std::iota(row.begin(), row.end(), 0);
  for (qsizetype i = 1; i <= a.size(); ++i) {
    qsizetype diagonal = row[0];
    row[0] = i;
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const qsizetype above = row[size_t(j)];
      row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back();
}

}  // namespace

QStringList tesseractArguments(const QString& png) {
  return {png, QStringLiteral("-"), QStringLiteral("--psm"), QStringLiteral("11"), QStringLiteral("tsv")};
}

void prepareTesseract(QProcess& process, const QString& png) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Tesseract's own threads spin while they wait for each other: on a machine whose cores are
  // already busy, a small picture then takes minutes instead of a fraction of a second.
  environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  process.setProcessEnvironment(environment);
  process.setProgram(QStringLiteral("tesseract"));
  process.setArguments(tesseractArguments(png));
}

std::vector<ReadWord> parseTesseractTsv(const QByteArray& tsv) {
  // level page block paragraph line word left top width height confidence text; level 5 is a word.
  std::vector<ReadWord> words;
  for (const QByteArray& line : tsv.split('\n')) {
    const QList<QByteArray> fields = line.split('\t');
    // The count is tested first, since fields[11] is read below. The header goes too: its first
    // field is "level".
    if (fields.size() < 12 || fields[0] != "5") continue;
    const QString text = QString::fromUtf8(fields[11]).trimmed();
    if (text.isEmpty()) continue;
    words.push_back({QRect(fields[6].toInt(), fields[7].toInt(), fields[8].toInt(), fields[9].toInt()),
                     fields[10].toDouble(), text});
  }
  return words;
}

QStringList normalisedWords(const QString& text) {
  QStringList words;
  QString word;
  for (const QChar c : text.toLower()) {
    if (c.isLetterOrNumber()) {
      word += c;
    } else if (c != u'\'' && c != u'\u2019' && !word.isEmpty()) {
      // The exchange empties `word`, so several separators in a row add no empty words.
      words << std::exchange(word, {});
    }
  }
  if (!word.isEmpty()) words << word;
  return words;
}

bool phraseRead(const QStringList& read, const QString& phrase) {
  const QStringList words = normalisedWords(phrase);
  if (words.isEmpty()) return true;
  const QString wanted = words.join(QString());
  // "help" gives 4 / 5 = 0, raised to 1; "preparingyourlibrary" gives 20 / 5 = 4.
  const qsizetype allowed = std::max<qsizetype>(wanted.size() / 5, wanted.size() >= 4 ? 1 : 0);
  const qsizetype shortest = std::max<qsizetype>(1, words.size() - 1);
  for (qsizetype start = 0; start < read.size(); ++start) {
    QString run;
    for (qsizetype length = 1; length <= words.size() + 2 && start + length <= read.size(); ++length) {
      run += read[start + length - 1];
      // A run only grows, so no longer one from this start can fit.
      if (run.size() > wanted.size() + allowed) break;
      // The edit distance is at least the difference in length, so that cheap test spares the
      // table.
      if (length >= shortest && std::abs(run.size() - wanted.size()) <= allowed && editDistance(run, wanted) <= allowed) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace zentu::tour
