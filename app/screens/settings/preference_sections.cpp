// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/preference_sections.h"

#include "app/screens/settings/preferences_controller.h"
#include "app/screens/settings/settings_section_parts.h"
#include "app/utils/style_roles.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/toggle_switch.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>

namespace zentu {
namespace {

// Builds the widgets of the four preference sections and ties them to one PreferencesController. A
// click or a pick calls the controller, which takes over the new value and emits changed(); each
// section then runs render(), which reads the controller again and sets its widgets. That signal
// does not say which value changed, so a section also renders for the others' changes and render()
// must be harmless to repeat. Radio buttons are found again by their group id and drop-down
// entries by their item data, so both must match the controller's values.
struct RadioChoice {
  int id;
  const char* name;
  QString label;
  QString subtitle;
  QString warning;
};

// A radio button with its subtitle and, when given, a warning line in the tertiary colour.
QRadioButton* addRadioChoice(QVBoxLayout* column, QWidget* parent, QButtonGroup* group, const RadioChoice& choice) {
  auto* radio = new QRadioButton(literalButtonText(choice.label), parent);
  radio->setObjectName(QString::fromLatin1(choice.name));
  radio->setProperty(style::kTextStyle, style::kBodyLarge);
  // The id is what idClicked hands to the section and what its render() looks up. It must not be
  // -1, which makes QButtonGroup assign an id of its own. The group also makes the choices
  // exclusive: each button gets its own parent block below, so Qt's exclusivity among siblings
  // would not connect them.
  group->addButton(radio, choice.id);
  // The choice and its help as one block, so the help sits right under its button and the
  // column's wider spacing falls between choices.
  auto* block = new QWidget(parent);
  auto* blockLines = new QVBoxLayout(block);
  blockLines->setContentsMargins(0, 0, 0, 0);
  blockLines->setSpacing(0);
  radio->setParent(block);
  blockLines->addWidget(radio);
  auto* text = new QWidget(block);
  auto* lines = new QVBoxLayout(text);
  // The left margin sets the help in from the edge of its button, and the bottom margin adds a
  // little air before the next choice.
  lines->setContentsMargins(28, 0, 0, 4);
  lines->setSpacing(2);
  QLabel* subtitle = plainLabel(choice.subtitle, text);
  subtitle->setObjectName(QString::fromLatin1(choice.name) + QStringLiteral("Subtitle"));
  subtitle->setProperty(style::kTextStyle, style::kBodySmall);
  subtitle->setProperty(style::kTone, style::kToneMuted);
  subtitle->setWordWrap(true);
  lines->addWidget(subtitle);
  // An empty warning adds no row at all, so neither the icon nor an empty line takes up space.
  if (!choice.warning.isEmpty()) {
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addWidget(new GlyphLabel(Glyph::errorOutline, 14, QPalette::Link, text));
    QLabel* warning = plainLabel(choice.warning, text);
    warning->setObjectName(QString::fromLatin1(choice.name) + QStringLiteral("Warning"));
    warning->setProperty(style::kTextStyle, style::kBodySmall);
    warning->setProperty(style::kTone, style::kToneTertiary);
    warning->setWordWrap(true);
    // The stretch gives the text all the width the icon leaves, which is where the word wrap gets
    // its room.
    row->addWidget(warning, 1);
    lines->addLayout(row);
  }
  blockLines->addWidget(text);
  column->addWidget(block);
  return radio;
}

// The entries of the two drop-downs in the order shown. render() finds the current value among
// them, so a value the controller can hold needs an entry here.
constexpr std::array kLimits{10, 20, 50, 100};
constexpr std::array kSensitivities{SearchSensitivity::strongMatch, SearchSensitivity::balanced,
                                    SearchSensitivity::looselyRelated};

QString sensitivityLabel(SearchSensitivity value) {
  switch (value) {
    case SearchSensitivity::strongMatch: return QStringLiteral("Strong matches");
    case SearchSensitivity::balanced: return QStringLiteral("Balanced results");
    case SearchSensitivity::looselyRelated: return QStringLiteral("Loosely related");
  }
  // Reached only by a value outside the enumerators. Having no default case lets a compiler warn
  // when a new enumerator is not handled above.
  return {};
}

QString sensitivityExplanation(SearchSensitivity value) {
  switch (value) {
    case SearchSensitivity::strongMatch: return QStringLiteral("Only show highly confident results");
    case SearchSensitivity::balanced: return QStringLiteral("Good mix of relevance and coverage");
    case SearchSensitivity::looselyRelated: return QStringLiteral("Cast a wider net, show more results");
  }
  return {};
}

// The mode strings as the controller compares and stores them. The position of each is its radio
// button's id in AppearancePreferencesSection, so the order here and the ids 0, 1 and 2 there must
// change together.
const std::array<QString, 3> kViewModes{QStringLiteral("grid"), QStringLiteral("list"),
                                        QStringLiteral("last_selected")};

// A title with the drop-down at the row's end; `help`, when given, goes right under the title.
QComboBox* addDropDownRow(QVBoxLayout* column, QWidget* parent, const QString& name, const QString& title,
                          QLabel* help = nullptr) {
  auto* row = new QHBoxLayout();
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  QLabel* label = plainLabel(title, parent);
  label->setProperty(style::kTextStyle, style::kBodyLarge);
  texts->addWidget(label);
  // The caller creates `help` and keeps its pointer to change the text later; the layout only
  // places it.
  if (help != nullptr) texts->addWidget(help);
  // The stretch goes to the texts, which pushes the drop-down to the row's end.
  row->addLayout(texts, 1);
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  row->addWidget(box);
  column->addLayout(row);
  return box;
}

}  // namespace

// The enum values serve as button ids, so a click is turned back into a policy by a plain cast. A
// new UploadPolicy value needs its own radio button here, or render() finds no button for it.
UploadPolicySection::UploadPolicySection(PreferencesController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _group(new QButtonGroup(this)) {
  QVBoxLayout* column = settings::sectionColumn(
      this, QStringLiteral("uploadPolicySection"), QStringLiteral("Indexing and uploads"),
      QStringLiteral("With an account, Zentu sends 224×224 previews of new photos and videos to your cloud service to "
                     "build the search index of your pictures. Choose when."));
  addRadioChoice(column, this, _group,
                 {static_cast<int>(UploadPolicy::always), "uploadPolicyAlways", QStringLiteral("Always upload"),
                  QStringLiteral("Previews are sent automatically every time, however many are waiting."),
                  QStringLiteral("Watch your bandwidth. Adding a large folder can transfer a lot of data.")});
  addRadioChoice(column, this, _group,
                 {static_cast<int>(UploadPolicy::auto_), "uploadPolicyAuto", QStringLiteral("Automatic if under 50 photos"),
                  QStringLiteral("Default. Previews are sent on their own while fewer than 50 are waiting. Above "
                                 "that, you'll be asked first."),
                  QString()});
  addRadioChoice(column, this, _group,
                 {static_cast<int>(UploadPolicy::never), "uploadPolicyNever", QStringLiteral("Always manual"),
                  kManualSubtitle, QString()});
  // idClicked comes from clicks, not from the setChecked() in render(), so showing a value does
  // not choose it again. The lambda uses `this`, which is sound because the sending group is a
  // child of the section and goes with it.
  connect(_group, &QButtonGroup::idClicked, &_controller,
          [this](int id) { _controller.chooseUploadPolicy(static_cast<UploadPolicy>(id)); });
  connect(&_controller, &PreferencesController::changed, this, &UploadPolicySection::render);
  // The controller read its stored values when it was built and emits changed() only for later
  // changes, so the first display has to be asked for here.
  render();
}

// button() answers null for an unknown id, and the result is used directly: each policy the
// controller can hold must have been added in the constructor. Checking one button unchecks the
// others through the group.
void UploadPolicySection::render() { _group->button(static_cast<int>(_controller.uploadPolicy()))->setChecked(true); }

// Both drop-downs keep the real value as item data beside the shown text, so the handlers and
// render() work with values and not with positions.
SearchPreferencesSection::SearchPreferencesSection(PreferencesController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  QVBoxLayout* column = settings::sectionColumn(
      this, QStringLiteral("searchPreferencesSection"), QStringLiteral("Search"),
      QStringLiteral("Tune how many results come back and how strict relevance filtering is."));
  _limit = addDropDownRow(column, this, QStringLiteral("searchResultLimit"), QStringLiteral("Results per search"));
  for (const int limit : kLimits) _limit->addItem(QString::number(limit), limit);
  // Made before its row because addDropDownRow() places it under the title. It starts empty and
  // render() fills it with the text for the current sensitivity.
  _explanation = plainLabel(QString(), this);
  _explanation->setObjectName(QStringLiteral("searchSensitivityExplanation"));
  _explanation->setProperty(style::kTextStyle, style::kBodySmall);
  _explanation->setProperty(style::kTone, style::kToneMuted);
  _sensitivity = addDropDownRow(column, this, QStringLiteral("searchSensitivity"), QStringLiteral("Search sensitivity"),
                                _explanation);
  // The enum is stored as an int so that findData() in render() can compare it; the handler below
  // casts it back.
  for (const SearchSensitivity value : kSensitivities) _sensitivity->addItem(sensitivityLabel(value), static_cast<int>(value));
  // The user's choices only: render() sets the boxes with their signals blocked.
  connect(_limit, &QComboBox::activated, &_controller,
          [this](int index) { _controller.chooseResultLimit(_limit->itemData(index).toInt()); });
  // The picked position is turned into its value: index 1 holds SearchSensitivity::balanced, the
  // second entry of kSensitivities.
  connect(_sensitivity, &QComboBox::activated, &_controller, [this](int index) {
    _controller.chooseSensitivity(static_cast<SearchSensitivity>(_sensitivity->itemData(index).toInt()));
  });
  connect(&_controller, &PreferencesController::changed, this, &SearchPreferencesSection::render);
  render();
}

void SearchPreferencesSection::render() {
  // A limit of 50 is found at index 2. A limit that is not in kLimits, such as 30, gives -1, which
  // leaves the box with no entry selected. setCurrentIndex() does not emit activated, so this does
  // not count as a choice.
  _limit->setCurrentIndex(_limit->findData(_controller.resultLimit()));
  _sensitivity->setCurrentIndex(_sensitivity->findData(static_cast<int>(_controller.sensitivity())));
  _explanation->setText(sensitivityExplanation(_controller.sensitivity()));
}

// The ids 0, 1 and 2 are positions in kViewModes, not enum values, because the controller keeps
// the view mode as a string.
AppearancePreferencesSection::AppearancePreferencesSection(PreferencesController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _group(new QButtonGroup(this)) {
  QVBoxLayout* column = settings::sectionColumn(
      this, QStringLiteral("appearanceSection"), QStringLiteral("Appearance"),
      QStringLiteral("Choose the default view for the Most Recent section. You can still flip between grid and list "
                     "on the home screen using the icon next to the section header."));
  addRadioChoice(column, this, _group,
                 {0, "viewModeGrid", QStringLiteral("Always grid"), QStringLiteral("Thumbnails with dates. No filenames."),
                  QString()});
  addRadioChoice(column, this, _group,
                 {1, "viewModeList", QStringLiteral("Always list"), QStringLiteral("Filename + date in a compact row."),
                  QString()});
  addRadioChoice(column, this, _group,
                 {2, "viewModeLastSelected", QStringLiteral("Remember last selected"),
                  QStringLiteral("Reuse whichever view you used most recently."), QString()});
  // A click on "Always list" sends id 1, which becomes "list"; the controller takes it and its
  // changed() brings render() back to button 1.
  connect(_group, &QButtonGroup::idClicked, &_controller,
          [this](int id) { _controller.chooseViewMode(kViewModes.at(static_cast<std::size_t>(id))); });
  connect(&_controller, &PreferencesController::changed, this, &AppearancePreferencesSection::render);
  render();
}

void AppearancePreferencesSection::render() {
  for (std::size_t i = 0; i < kViewModes.size(); ++i) {
    // A mode that is not in kViewModes matches nothing and leaves the buttons as they were, which
    // on the first call means none is checked.
    if (kViewModes[i] == _controller.viewMode()) _group->button(static_cast<int>(i))->setChecked(true);
  }
}

// This section does not ask for the launch-at-login status itself. Until the controller has loaded
// it, the switch stays off and cannot be used.
StartupPreferencesSection::StartupPreferencesSection(PreferencesController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  QVBoxLayout* column =
      settings::sectionColumn(this, QStringLiteral("startupSection"), QStringLiteral("Startup"),
                              QStringLiteral("Control whether Zentu opens on its own when you sign in."));
  // The subtitle starts empty; render() alone decides its text and whether it is seen.
  const settings::SwitchRow row = settings::addSwitchRow(column, this, QStringLiteral("launchAtLoginSwitch"),
                                                         QStringLiteral("Open Zentu automatically at login"), QString());
  _switch = row.toggle;
  _subtitle = row.subtitle;
  connect(_switch, &ToggleSwitch::clicked, &_controller, [this](bool checked) {
    // The switch shows the status that comes back, not the click.
    _switch->setChecked(!checked);
    // The controller and the value are passed as parameters because a coroutine keeps those in its
    // own frame. Captures would belong to the temporary lambda, which is gone after this statement
    // while the task may still be waiting. QCoro lets the task go on although the returned Task is
    // dropped.
    [](PreferencesController& controller, bool on) -> QCoro::Task<void> {
      co_await controller.setLaunchAtLogin(on);
    }(_controller, checked);
  });
  connect(&_controller, &PreferencesController::changed, this, &StartupPreferencesSection::render);
  render();
}

void StartupPreferencesSection::render() {
  // An optional, empty until the status is read. Empty compares unequal to each status, so the
  // switch is then off and disabled, without the "not available" text.
  const auto status = _controller.launchStatus();
  _switch->setChecked(status == LaunchAtLoginStatus::enabled);
  // Only a plain on or off can be changed by the user; with any other status the switch is greyed
  // out.
  _switch->setEnabled(status == LaunchAtLoginStatus::enabled || status == LaunchAtLoginStatus::disabled);
  const bool unsupported = status == LaunchAtLoginStatus::unsupported;
  _subtitle->setText(unsupported ? kUnsupported : QString());
  // Hidden as well as emptied, so that the layout keeps no room for a blank line.
  _subtitle->setVisible(unsupported);
}

}  // namespace zentu
