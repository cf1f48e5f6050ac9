// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/settings_section_parts.h"
#include "app/screens/settings/cloud_ai_access_section.h"

#include "app/screens/settings/cloud_access_texts.h"
#include "app/screens/settings/cloud_token_dialogs.h"
#include "app/widgets/question_dialog.h"
#include "app/utils/clock.h"
#include "app/utils/style_roles.h"
#include "app/widgets/busy_spinner.h"
#include "app/widgets/error_banner.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/needs_account_note.h"
#include "app/widgets/plain_text.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu {
namespace {

// Shows the cloud access state held by a controller and runs the dialogs that change it. render()
// throws the whole content away and rebuilds it on each changed signal, choosing one body for the
// state: off, off with data still kept, or active. The buttons start coroutines that ask the user
// first and then call the controller, whose signal brings the new state back to render(). A
// coroutine can outlive the section while a dialog or request is open, so each one that uses the
// section after waiting holds a QPointer to it and tests it on resuming.
QProgressBar* bar(double fraction, QWidget* parent, const QString& name) {
  auto* made = new QProgressBar(parent);
  made->setObjectName(name);
  made->setRange(0, 1000);
  // The bar counts in thousandths because QProgressBar takes integers: 2 of 3 becomes 666. The
  // clamp keeps a fraction above 1, such as more items done than the total, at a full bar instead
  // of a value outside the range, which QProgressBar would ignore.
  made->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
  made->setTextVisible(false);
  made->setFixedHeight(4);
  return made;
}

// For text that has to be copied exactly. It can be selected with the mouse, and it wraps so that
// a long value does not force the section wider.
QLabel* monospace(const QString& text, QWidget* parent, int pixelSize, const QString& name) {
  QLabel* label = plainLabel(text, parent);
  label->setObjectName(name);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixelSize);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The controller and the clock are kept as references and must outlive the section. The connector
// URL is fixed for the section's lifetime, while everything else shown is read from the controller
// at each render.
CloudAiAccessSection::CloudAiAccessSection(CloudSettingsController& controller, const Clock& clock,
                                           QString connectorUrl, std::function<void(const QString&)> clipboard,
                                           QWidget* parent)
    : QWidget(parent),
      _controller(controller),
      _clock(clock),
      _connectorUrl(std::move(connectorUrl)),
      _clipboard(std::move(clipboard)),
      _body(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("cloudAiAccessSection"));
  _body->setContentsMargins(0, 0, 0, 0);
  _body->setSpacing(12);
  // The direct call to render() below fills the section with the state the controller already has;
  // the signal covers later changes.
  connect(&_controller, &CloudSettingsController::changed, this, &CloudAiAccessSection::render);
  render();
}

// No pointer to a rebuilt widget is kept in a field, and none should be, since the next changed
// signal clears the layout. Busy state, error and status are read anew here, so the buttons are
// enabled or disabled by being created again rather than updated.
void CloudAiAccessSection::render() {
  clearLayout(_body);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  _body->addWidget(divider);
  auto* head = new QHBoxLayout;
  head->addWidget(settings::namedText(kTitle, this, style::kTitleLarge, false, QStringLiteral("cloudTitle")));
  if (_controller.busy()) {
    auto* spinner = new BusySpinner(16, this);
    spinner->setObjectName(QStringLiteral("cloudBusy"));
    head->addWidget(spinner);
  }
  head->addStretch(1);
  _body->addLayout(head);
  _body->addWidget(settings::namedText(QStringLiteral("Let any AI assistant reach your library from any device: Claude on the web "
                                       "and on mobile, or any other AI app. Copies small previews, descriptions "
                                       "and the search data of the folders you include to your cloud service. "
                                       "Original photos and videos stay on this computer."),
                        this, style::kBodyMedium, true, QStringLiteral("cloudDescription")));
  // Ends the render early: without an account neither an error nor a status is shown, just the
  // title, the description and the note.
  if (_controller.needsAccount()) {
    _body->addWidget(needsAccountNote(_controller.inputs().account, kNeedsAccountSignIn, this));
    return;
  }
  // Does not return, unlike the account case. The banner sits above the body, so the controls for
  // the last known status stay within reach after a failed request.
  if (_controller.error()) {
    auto* banner = new ErrorBanner(this);
    banner->setObjectName(QStringLiteral("cloudErrorBanner"));
    banner->setText(*_controller.error());
    _body->addWidget(banner);
  }
  // An empty status means that no answer is known yet, which is different from access being off.
  // cloudEnabled is tested before dataExpiresAt, so an expiry date matters only while access is
  // off.
  const std::optional<CloudStatus>& status = _controller.status();
  if (!status) {
    _body->addWidget(settings::namedText(QStringLiteral("Checking cloud status…"), this, style::kBodyMedium, true,
                          QStringLiteral("cloudChecking")));
  } else if (status->cloudEnabled) {
    _addActiveBody();
  } else if (status->dataExpiresAt) {
    _addGraceBody(*status);
  } else {
    _addFreshBody();
  }
}

