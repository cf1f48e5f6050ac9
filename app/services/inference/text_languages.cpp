// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/text_languages.h"

#include <QDir>

namespace zentu {

// Turns a locale into a Tesseract code, looks it up among the codes found in the data folder, and
// settles on "eng" when it is not there. Nothing is cached, so a newly installed language shows up
// only once the folder is listed again.
QString defaultTessdataDir(const QString& tessdataPrefixEnv) {
  if (!tessdataPrefixEnv.isEmpty()) return tessdataPrefixEnv;
  return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

QStringList installedTextLanguages(const QString& tessdataDir) {
  const QStringList files =
      QDir(tessdataDir).entryList({QStringLiteral("*.traineddata")}, QDir::Files | QDir::Readable, QDir::Name);
  QStringList codes;
  for (const QString& file : files) {
    // sizeof counts the closing null, so 13 - 1 = 12 characters go: "deu.traineddata" gives "deu".
    const QString code = file.chopped(static_cast<qsizetype>(sizeof(".traineddata") - 1));
    if (code == QLatin1String("osd") || code == QLatin1String("equ") || code.isEmpty()) continue;
    codes << code;
  }
  return codes;
}

std::optional<QString> textLanguageOf(const QLocale& locale) {
  switch (locale.language()) {
    case QLocale::C:
    case QLocale::AnyLanguage:
      return std::nullopt;
    // Tesseract names these by script, or by the older common code, not by ISO 639-2/T.
    case QLocale::Chinese:
      return locale.script() == QLocale::TraditionalHanScript ? QStringLiteral("chi_tra") : QStringLiteral("chi_sim");
    case QLocale::NorwegianBokmal:
    case QLocale::NorwegianNynorsk:
      return QStringLiteral("nor");
    default:
      break;
  }
  // The terminological set gives "deu" for German, where the bibliographic one would give "ger"
  // and match no data file.
  const QString code = QLocale::languageToCode(locale.language(), QLocale::ISO639Part2T);
  if (code.isEmpty()) return std::nullopt;
  return code;
}

TextLanguageChoice chooseTextLanguage(const QStringList& installed, const QLocale& locale) {
  const std::optional<QString> own = textLanguageOf(locale);
  if (own && installed.contains(*own)) return {*own, std::nullopt};
  const QString fallback = QStringLiteral("eng");
  std::optional<QString> missing;
  // A known code that gets here is not installed: de_DE with only "eng" present yields "eng" and
  // "tesseract-ocr-deu". A locale without a code names a package only when English is absent too.
  if (own) missing = textLanguagePackage(*own);
  else if (!installed.contains(fallback)) missing = textLanguagePackage(fallback);
  return {fallback, missing};
}

QString textLanguagePackage(const QString& code) {
  QString name = code.toLower();
  name.replace(u'_', u'-');
  return QStringLiteral("tesseract-ocr-") + name;
}

}  // namespace zentu
