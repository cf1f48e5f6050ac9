// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/recognised_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>

namespace zentu {
namespace {

// Turns recognised words into plain text, and into compact JSON and back. Writing multiplies the
// box fractions by this scale and rounds, and reading divides by it, so changing it would misplace
// boxes already stored. The round trip loses precision: 0.12344 is written as 1234 and comes back
// as 0.1234.
constexpr double kBoxScale = 10'000;

qint64 scaled(double fraction) { return std::llround(fraction * kBoxScale); }

}  // namespace

QString recognisedPlainText(const std::vector<RecognisedWord>& words) {
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(words.size()));
  for (const RecognisedWord& word : words) texts << word.text;
  return texts.join(u' ');
}

QString recognisedWordsJson(const std::vector<RecognisedWord>& words) {
  QJsonArray list;
  for (const RecognisedWord& word : words) {
    // The reader takes these six fields by position, so their order is part of the stored format.
    // A confidence of 91.6 becomes 92.
    list.append(QJsonArray{word.text, static_cast<qint64>(std::lround(word.confidence)), scaled(word.box.left()),
                           scaled(word.box.top()), scaled(word.box.width()), scaled(word.box.height())});
  }
  return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

std::optional<std::vector<RecognisedWord>> recognisedWordsFromJson(const QString& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
  // Text that fails to parse also ends here, while "[]" gives an empty list.
  if (!document.isArray()) return std::nullopt;
  std::vector<RecognisedWord> words;
  for (const QJsonValue& entry : document.array()) {
    // An entry that is not an array becomes an empty one and fails the size test.
    const QJsonArray fields = entry.toArray();
    if (fields.size() != 6 || !fields[0].isString()) continue;
    bool numbers = true;
    for (qsizetype i = 1; i < 6; ++i) numbers = numbers && fields[i].isDouble();
    if (!numbers) continue;
    words.push_back(RecognisedWord{
        fields[0].toString(), static_cast<float>(fields[1].toDouble()),
        QRectF(fields[2].toDouble() / kBoxScale, fields[3].toDouble() / kBoxScale, fields[4].toDouble() / kBoxScale,
               fields[5].toDouble() / kBoxScale)});
  }
  return words;
}

}  // namespace zentu