// The state with access off and no expiry date for kept data, so there is nothing to offer but
// turning access on.
void CloudAiAccessSection::_addFreshBody() {
  _body->addWidget(
      settings::namedText(QStringLiteral("Cloud AI Access is off."), this, style::kBodyMedium, false, QStringLiteral("cloudOff")));
  QPushButton* enable =
      settings::namedButton(QStringLiteral("Enable Cloud AI Access"), style::kFilled, this, QStringLiteral("cloudEnable"));
  enable->setIcon(glyphIcon(Glyph::cloud));
  // Blocks a second request while one is running. The changed signal leads to a new button, which
  // takes its state from busy() again.
  enable->setEnabled(!_controller.busy());
  connect(enable, &QPushButton::clicked, this, [this] { enableCloud(); });
  _body->addWidget(enable, 0, Qt::AlignLeft);
}

// Access is off but the service still holds a copy with an expiry date. Turning it on again goes
// through the same question as the first time.
void CloudAiAccessSection::_addGraceBody(const CloudStatus& status) {
  _body->addWidget(settings::namedText(cloud_texts::graceLine(status.daysRemaining), this, style::kBodyMedium, false,
                        QStringLiteral("cloudGrace")));
  auto* row = new QHBoxLayout;
  QPushButton* again = settings::namedButton(QStringLiteral("Re-enable"), style::kTonal, this, QStringLiteral("cloudReenable"));
  again->setIcon(glyphIcon(Glyph::cloud));
  again->setEnabled(!_controller.busy());
  connect(again, &QPushButton::clicked, this, [this] { enableCloud(); });
  row->addWidget(again);
  // With no photos left in the cloud the delete button is not created, and re-enabling is the one
  // action offered.
  if (status.cloudPhotos > 0) {
    QPushButton* now = settings::namedButton(QStringLiteral("Delete now"), style::kOutlined, this, QStringLiteral("cloudGraceDelete"));
    now->setProperty(style::kTone, style::kToneError);
    now->setEnabled(!_controller.busy());
    connect(now, &QPushButton::clicked, this, [this] { deleteNowDuringGrace(); });
    row->addWidget(now);
  }
  row->addStretch(1);
  _body->addLayout(row);
}

