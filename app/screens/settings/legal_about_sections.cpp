// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/legal_about_sections.h"

#include "app/screens/settings/settings_section_parts.h"
#include "app/services/cloud/appcast_updater_backend.h"
#include "app/utils/style_roles.h"
#include "app/utils/log.h"
#include "app/widgets/palette_rich_label.h"
#include "app/widgets/dialog_runner.h"
#include "app/widgets/document_view.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"

#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu {
namespace {

// Builds two settings sections: one opens the legal documents in a dialog, the other shows the
// app's version, the state of updates and the components the app is built with. What they need
// from outside (document loader, link opener, version source, updater parts) is handed in by the
// caller. Links in the documents and in the component list both go through openOutside(), which
// checks the scheme before the opener sees the address. The About section is built with empty
// labels that are filled later: the version by a coroutine, the update line by the shared update
// state, and the result of a check by a signal.
QPushButton* legalRow(QWidget* parent, const QString& name, Glyph glyph, const QString& title) {
  auto* row = new QPushButton(glyphIcon(glyph), literalButtonText(title), parent);
  row->setObjectName(name);
  row->setProperty(style::kKind, style::kText);
  // A list row: its icon and title from the left edge, the chevron at the right.
  row->setStyleSheet(QStringLiteral("text-align: left; padding-left: 8px;"));
  auto* chevron = new GlyphLabel(Glyph::chevronRight, 18, QPalette::PlaceholderText, row);
  // The button draws its own icon and text; this layout holds nothing but the chevron, which the
  // stretch pushes to the right edge.
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 8, 0);
  layout->addStretch(1);
  layout->addWidget(chevron);
  return row;
}

// Only links to the web and to mail leave the program; whatever else a document might name
// (a file, another program's scheme) is not opened.
bool opensOutside(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // A relative address such as "terms.html" has an empty scheme and is therefore refused as well.
  return scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("mailto");
}

// Opens the link in the desktop's handler; a failure is only logged.
void openOutside(const LinkOpener& openLink, const QUrl& url) {
  // A missing opener and a refused scheme both end here without a log entry.
  if (!openLink || !opensOutside(url)) return;
  // The lambda captures nothing and gets its data as by-value parameters. Those are copied into
  // the coroutine's frame, while captures would live in the temporary lambda object, which is gone
  // after this statement even if the opener is still waiting.
  [](LinkOpener opener, QUrl target) -> QCoro::Task<void> {
    try {
      co_await opener(target);
    } catch (const std::exception& error) {
      // Both texts go into a single arg() call: with chained calls, an escaped space "%20" in the
      // address would be taken for a placeholder by the second one.
      logError(QStringLiteral("settings"), QStringLiteral("could not open %1: %2")
                                               .arg(target.toString(), QString::fromUtf8(error.what())));
    }
  }(openLink, url);
}

// A component's home page as a link, in the link colour of the theme in force (the light
// variant's amber is under 3:1 on the dark page).
QLabel* addressLink(const QString& url, const QString& shown, QWidget* parent) {
  // The label is given a function from palette to markup rather than a finished string, so the
  // colour is read when the text is made. Address and shown text are escaped because the label
  // reads them as HTML.
  return new PaletteRichLabel(
      [url, shown](const QPalette& palette) {
        return QStringLiteral("<a href=\"%1\" style=\"color: %3;\">%2</a>")
            .arg(url.toHtmlEscaped(), shown.toHtmlEscaped(), palette.color(QPalette::Link).name());
      },
      parent);
}

}  // namespace

// Either function may be empty: without a loader the documents open with the could-not-load text,
// and without an opener their links do nothing.
LegalLinksSection::LegalLinksSection(TextDocumentLoader loader, LinkOpener openLink, QWidget* parent)
    : QWidget(parent), _loader(std::move(loader)), _openLink(std::move(openLink)) {
  QVBoxLayout* column = settings::sectionColumn(this, QStringLiteral("legalSection"), QStringLiteral("Legal"));
  QPushButton* privacy = legalRow(this, QStringLiteral("legalPrivacyPolicy"), Glyph::lock, kPrivacyPolicy.title);
  QPushButton* terms = legalRow(this, QStringLiteral("legalTerms"), Glyph::viewList, kTerms.title);
  column->addWidget(privacy);
  column->addWidget(terms);
  connect(privacy, &QPushButton::clicked, this, [this] { open(kPrivacyPolicy); });
  connect(terms, &QPushButton::clicked, this, [this] { open(kTerms); });
}

// A missing loader and one that throws a std::exception both lead to the sentence at the end,
// which open() shows in the same dialog as a real document. An empty document is no failure and is
// returned as it is.
QString LegalLinksSection::documentText(const Document& document) const {
  try {
    if (_loader) return _loader(document.assetPath);
  } catch (const std::exception&) {
  }
  return QStringLiteral("Could not load ") + document.title + QStringLiteral(". Please reinstall the app.");
}

