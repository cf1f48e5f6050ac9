// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/consent_screen.h"

#include "app/screens/shell/brand.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/widgets/document_view.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/question_dialog.h"
#include "app/utils/style_roles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zentu {

// Shows two legal documents one at a time and records the user's agreement to them. The controller
// holds the state (selected tab, tick, texts, load error) and emits changed(); the screen passes
// clicks to it and redraws itself from it in _sync(). The constructor builds the widgets first,
// then connects changed(), then loads, because _sync() touches nearly all of them. Acceptance
// leaves through the TermsAcceptanceState reference, so that object must outlive the controller.
ConsentController::ConsentController(TermsAcceptanceState& terms, TextDocumentLoader loader, QObject* parent)
    : QObject(parent), _acceptance(terms), _loader(std::move(loader)) {}

void ConsentController::loadDocuments() {
  try {
    if (!_loader) throw TextDocumentError("no document loader");
    // Both texts are read into locals before either member is set. If the second read throws,
    // _policy and _terms both stay empty and documentsLoaded() stays false.
    QString policy = _loader(kPolicyPath);
    QString terms = _loader(kTermsPath);
    _policy = std::move(policy);
    _terms = std::move(terms);
  } catch (const std::exception& error) {
    // Nothing is retried: without its documents the program has to be installed again.
    _loadError = QString::fromUtf8(error.what());
  }
  // Emitted after success and failure alike, so that the screen leaves the loading page in both
  // cases.
  emit changed();
}

std::optional<QString> ConsentController::selectedDocument() const {
  // A recorded error is not cleared by a later load, so it goes on hiding the texts and locking
  // the tick even when both texts are present.
  if (!documentsLoaded() || _loadError) return std::nullopt;
  return _tab == Tab::policy ? _policy : _terms;
}

bool ConsentController::selectTab(Tab tab) {
  // A second click on the selected segment stops here, without changed() and so without a redraw.
  if (tab == _tab) return false;
  _tab = tab;
  emit changed();
  return true;
}

void ConsentController::setAgreed(bool agreed) {
  // Dropping an unchanged value keeps changed() for real changes. Until both texts are in, the
  // call does nothing, so _agreed cannot become true before there is something to read.
  if (!canAgree() || agreed == _agreed) return;
  _agreed = agreed;
  emit changed();
}

void ConsentController::accept() {
  // Checked here as well as through the button's enabled state, since controller() lets other code
  // call this directly.
  if (!_agreed) return;
  _acceptance.accept();
}