// Puts together the sync count, the captioning card, the connector URL, the action buttons and the
// token list. The first two depend on optional values and are left out while those are empty; the
// rest is added each time.
void CloudAiAccessSection::_addActiveBody() {
  // Until the library's photos are counted (on a worker), the section shows no count rather than a wrong one.
  if (const std::optional<CloudSyncProgress>& sync = _controller.syncProgress()) {
    _body->addWidget(settings::namedText(sync->total < 1 ? QStringLiteral("No photos to sync yet. Add a folder to start.")
                                          : QStringLiteral("%1 of %2 photos synced").arg(sync->synced).arg(sync->total),
                          this, style::kBodyMedium, false, QStringLiteral("cloudSyncLine")));
    // Guards the division below as well as hiding an empty bar. With 40 of 160 photos synced the
    // fraction is 0.25, and bar() sets 250 of 1000.
    if (sync->total > 0) {
      _body->addWidget(bar(static_cast<double>(sync->synced) / static_cast<double>(sync->total), this,
                           QStringLiteral("cloudSyncBar")));
    }
  }
  const std::optional<CaptioningProgress>& progress = _controller.captioningProgress();
  // Having progress is not enough: isVisible() also decides whether the card appears.
  if (progress && progress->isVisible()) {
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("captioningCard"));
    card->setProperty(style::kSurface, style::kContainerHigh);
    auto* cardLayout = new QVBoxLayout(card);
    auto* head = new QHBoxLayout;
    head->addWidget(new GlyphLabel(Glyph::imageSearch, 16, QPalette::PlaceholderText, card));
    head->addWidget(settings::namedText(cloud_texts::phaseLabel(progress->phase), card, style::kLabelLarge, false,
                         QStringLiteral("captioningPhase")),
                    1);
    cardLayout->addLayout(head);
    cardLayout->addWidget(settings::namedText(QStringLiteral("%1 of %2 photos described").arg(progress->captioned).arg(progress->total),
                               card, style::kBodySmall, true, QStringLiteral("captioningCount")));
    // Unlike the sync bar, this one is drawn even when the total is 0, so the fraction is set to
    // 0.0 rather than divided.
    cardLayout->addWidget(bar(progress->total < 1 ? 0.0
                                                  : static_cast<double>(progress->captioned) /
                                                        static_cast<double>(progress->total),
                              card, QStringLiteral("captioningBar")));
    // The time left is worked out at this render and no timer refreshes it here, so the text stays
    // as it is until the next changed signal.
    const QString eta = cloud_texts::etaLine(*progress, _clock.nowUtc());
    if (!eta.isEmpty()) cardLayout->addWidget(settings::namedText(eta, card, style::kBodySmall, true, QStringLiteral("captioningEta")));
    _body->addWidget(card);
  }

  auto* box = new QFrame(this);
  box->setObjectName(QStringLiteral("connectorBox"));
  box->setProperty(style::kSurface, style::kContainerHigh);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->addWidget(settings::namedText(QStringLiteral("Connector URL"), box, style::kTitleSmall, false,
                            QStringLiteral("connectorTitle")));
  boxLayout->addWidget(settings::namedText(QStringLiteral("Paste this URL into Claude on the web, ChatGPT or another AI app as the "
                                           "connector URL."),
                            box, style::kBodySmall, true, QStringLiteral("connectorHint")));
  auto* urlRow = new QHBoxLayout;
  // The stretch of 1 gives the URL the spare width and keeps the button at its natural size.
  urlRow->addWidget(monospace(_connectorUrl, box, 13, QStringLiteral("connectorUrl")), 1);
  QPushButton* copy = settings::namedButton(QStringLiteral("Copy"), style::kText, box, QStringLiteral("connectorCopy"));
  // Stays enabled while the controller is busy, since copying sends no request.
  connect(copy, &QPushButton::clicked, this, &CloudAiAccessSection::copyConnectorUrl);
  urlRow->addWidget(copy);
  boxLayout->addLayout(urlRow);
  _body->addWidget(box);

  auto* row = new QHBoxLayout;
  QPushButton* generate =
      settings::namedButton(QStringLiteral("Generate access token"), style::kTonal, this, QStringLiteral("cloudGenerateToken"));
  generate->setIcon(glyphIcon(Glyph::lock));
  generate->setEnabled(!_controller.busy());
  connect(generate, &QPushButton::clicked, this, [this] { generateToken(); });
  row->addWidget(generate);
  QPushButton* off = settings::namedButton(QStringLiteral("Turn off"), style::kOutlined, this, QStringLiteral("cloudTurnOff"));
  off->setEnabled(!_controller.busy());
  connect(off, &QPushButton::clicked, this, [this] { disableCloud(); });
  row->addWidget(off);
  row->addStretch(1);
  _body->addLayout(row);
  _addTokenList();
}