QCoro::Task<void> LegalLinksSection::open(Document document) {
  const QString text = documentText(document);
  QPointer<LegalLinksSection> guard(this);
  auto* dialog = new QDialog(dialogHost(this));
  dialog->setObjectName(QStringLiteral("legalDocumentDialog"));
  dialog->setWindowTitle(document.title);
  dialog->resize(720, 600);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(12);
  QLabel* title = plainLabel(document.title, dialog);
  title->setObjectName(QStringLiteral("legalDocumentTitle"));
  title->setProperty(style::kTextStyle, style::kTitleLarge);
  column->addWidget(title);
  // The document scrolls between the heading and the button: the sheet's edge never cuts it.
  auto* body = new DocumentView(dialog);
  body->setObjectName(QStringLiteral("legalDocumentText"));
  body->setProperty(style::kTextStyle, style::kBodyMedium);
  body->showMarkdown(text);
  column->addWidget(body, 1);
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Done"), dialog);
  close->setObjectName(QStringLiteral("legalDocumentClose"));
  close->setProperty(style::kKind, style::kFilled);
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter pressed elsewhere in
  // the dialog could then close it.
  close->setAutoDefault(false);
  actions->addWidget(close);
  column->addLayout(actions);
  // The opener is copied into the lambda and the dialog is the connection's context, so a click on
  // a link does not reach back into the section.
  connect(body, &QTextBrowser::anchorClicked, dialog, [openLink = _openLink](const QUrl& url) { openOutside(openLink, url); });
  connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  // The sheet opens on its button, not in the text: a document to read shows no caret nor a
  // field's outline until the reader goes into it (Tab or a click).
  QWidget::setTabOrder(close, body);
  close->setFocus(Qt::OtherFocusReason);
  co_await runDialog(dialog, OutsideClick::closes);
}

// Splits at the first plus sign: "1.4.2+87" gives version "1.4.2" and build "87", while "1.4.2"
// alone gives build "0". Blank text gives no info at all, which the About section shows as an
// unavailable version.
PackageInfoLoader packageInfoFromVersionText(QString appName, QString versionText) {
  // The captures live in the function object, not in the coroutine's frame. That is enough because
  // the body has no co_await and finishes within the call; with a wait added, the caller would
  // have to keep the function object alive until the end.
  return [appName = std::move(appName), versionText = std::move(versionText)]() -> QCoro::Task<std::optional<PackageInfo>> {
    if (versionText.trimmed().isEmpty()) co_return std::nullopt;
    const qsizetype plus = versionText.indexOf(QLatin1Char('+'));
    co_return PackageInfo{appName, plus < 0 ? versionText : versionText.left(plus),
                          plus < 0 ? QStringLiteral("0") : versionText.mid(plus + 1)};
  };
}

QString shownAddress(const QString& url) {
  QString shown = QUrl(url).adjusted(QUrl::RemoveScheme).toString();
  if (shown.startsWith(QLatin1String("//"))) shown.remove(0, 2);
  if (shown.startsWith(QLatin1String("www."))) shown.remove(0, 4);
  if (shown.endsWith(u'/')) shown.chop(1);
  return shown;
}

// The included table is converted to QStrings on the first call and kept until the program ends,
// so callers may hold on to the reference.
const std::vector<ThirdPartyComponent>& thirdPartyComponents() {
  struct Entry {
    const char* name;
    const char* licence;
    const char* homepage;
    const char* use;
  };
  static const Entry kEntries[] = {
#include "third_party_components.inc"
  };
  static const std::vector<ThirdPartyComponent> components = [] {
    std::vector<ThirdPartyComponent> list;
    for (const Entry& entry : kEntries) {
      // Filled by position: all four values are text, so a changed order here or in
      // ThirdPartyComponent would still compile and show the wrong text in a column.
      list.push_back({QString::fromUtf8(entry.name), QString::fromUtf8(entry.licence), QString::fromUtf8(entry.homepage),
                      QString::fromUtf8(entry.use)});
    }
    return list;
  }();
  return components;
}