ConsentScreen::ConsentScreen(TermsAcceptanceState& terms, TextDocumentLoader loader, QWidget* parent)
    : QWidget(parent), _controller(new ConsentController(terms, std::move(loader), this)) {
  setObjectName(QStringLiteral("consentScreen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);

  column->addWidget(makeWordmark(36, this), 0, Qt::AlignLeft);
  QLabel* title = plainLabel(QStringLiteral("Privacy and Terms"), this);
  title->setProperty(style::kTextStyle, style::kHeadlineSmall);
  column->addWidget(title);
  QLabel* intro = plainLabel(QStringLiteral("Before you get started, please review how Zentu handles your data."), this);
  intro->setWordWrap(true);
  intro->setProperty(style::kTone, style::kToneMuted);
  column->addWidget(intro);

  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  auto* group = new QButtonGroup(this);
  // Checking one segment unchecks the other, so after a click the buttons are already right before
  // _sync() runs.
  group->setExclusive(true);
  _policyTab = new QPushButton(QStringLiteral("Privacy Policy"), this);
  _policyTab->setObjectName(QStringLiteral("consentPolicyTab"));
  _termsTab = new QPushButton(QStringLiteral("Terms of Service"), this);
  _termsTab->setObjectName(QStringLiteral("consentTermsTab"));
  _policyTab->setProperty(style::kSegment, style::kSegmentFirst);
  _termsTab->setProperty(style::kSegment, style::kSegmentLast);
  for (QAbstractButton* tab : {_policyTab, _termsTab}) {
    tab->setCheckable(true);
    tab->setProperty(style::kKind, style::kOutlined);
    group->addButton(tab);
    segments->addWidget(tab);
  }
  // Listens to clicked, not toggled: setChecked() in _sync() emits toggled too, and a redraw would
  // then call back into selectTab().
  connect(_policyTab, &QAbstractButton::clicked, this,
          [this] { _controller->selectTab(ConsentController::Tab::policy); });
  connect(_termsTab, &QAbstractButton::clicked, this, [this] { _controller->selectTab(ConsentController::Tab::terms); });
  column->addLayout(segments);

  auto* box = new QFrame(this);
  box->setProperty(style::kSurface, style::kCard);
  box->setFrameShape(QFrame::StyledPanel);
  auto* boxLayout = new QVBoxLayout(box);
  _area = new QStackedWidget(box);
  boxLayout->addWidget(_area);
  QLabel* loading = plainLabel(QString(), box);  // shown until both documents are there
  _error = plainLabel(
      QStringLiteral("Could not load the legal documents. Please reinstall the app or contact support."), box);
  _error->setObjectName(QStringLiteral("consentLoadError"));
  _error->setAlignment(Qt::AlignCenter);
  _error->setWordWrap(true);
  _error->setProperty(style::kTone, style::kToneError);
  // Links are shown but never followed: the screen never leaves the application.
  _document = new DocumentView(box);
  _document->setObjectName(QStringLiteral("consentDocument"));
  _document->setProperty(style::kTextStyle, style::kBodySmall);
  // The loading label has to be added first. No pointer to it is kept, and _sync() finds it by
  // index 0.
  _area->addWidget(loading);
  _area->addWidget(_error);
  _area->addWidget(_document);
  column->addWidget(box, 1);

  _agree = new QCheckBox(QStringLiteral("I have read and agree to the Privacy Policy and Terms of Service."), this);
  _agree->setObjectName(QStringLiteral("consentAgree"));
  connect(_agree, &QCheckBox::toggled, this, [this](bool checked) { _controller->setAgreed(checked); });
  column->addWidget(_agree);

  auto* buttons = new QHBoxLayout;
  auto* decline = new QPushButton(QStringLiteral("Decline"), this);
  decline->setObjectName(QStringLiteral("consentDecline"));
  decline->setProperty(style::kKind, style::kOutlined);
  connect(decline, &QPushButton::clicked, this, &ConsentScreen::_decline);
  _accept = new QPushButton(QStringLiteral("Accept and continue"), this);
  _accept->setObjectName(QStringLiteral("consentAccept"));
  _accept->setProperty(style::kKind, style::kFilled);
  connect(_accept, &QPushButton::clicked, _controller, &ConsentController::accept);
  buttons->addWidget(decline, 1);
  buttons->addWidget(_accept, 1);
  column->addLayout(buttons);

  connect(_controller, &ConsentController::changed, this, &ConsentScreen::_sync);
  _controller->loadDocuments();
  // loadDocuments() has already run _sync() through changed(). Running it again costs little:
  // _shownTab matches the tab by now, so the document is not rendered twice.
  _sync();
}

// Derives the widgets' state from the controller alone, so it can run after any change and any
// number of times.
void ConsentScreen::_sync() {
  const ConsentController& c = *_controller;
  const bool policy = c.tab() == ConsentController::Tab::policy;
  // Qt ignores setChecked(false) on the checked button of an exclusive group. When code selects
  // the terms, this line therefore has no effect, and it is checking _termsTab below that releases
  // _policyTab. Both calls are needed.
  _policyTab->setChecked(policy);
  _termsTab->setChecked(!policy);
  // The chosen segment carries a tick besides its fill, as segmented selectors do.
  _policyTab->setIcon(policy ? glyphIcon(Glyph::check) : QIcon());
  _termsTab->setIcon(policy ? QIcon() : glyphIcon(Glyph::check));
  if (c.loadError()) {
    _area->setCurrentWidget(_error);
  } else if (const std::optional<QString> text = c.selectedDocument()) {
    // A new document is shown from its top; the same one keeps its scroll position.
    if (_shownTab != c.tab()) {
      // _shownTab starts empty, which differs from either tab, so the first text is rendered.
      // Ticking the box then compares policy with policy and leaves the view alone; switching to
      // the terms differs again and renders.
      _document->showMarkdown(*text);
      _shownTab = c.tab();
    }
    _area->setCurrentWidget(_document);
  } else {
    // Neither an error nor a text means that loading has not finished.
    _area->setCurrentIndex(0);
  }
  _agree->setEnabled(c.canAgree());
  {
    // Without the blocker, setChecked() would emit toggled and call setAgreed() in the middle of a
    // redraw. The inner scope ends the blocking right after that one call, so the user's next
    // click is heard again.
    const QSignalBlocker block(_agree);
    _agree->setChecked(c.agreed());
  }
  _accept->setEnabled(c.canAccept());
}

// Touches neither the controller nor the acceptance state, so the tab and a tick set earlier are
// unchanged when the dialog closes.
void ConsentScreen::_decline() {
  // Only explains: the one button leads back to the documents, as does closing it.
  ask(this, Question{
                .objectName = QStringLiteral("consentDeclineDialog"),
                .title = QStringLiteral("You must accept to use Zentu"),
                .text = QStringLiteral("Zentu cannot function without your consent to how it processes your photo "
                                       "data. You can review the documents again before deciding."),
                .buttons = {QuestionButton{.text = QStringLiteral("Back to consent"),
                                           .kind = QuestionButton::Kind::filled,
                                           .answer = 0,
                                           .objectName = QStringLiteral("consentDeclineBack")}},
            });
}

}  // namespace zentu
