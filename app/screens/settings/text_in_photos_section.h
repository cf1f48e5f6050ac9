// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Settings switch that turns the reading of text in photos on and off, with a line under it
// naming the languages the text can be read in and, when the user's own language is not among
// them, the package that would add it. The switch is stored as the other switches are (off the UI
// thread); the queue is told at once, and resumes where it stopped when turned on again.

#include "app/services/library/choice_writes.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;

namespace zentu {

class DatabaseService;
class ToggleSwitch;

class TextInPhotosSection : public QWidget {
  Q_OBJECT

 public:
  static inline const QString kTitle = QStringLiteral("Read text in photos");

  struct Inputs {
    DatabaseService& database;
    // Starts or stops the reading (the composition root's queue).
    std::function<void(bool)> setReading;
    // The Tesseract codes of the installed languages ("eng", "deu").
    QStringList installedLanguages;
    QLocale locale;
    std::function<void(const QString&, int)> showNotice = {};
  };

  explicit TextInPhotosSection(Inputs inputs, QWidget* parent = nullptr);

  // "Reads text in English and German." and, when the locale's language is not installed,
  // " Install tesseract-ocr-fra for French."
  static QString languageLine(const QStringList& installed, const QLocale& locale);

 private:
  void _turn(bool on);

  DatabaseService& _database;
  ChoiceWrites _choices;
  std::function<void(bool)> _setReading;
  ToggleSwitch* _switch;
  QLabel* _languages;
};

}  // namespace zentu