// The updater is built from the stored inputs, as the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so _inputs has to be declared before
// _updater.
AboutSection::AboutSection(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      _inputs(std::move(inputs)),
      _updater(std::make_shared<UpdaterService>(_inputs.backend, _inputs.feedUrl, _inputs.updateState)) {
  QVBoxLayout* column = settings::sectionColumn(this, QStringLiteral("aboutSection"), QStringLiteral("About"));

  _versionBlock = new QWidget(this);
  auto* versionColumn = new QVBoxLayout(_versionBlock);
  versionColumn->setContentsMargins(0, 0, 0, 0);
  versionColumn->setSpacing(2);
  _appName = plainLabel(QString(), _versionBlock);
  _appName->setObjectName(QStringLiteral("aboutAppName"));
  _appName->setProperty(style::kTextStyle, style::kBodyLarge);
  _version = plainLabel(QString(), _versionBlock);
  _version->setObjectName(QStringLiteral("aboutVersion"));
  // Copied into reports of a fault.
  _version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _notice = plainLabel(kLegalNotice, _versionBlock);
  _notice->setObjectName(QStringLiteral("aboutLegalNotice"));
  for (QLabel* line : {_version, _notice}) {
    line->setProperty(style::kTextStyle, style::kBodySmall);
    line->setProperty(style::kTone, style::kToneMuted);
  }
  versionColumn->addWidget(_appName);
  versionColumn->addWidget(_version);
  versionColumn->addWidget(_notice);
  // While the answer is pending: an empty space of the block's height.
  _versionBlock->setMinimumHeight(_versionBlock->sizeHint().height());
  // Hidden only after the height was taken: a layout leaves hidden widgets out of its size, so the
  // other way round no space would be kept and the rows below would jump when the version appears.
  // _loadVersion() shows the labels again.
  for (QLabel* line : {_appName, _version, _notice}) line->setVisible(false);
  column->addWidget(_versionBlock);

  _readyLine = new QWidget(this);
  _readyLine->setObjectName(QStringLiteral("aboutUpdateReady"));
  auto* readyRow = new QHBoxLayout(_readyLine);
  readyRow->setContentsMargins(0, 0, 0, 0);
  readyRow->addWidget(new GlyphLabel(Glyph::check, 16, QPalette::Highlight, _readyLine));
  _readyText = plainLabel(QString(), _readyLine);
  _readyText->setObjectName(QStringLiteral("aboutUpdateReadyText"));
  _readyText->setProperty(style::kTone, style::kTonePrimary);
  _readyText->setWordWrap(true);
  _readyText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  readyRow->addWidget(_readyText, 1);
  column->addWidget(_readyLine);

  auto* check = new QPushButton(glyphIcon(Glyph::refresh), QStringLiteral("Check for updates\u2026"), this);
  check->setObjectName(QStringLiteral("aboutCheckForUpdates"));
  check->setProperty(style::kKind, style::kText);
  column->addWidget(check, 0, Qt::AlignLeft);
  connect(check, &QPushButton::clicked, this, [this] { checkForUpdates(); });
  _checkResult = plainLabel(QString(), this);
  _checkResult->setObjectName(QStringLiteral("aboutCheckResult"));
  _checkResult->setProperty(style::kTextStyle, style::kBodySmall);
  _checkResult->setProperty(style::kTone, style::kToneMuted);
  _checkResult->setWordWrap(true);
  _checkResult->setVisible(false);
  column->addWidget(_checkResult);
  // The button only starts a check; its outcome comes back through this signal. Without a
  // foreground backend, no result line appears under the button.
  if (_inputs.foreground) {
    connect(_inputs.foreground, &AppcastUpdaterBackend::userCheckFinished, this, [this](const QString& line) {
      // Nothing newer is a finished step with nothing left to do: a brief notice. A newer
      // version or a failed check stays, for the user to act on.
      const bool upToDate = line == AppcastUpdaterBackend::kUpToDate && _inputs.showNotice;
      if (upToDate) _inputs.showNotice(line, kUpToDateNoticeMs);
      // An up-to-date answer given as a notice also clears what an earlier check left here, such
      // as a failure. Without a notice function, the up-to-date line is shown here instead, so the
      // user still gets an answer.
      _checkResult->setText(upToDate ? QString() : line);
      _checkResult->setVisible(!upToDate);
    });
  }

  QLabel* heading = plainLabel(QStringLiteral("Acknowledgments"), this);
  heading->setObjectName(QStringLiteral("aboutAcknowledgmentsTitle"));
  heading->setProperty(style::kTextStyle, style::kTitleSmall);
  column->addWidget(heading);
  // The list is long: it comes a turn later, so that building the section and the list together
  // never holds the UI thread for both.
  QMetaObject::invokeMethod(this, [this, column] { column->addWidget(_acknowledgments()); }, Qt::QueuedConnection);

  connect(&_inputs.updateState, &UpdateReadyState::changed, this, &AboutSection::_renderUpdateState);
  // The signal tells only of changes from now on; this direct call picks up an update found before
  // the section was built.
  _renderUpdateState();
  // Comes after the labels are made: the coroutine starts at once, and without a version source it
  // finishes within this call and writes to them.
  _loadVersion();
}

AboutSection::~AboutSection() = default;

// One row a component: its name with what it does here, its licence, and its home page as a
// link that opens in the browser when clicked.
QWidget* AboutSection::_acknowledgments() {
  auto* list = new QWidget(this);
  list->setObjectName(QStringLiteral("aboutAcknowledgments"));
  auto* grid = new QGridLayout(list);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(10);
  QLabel* intro = plainLabel(QStringLiteral("Zentu is built with these components, each used under its own licence."), list);
  intro->setObjectName(QStringLiteral("aboutAcknowledgmentsIntro"));
  intro->setProperty(style::kTextStyle, style::kBodySmall);
  intro->setProperty(style::kTone, style::kToneMuted);
  intro->setWordWrap(true);
  // The introduction spans the three columns of row 0, so the components start at row 1.
  grid->addWidget(intro, 0, 0, 1, 3);
  int row = 1;
  for (const ThirdPartyComponent& component : thirdPartyComponents()) {
    auto* named = new QWidget(list);
    named->setObjectName(QStringLiteral("acknowledgment"));
    auto* texts = new QVBoxLayout(named);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    QLabel* name = plainLabel(component.name, named);
    name->setObjectName(QStringLiteral("acknowledgmentName"));
    name->setProperty(style::kTextStyle, style::kBodyMedium);
    // Only the first letter is raised and the rest is kept: "reads HEIC files" becomes "Reads HEIC
    // files", with the capitals of HEIC untouched. An empty text stays empty.
    QLabel* use = plainLabel(component.use.left(1).toUpper() + component.use.mid(1), named);
    use->setObjectName(QStringLiteral("acknowledgmentUse"));
    use->setProperty(style::kTextStyle, style::kBodySmall);
    use->setProperty(style::kTone, style::kToneMuted);
    use->setWordWrap(true);
    texts->addWidget(name);
    texts->addWidget(use);
    // Top alignment keeps the licence and the link level with the component's name when the text
    // below the name wraps.
    grid->addWidget(named, row, 0, Qt::AlignTop);
    QLabel* licence = plainLabel(component.licence, list);
    licence->setObjectName(QStringLiteral("acknowledgmentLicence"));
    licence->setProperty(style::kTextStyle, style::kBodySmall);
    licence->setWordWrap(true);
    grid->addWidget(licence, row, 1, Qt::AlignTop);
    QLabel* link = addressLink(component.homepage, shownAddress(component.homepage), list);
    link->setObjectName(QStringLiteral("acknowledgmentLink"));
    link->setProperty(style::kTextStyle, style::kBodySmall);
    link->setToolTip(component.homepage);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // QLabel emits linkActivated only while this is off. Turned on, it would open the address
    // itself and bypass the scheme check behind _open().
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this, [this](const QString& url) { _open(QUrl(url)); });
    grid->addWidget(link, row, 2, Qt::AlignTop);
    ++row;
  }
  // The links keep their natural width (an address does not wrap); the names and licences wrap.
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 2);
  return list;
}

