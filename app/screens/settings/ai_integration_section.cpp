// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/ai_integration_section.h"

#include "app/screens/settings/mcp_config_snippets.h"
#include "app/screens/settings/settings_section_parts.h"
#include "app/services/library/database_service.h"
#include "app/utils/style_roles.h"
#include "app/widgets/code_snippet_view.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zentu {
namespace {

// Builds a settings panel once and then switches parts of it on and off to match two facts:
// whether the local program exists and whether the stored flag is on. The constructor creates the
// widgets and wires them up; render() decides what is visible and which texts appear. A flick of
// the switch goes through setIntegrationEnabled(), which updates the panel first and then hands
// the write to _choices. The copy button builds the setup text afresh from the program's path
// instead of reading it back from the snippet view.
const QString kIntro = QStringLiteral(
    "Zentu works with Claude Desktop and other AI assistants. When connected, an assistant can search your photo "
    "library by description.");
// Shown by render() while the program is found; the same label carries kUnavailableNote otherwise.
const QString kPrivacyNote = QStringLiteral(
    "Zentu answers the assistant from this computer without using the network, and never with anything from a "
    "private folder. What the assistant does with the answers, such as sending previews to its provider, is up to "
    "the assistant. Review your assistant's privacy policy.");
// Takes the place of the privacy note when the program is not found. The switch row and the setup
// part are hidden then, so this text and the intro are what remains of the section.
const QString kUnavailableNote = QStringLiteral(
    "Connecting a desktop AI assistant directly to this computer isn't available in this edition of Zentu. With an "
    "account on your cloud service, use Cloud AI Access below to connect assistants like Claude and ChatGPT on any "
    "device.");
// A function rather than a constant like its neighbours, since the middle of the sentence comes
// from a call to desktopClientConfigLocation().
QString pasteNote() {
  return QStringLiteral("For Claude Desktop, paste it into ") + desktopClientConfigLocation() +
         QStringLiteral(" and restart Claude Desktop. Other AI apps take the same setup.");
}
const QString kAdvancedLead =
    QStringLiteral("The setup is an MCP server entry that starts zentu_mcp, the program the assistant talks to:");

}  // namespace

