// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/text_in_photos_section.h"

#include "app/screens/settings/settings_section_parts.h"
#include "app/services/inference/text_languages.h"
#include "app/services/library/database_service.h"
#include "app/utils/style_roles.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/toggle_switch.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

namespace zentu {
namespace {

// "English" for "eng", "Chinese" for "chi_sim"; the code itself for one Qt does not know.
QString languageName(const QString& code) {
  // Only the part before the first underscore is looked up, so script variants of one language
  // share a name; a code without an underscore is used whole.
  const QLocale::Language language = QLocale::codeToLanguage(code.section(u'_', 0, 0));
  return language == QLocale::AnyLanguage ? code : QLocale::languageToString(language);
}

// Needs at least one code, since takeLast on an empty list is not allowed; languageLine checks
// this first. The codes eng, chi_sim and chi_tra give "English and Chinese", the repeated name
// being dropped.
QString joinedNames(const QStringList& codes) {
  QStringList names;
  for (const QString& code : codes) names << languageName(code);
  names.removeDuplicates();
  if (names.size() == 1) return names.front();
  const QString last = names.takeLast();
  return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

}  // namespace

QString TextInPhotosSection::languageLine(const QStringList& installed, const QLocale& locale) {
  QString line = installed.isEmpty() ? QStringLiteral("No language for reading text is installed.")
                                     : QStringLiteral("Reads text in %1.").arg(joinedNames(installed));
  const TextLanguageChoice choice = chooseTextLanguage(installed, locale);
  if (choice.missingPackage) {
    const std::optional<QString> own = textLanguageOf(locale);
    // Names the user's own language when it has a code that is not installed, and English
    // otherwise. With a German locale and no deu installed, the sentence ends in "for German".
    const QString missing = own && !installed.contains(*own) ? *own : QStringLiteral("eng");
    line += QStringLiteral(" Install %1 for %2.").arg(*choice.missingPackage, languageName(missing));
  }
  return line;
}

// Only the two callbacks are moved out of inputs, because the installed languages and the locale
// are still read from it in the body.
TextInPhotosSection::TextInPhotosSection(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      _database(inputs.database),
      _choices(inputs.database, std::move(inputs.showNotice)),
      _setReading(std::move(inputs.setReading)) {
  setObjectName(QStringLiteral("textInPhotosSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  // The empty subtitle stays hidden; the wrapped language line below the row takes its place.
  _switch = settings::addSwitchRow(column, this, QStringLiteral("textInPhotosSwitch"), kTitle, QString()).toggle;
  _languages = plainLabel(languageLine(inputs.installedLanguages, inputs.locale), this);
  _languages->setObjectName(QStringLiteral("textInPhotosLanguages"));
  _languages->setProperty(style::kTextStyle, style::kBodyMedium);
  _languages->setProperty(style::kTone, style::kToneMuted);
  _languages->setWordWrap(true);
  column->addWidget(_languages);
  _switch->setChecked(_database.isTextInPhotosEnabled());
  // The user's click only: setChecked above sends no click.
  connect(_switch, &ToggleSwitch::clicked, this, &TextInPhotosSection::_turn);
}

void TextInPhotosSection::_turn(bool on) {
  // The queue is told at once; the setting follows on the library's write line, so that the
  // next start reads what the user chose.
  if (_setReading) _setReading(on);
  // The lambda captures just the chosen value, so the write does not depend on this widget. The
  // callback above is optional, but the setting is saved either way.
  _choices.save([on](DatabaseService& store) { store.setTextInPhotosEnabled(on); });
}

}  // namespace zentu