void AboutSection::_open(const QUrl& url) { openOutside(_inputs.openLink, url); }

QCoro::Task<void> AboutSection::_loadVersion() {
  QPointer<AboutSection> guard(this);
  // Stays empty in three cases that are treated alike: no version source, a source that answers
  // with nothing, and one that throws.
  std::optional<PackageInfo> info;
  try {
    if (_inputs.packageInfo) {
      std::optional<PackageInfo> answered = co_await _inputs.packageInfo();
      info = std::move(answered);
    }
  } catch (...) {
  }
  // The section may have been destroyed during the wait, so the labels are out of bounds until
  // this test has passed.
  if (!guard) co_return;
  if (info) {
    _appName->setText(info->appName);
    // Version "1.4.2" with build number "87" reads "Version 1.4.2 (build 87)".
    _version->setText(QStringLiteral("Version ") + info->version + QStringLiteral(" (build ") + info->buildNumber +
                      QStringLiteral(")"));
    _appName->setVisible(true);
    _notice->setVisible(true);
  } else {
    // The app name and the legal notice stay hidden in this case; the version line alone carries
    // the message.
    _version->setText(kVersionUnavailable);
  }
  _version->setVisible(true);
}

// Reads the present state instead of relying on the signal to carry it, so the constructor can
// call it too. When there is no update, the old text stays in the hidden line and is replaced
// before the line is shown again.
void AboutSection::_renderUpdateState() {
  const auto& update = _inputs.updateState.update();
  _readyLine->setVisible(update.has_value());
  if (update) _readyText->setText(AppcastUpdaterBackend::availableLine(*update));
}

QCoro::Task<void> AboutSection::checkForUpdates() {
  // The local shared_ptr keeps the service alive until the check ends, even if the section is
  // destroyed meanwhile. No member is touched after the wait, so no guard is needed; keep it that
  // way or add one.
  const std::shared_ptr<UpdaterService> updater = _updater;
  co_await updater->checkForUpdates();
}

}  // namespace zentu
