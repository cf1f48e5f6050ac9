// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

namespace zentu {

// A list of texts as one JSON array, to bind as a single parameter of
// "... IN (SELECT value FROM json_each(?))", so a list of any length fits in one query.
template <typename Range>
QString textListJson(const Range& texts) {
  QJsonArray array;
  for (const QString& text : texts) array.append(text);
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

}  // namespace zentu