// Members are initialised in the order of their declaration, so _inputs has to stay declared
// before _choices and _enabled. Both read _inputs, because the parameter has already been moved
// from. mcpBinaryPath and mcpBinaryExists must be set: render() calls them without a check, and an
// empty std::function throws. The clipboard, refreshCaptions and showNotice callbacks may be
// empty, as this class tests them before its own calls.
AiIntegrationSection::AiIntegrationSection(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      _inputs(std::move(inputs)),
      _choices(_inputs.database, _inputs.showNotice),
      _enabled(_inputs.database.isAiIntegrationEnabled()) {
  QVBoxLayout* column = settings::sectionColumn(this, QStringLiteral("aiIntegrationSection"),
                                                QStringLiteral("AI Integration"), kIntro);
  // The box stays visible in both states; just the text inside it changes.
  _privacyBox = new QFrame(this);
  _privacyBox->setObjectName(QStringLiteral("aiIntegrationInfoBox"));
  _privacyBox->setProperty(style::kSurface, style::kContainerHigh);
  auto* boxRow = new QHBoxLayout(_privacyBox);
  boxRow->setContentsMargins(12, 10, 12, 10);
  auto* infoIcon = new GlyphLabel(Glyph::info, 16, QPalette::PlaceholderText, _privacyBox);
  infoIcon->setObjectName(QStringLiteral("aiIntegrationInfoIcon"));
  boxRow->addWidget(infoIcon, 0, Qt::AlignTop);
  // Starts empty because the choice between the two notes belongs to render(), which runs at the
  // end of this constructor.
  _privacyText = plainLabel(QString(), _privacyBox);
  _privacyText->setObjectName(QStringLiteral("aiIntegrationInfo"));
  _privacyText->setProperty(style::kTextStyle, style::kBodySmall);
  _privacyText->setProperty(style::kTone, style::kToneMuted);
  _privacyText->setWordWrap(true);
  boxRow->addWidget(_privacyText, 1);
  column->addWidget(_privacyBox);

  // Two handles are kept from the row: the whole row, so that render() can hide caption and switch
  // together, and the toggle, to set its state.
  const settings::SwitchRow row =
      settings::addSwitchRow(column, this, QStringLiteral("aiIntegrationSwitch"), QStringLiteral("Enable AI Integration"),
                             QStringLiteral("Let Claude Desktop and other AI assistants connect to your photo library."));
  _switchRow = row.row;
  _switch = row.toggle;
  connect(_switch, &ToggleSwitch::clicked, this, &AiIntegrationSection::setIntegrationEnabled);

  // What a user does: copy the setup and paste it into the assistant. The setup itself, and the
  // words the assistants' own documentation uses for it, wait behind "Advanced".
  _snippetPart = new QWidget(this);
  auto* snippetColumn = new QVBoxLayout(_snippetPart);
  snippetColumn->setContentsMargins(0, 8, 0, 0);
  // A child of _snippetPart, so it disappears with that part when the flag is off or the program
  // is missing, and needs no visibility handling of its own.
  auto* copy = new QPushButton(glyphIcon(Glyph::copy, false, QPalette::HighlightedText), QStringLiteral("Copy setup"),
                               _snippetPart);
  copy->setIconSize(QSize(16, 16));
  copy->setObjectName(QStringLiteral("aiIntegrationCopy"));
  copy->setProperty(style::kKind, style::kFilled);
  snippetColumn->addWidget(copy, 0, Qt::AlignLeft);
  connect(copy, &QPushButton::clicked, this, &AiIntegrationSection::copyConfig);
  QLabel* paste = plainLabel(pasteNote(), _snippetPart);
  paste->setObjectName(QStringLiteral("aiIntegrationPasteNote"));
  paste->setProperty(style::kTextStyle, style::kBodySmall);
  paste->setProperty(style::kTone, style::kToneMuted);
  paste->setWordWrap(true);
  snippetColumn->addWidget(paste);
  // Checkable, and unchecked at the start. Its checked state is the one record of whether the
  // advanced part is open, so there is no separate field to keep in step.
  _advancedHeader = new QToolButton(_snippetPart);
  _advancedHeader->setObjectName(QStringLiteral("aiIntegrationAdvanced"));
  _advancedHeader->setText(QStringLiteral("Advanced"));
  _advancedHeader->setCheckable(true);
  _advancedHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _advancedHeader->setAutoRaise(true);
  _advancedHeader->setProperty(style::kTextStyle, style::kTitleSmall);
  snippetColumn->addWidget(_advancedHeader, 0, Qt::AlignLeft);
  _advancedBody = new QWidget(_snippetPart);
  _advancedBody->setObjectName(QStringLiteral("aiIntegrationAdvancedBody"));
  auto* advancedColumn = new QVBoxLayout(_advancedBody);
  advancedColumn->setContentsMargins(0, 0, 0, 0);
  QLabel* lead = plainLabel(kAdvancedLead, _advancedBody);
  lead->setProperty(style::kTextStyle, style::kBodySmall);
  lead->setProperty(style::kTone, style::kToneMuted);
  lead->setWordWrap(true);
  advancedColumn->addWidget(lead);
  auto* snippetBox = new QFrame(_advancedBody);
  snippetBox->setProperty(style::kSurface, style::kOutlinedStrip);
  auto* snippetBoxLayout = new QVBoxLayout(snippetBox);
  snippetBoxLayout->setContentsMargins(12, 12, 12, 12);
  // Filled by render(), not here, because its text depends on the program's path and on the flag.
  _snippet = new CodeSnippetView(snippetBox);
  _snippet->setObjectName(QStringLiteral("aiIntegrationSnippet"));
  snippetBoxLayout->addWidget(_snippet);
  advancedColumn->addWidget(snippetBox);
  snippetColumn->addWidget(_advancedBody);
  // render() reads the header's checked state but does not change it, so this connection cannot
  // loop.
  connect(_advancedHeader, &QToolButton::toggled, this, &AiIntegrationSection::render);
  column->addWidget(_snippetPart);
  // Has to come last: render() uses the widget pointers, which have no value until the lines above
  // have set them.
  render();
}

// _enabled is changed before render(), so the switch shows the new state without waiting for the
// write. If setting the toggle led back here, the value would equal _enabled and the first line
// would end the call. That same check keeps an unchanged value from being written again.
void AiIntegrationSection::setIntegrationEnabled(bool enabled) {
  if (enabled == _enabled) return;
  _enabled = enabled;
  render();
  // The captions read the stored switch: they are refreshed once it is stored.
  _choices.save([enabled](DatabaseService& library) { library.setAiIntegrationEnabled(enabled); },
                [this] {
                  if (_inputs.refreshCaptions) _inputs.refreshCaptions();
                });
}

// Asks for the path at the moment of the click, so the copied setup follows a path that has
// changed since the last render.
void AiIntegrationSection::copyConfig() {
  if (_inputs.clipboard) _inputs.clipboard(buildLocalMcpConfigJson(_inputs.mcpBinaryPath()));
  if (_inputs.showNotice) _inputs.showNotice(kCopiedNotice, kCopiedNoticeMs);
}

// Can be called at any time after construction and as often as needed, since it derives the whole
// display from the inputs, _enabled and the Advanced header. With the program present and the flag
// off, for example, the switch row shows but the setup part does not.
void AiIntegrationSection::render() {
  // Read once and used for both the existence test and the snippet, so the two refer to the same
  // path within one render.
  const QString path = _inputs.mcpBinaryPath();
  const bool present = _inputs.mcpBinaryExists(path);
  _privacyText->setText(present ? kPrivacyNote : kUnavailableNote);
  _switchRow->setVisible(present);
  _switch->setChecked(_enabled);
  // Both conditions are needed: the flag is stored and can still be on when the program is absent.
  _snippetPart->setVisible(present && _enabled);
  const bool advanced = _advancedHeader->isChecked();
  _advancedHeader->setIcon(glyphIcon(advanced ? Glyph::expandLess : Glyph::expandMore));
  _advancedBody->setVisible(advanced);
  // Cleared whenever the setup part is hidden, so the view does not hold a setup for an old path.
  _snippet->setSnippet(present && _enabled ? buildLocalMcpConfigJson(path) : QString());
}

void AiIntegrationSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  render();
}

}  // namespace zentu