// An empty optional and an empty list mean different things: the first is a list not loaded yet,
// the second a loaded list without tokens. Each ends the method with its own text, so the heading
// appears only above at least one row.
void CloudAiAccessSection::_addTokenList() {
  const auto& tokens = _controller.tokens();
  if (!tokens) {
    _body->addWidget(settings::namedText(QStringLiteral("Loading tokens…"), this, style::kBodyMedium, true,
                          QStringLiteral("tokensLoading")));
    return;
  }
  if (tokens->empty()) {
    _body->addWidget(settings::namedText(QStringLiteral("No active tokens. Generate one and paste it into your AI app's settings to "
                                         "connect."),
                          this, style::kBodyMedium, true, QStringLiteral("tokensEmpty")));
    return;
  }
  _body->addWidget(settings::namedText(QStringLiteral("Active tokens"), this, style::kTitleSmall, false, QStringLiteral("tokensTitle")));
  for (const McpTokenSummary& token : *tokens) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("tokenRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new GlyphLabel(Glyph::lock, 16, QPalette::WindowText, row));
    auto* texts = new QVBoxLayout;
    // A missing label and an empty one are treated alike, so no row is left without a name.
    texts->addWidget(settings::namedText(token.label && !token.label->isEmpty() ? *token.label : QStringLiteral("Unnamed device"), row,
                          style::kBodyMedium, false, QStringLiteral("tokenLabel")));
    const QString detail = cloud_texts::tokenDetailLine(token);
    // A token without any times gives an empty detail, and the row then has just its name.
    if (!detail.isEmpty()) texts->addWidget(settings::namedText(detail, row, style::kBodySmall, true, QStringLiteral("tokenDetail")));
    layout->addLayout(texts, 1);
    QPushButton* revoke = settings::namedButton(QStringLiteral("Revoke"), style::kText, row, QStringLiteral("tokenRevoke"));
    revoke->setEnabled(!_controller.busy());
    // Captures a copy of the token, not a reference into the controller's list, because the click
    // comes long after this loop has ended and the list may have been replaced by then.
    connect(revoke, &QPushButton::clicked, this, [this, token] { revokeToken(token); });
    layout->addWidget(revoke);
    _body->addWidget(row);
  }
}

// The click handlers drop the returned task. A QCoro task starts running at once and continues
// after its task object is gone, so the flow still finishes.
QCoro::Task<void> CloudAiAccessSection::enableCloud() {
  QPointer<CloudAiAccessSection> guard(this);
  const bool yes = co_await askYesNo(
      this, QStringLiteral("enableCloudDialog"), QStringLiteral("Enable Cloud AI Access?"),
      QStringLiteral("Cloud AI Access copies small previews, descriptions and the search data of the folders you "
                     "include to your cloud service so AI assistants can reach your library from any device. Your "
                     "original photos and videos never leave this computer. You can turn it off at any time and "
                     "then have your cloud service delete its copy at once or keep it for 14 days."),
      QStringLiteral("Cancel"), QStringLiteral("Enable"));
  // guard is tested before anything else is touched: it is null when the section was destroyed
  // while the dialog was open. From here on the code goes through guard instead of this.
  if (!guard || !yes) co_return;
  co_await guard->_controller.enableCloud();
}

// Shared by disableCloud() and deleteNowDuringGrace(). It needs no guard, as it touches no member
// after the wait and returns just the answer; the callers test their own guard before going on.
QCoro::Task<bool> CloudAiAccessSection::_confirmDeleteNow() {
  const bool yes = co_await askYesNo(this, QStringLiteral("deleteCloudDataDialog"), QStringLiteral("Delete cloud data now?"),
                                     QStringLiteral("Your cloud service will permanently delete its copy of your "
                                                    "library: previews, descriptions and search data. This cannot be "
                                                    "undone."),
                                     QStringLiteral("Cancel"), QStringLiteral("Delete"), /*destructive=*/true);
  co_return yes;
}

