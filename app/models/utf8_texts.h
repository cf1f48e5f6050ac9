// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Texts between the UI toolkit's QString and the UTF-8 std::string of the shared code, for the
// edges where one meets the other.

#include <QString>

#include <string>
#include <vector>

namespace zentu {

inline QString qtText(const std::string& text) { return QString::fromStdString(text); }

inline std::vector<QString> qtTexts(const std::vector<std::string>& texts) {
  std::vector<QString> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(QString::fromStdString(text));
  return out;
}

inline std::vector<std::string> utf8Texts(const std::vector<QString>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const QString& text : texts) out.push_back(text.toStdString());
  return out;
}

}  // namespace zentu
