// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which languages text in photos can be read in: those whose Tesseract data is installed (one
// Debian package per language, "tesseract-ocr-<code>"), the user's own by default when its
// package is there, and otherwise English, with the package to install named for Settings.

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace zentu {

// Where Debian's language packages put their data, or TESSDATA_PREFIX when the environment gives
// it (as the tesseract command reads it).
QString defaultTessdataDir(const QString& tessdataPrefixEnv);

// The Tesseract codes ("eng", "deu", "chi_sim") of the "*.traineddata" files in `tessdataDir`,
// sorted, without the data that is no language ("osd", orientation and script; "equ", equations).
QStringList installedTextLanguages(const QString& tessdataDir);

// The Tesseract code of the locale's language ("deu" for de_DE, "chi_tra" for zh_TW), none for
// a locale without one (the C locale).
std::optional<QString> textLanguageOf(const QLocale& locale);

struct TextLanguageChoice {
  // What the recogniser is given: the locale's language when installed, else "eng".
  QString language;
  // The package that would read the user's language, when it is not installed.
  std::optional<QString> missingPackage;
};

TextLanguageChoice chooseTextLanguage(const QStringList& installed, const QLocale& locale);

// "tesseract-ocr-chi-sim" for "chi_sim": Debian's package names have no underscores.
QString textLanguagePackage(const QString& code);

}  // namespace zentu