// Asks up to three questions: whether to turn access off, what happens to the data, and, for
// deletion, a final confirmation. Nothing is sent until the last one is answered, so cancelling at
// any step leaves cloud access as it was.
QCoro::Task<void> CloudAiAccessSection::disableCloud() {
  QPointer<CloudAiAccessSection> guard(this);
  const bool off = co_await askYesNo(this, QStringLiteral("turnOffCloudDialog"), QStringLiteral("Turn off Cloud AI Access?"),
                                     QStringLiteral("Your library will no longer be searchable from other devices or by "
                                                    "assistants connected to your cloud service. Search on this "
                                                    "computer is not affected."),
                                     QStringLiteral("Keep cloud access"), QStringLiteral("Turn off"));
  if (!guard || !off) co_return;
  // These numbers travel through the dialog as plain int answers. Cancel carries std::nullopt
  // instead, which is why the result is tested for a value before it is compared.
  enum Choice { deleteNow = 1, keep14Days = 2 };
  const std::optional<int> choice = co_await ask(
      guard, Question{
                 .objectName = QStringLiteral("cloudDataChoiceDialog"),
                 .title = QStringLiteral("What about your cloud data?"),
                 .text = QStringLiteral("Your cloud service can keep its copy for 14 days in case you change your "
                                        "mind, or delete it at once."),
                 .buttons = {QuestionButton{.text = QStringLiteral("Cancel"), .kind = QuestionButton::Kind::text,
                                            .answer = std::nullopt, .objectName = QStringLiteral("choiceCancel")},
                             QuestionButton{.text = QStringLiteral("Delete now"), .kind = QuestionButton::Kind::text,
                                            .answer = deleteNow, .objectName = QStringLiteral("choiceDeleteNow")},
                             QuestionButton{.text = QStringLiteral("Keep 14 Days"), .kind = QuestionButton::Kind::filled,
                                            .answer = keep14Days, .objectName = QStringLiteral("choiceKeep")}},
                 .closesOnOutsideClick = true,
             });
  if (!guard || !choice) co_return;
  // Keeping the data skips this extra question, since that choice can still be reversed during the
  // grace time.
  if (*choice == deleteNow) {
    const bool sure = co_await guard->_confirmDeleteNow();
    if (!guard || !sure) co_return;
  }
  // Passes true to delete at once and false to keep the copy. Both choices turn access off through
  // this one call.
  co_await guard->_controller.disableCloud(*choice == deleteNow);
}

// For data still kept after access was turned off. It asks the same final question as
// disableCloud() but calls a different controller method, since access itself is already off.
QCoro::Task<void> CloudAiAccessSection::deleteNowDuringGrace() {
  QPointer<CloudAiAccessSection> guard(this);
  const bool sure = co_await _confirmDeleteNow();
  if (!guard || !sure) co_return;
  co_await guard->_controller.deleteDataDuringGrace();
}

// Runs in three steps: ask for a label, have the controller create the token, then show it. An
// empty result from the first or second step ends the flow without the last dialog.
QCoro::Task<void> CloudAiAccessSection::generateToken() {
  QPointer<CloudAiAccessSection> guard(this);
  const std::optional<QString> label = co_await askTokenLabel(this);
  if (!guard || !label) co_return;
  std::optional<McpTokenCreated> created = co_await guard->_controller.createToken(*label);
  if (!guard || !created) co_return;
  const QString token = created->token;
  const QString setup = cloud_texts::cloudMcpConfigJson(guard->_connectorUrl, token);
  // The dialog needs just the two strings taken above, so the rest of the answer is released
  // before the wait, which lasts as long as the user keeps the dialog open. Nothing here stores
  // the token in the section.
  created.reset();
  co_await showTokenOnce(guard, token, setup, guard->_clipboard);
}

// Takes the token by value so that the coroutine has its own copy. The button and its captured
// copy can be deleted by a render while the question is open, and a reference would then dangle
// when token.id is read.
QCoro::Task<void> CloudAiAccessSection::revokeToken(McpTokenSummary token) {
  QPointer<CloudAiAccessSection> guard(this);
  // The same test as in the token list, but in lower case because the word stands inside a
  // sentence.
  const QString name = token.label && !token.label->isEmpty() ? *token.label : QStringLiteral("unnamed");
  const bool yes = co_await askYesNo(this, QStringLiteral("revokeTokenDialog"), QStringLiteral("Revoke this token?"),
                                     QStringLiteral("The device using \"") + name +
                                         QStringLiteral("\" will lose cloud access until you generate a new token for it."),
                                     QStringLiteral("Cancel"), QStringLiteral("Revoke"));
  if (!guard || !yes) co_return;
  co_await guard->_controller.revokeToken(token.id);
}

// Either callback may be empty and is then skipped. The notice comes from the controller's inputs,
// while the clipboard was given to this section directly; 2'000 is the display time passed with
// the notice.
void CloudAiAccessSection::copyConnectorUrl() {
  if (_clipboard) _clipboard(_connectorUrl);
  if (_controller.inputs().showNotice) _controller.inputs().showNotice(QStringLiteral("Connector URL copied to clipboard"), 2'000);
}

}  // namespace zentu
