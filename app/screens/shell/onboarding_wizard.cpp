// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/onboarding_wizard.h"

#include "app/models/scan_folder.h"
#include "app/screens/shell/brand.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/cloud/api_service.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/bookmark_service.h"
#include "app/services/ingest/folder_picker.h"
#include "app/services/ingest/scan_folder_addition.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/services/library/sqlite.h"
#include "app/utils/clock.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/question_dialog.h"
#include "app/utils/style_roles.h"

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <exception>

namespace zentu {
namespace {

// Runs a three-step setup: folders to index, a cloud switch and a first search.
// OnboardingController holds the state and does the work; it announces step, folder and cloud
// changes with changed(), and the wizard answers by rewriting its widgets in _sync. Clicks go the
// other way, to the controller, the asynchronous ones through _run, which logs what they throw.
// The controller's coroutines can outlive it, so they hold a QPointer to it and test that after a
// wait before they touch members. finish comes last and hands over through callbacks that can
// replace the wizard.
const QString kOnboardingTag = QStringLiteral("onboarding");

// "/data/Pictures" gives "Pictures". "/" and "/data/Pictures/" have an empty file name, so the
// whole path is returned and a chip or list line is never left blank by them.
QString baseName(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  return name.isEmpty() ? path : name;
}

}  // namespace

// ---- controller

OnboardingController::OnboardingController(OnboardingInputs inputs, QObject* parent)
    : QObject(parent), _inputs(std::move(inputs)) {}

// Filters the candidates against the scan folders already stored and keeps their order: candidates
// A, B, C with B stored give A, C. Without a candidates callback the list ends up empty and
// changed() is still emitted.
QCoro::Task<void> OnboardingController::loadSuggestions() {
  QPointer<OnboardingController> guard(this);
  QStringList candidates;
  if (_inputs.scanFolderCandidates) {
    QStringList found = co_await _inputs.scanFolderCandidates();
    candidates = std::move(found);
  }
  if (!guard) co_return;
  // Paths are compared as exact strings, so a candidate has to be spelled as the stored folder is
  // to be left out.
  QSet<QString> known;
  for (const ScanFolder& folder : _inputs.database.listScanFolders()) known.insert(folder.path);
  QStringList suggestions;
  for (const QString& candidate : candidates) {
    if (!known.contains(candidate)) suggestions.append(candidate);
  }
  _suggestions = suggestions;
  emit changed();
}

// The wizard's folder button and the suggestion chips both come here; a chip passes its path as
// the directory the picker opens in, so the user still confirms the choice. Closing the picker
// without a folder changes nothing, and an earlier error stays on screen.
QCoro::Task<void> OnboardingController::pickFolder(std::optional<QString> initialDirectory) {
  QPointer<OnboardingController> guard(this);
  std::optional<QString> chosen = co_await _inputs.folderPicker.pickDirectory(kPickerTitle, initialDirectory);
  if (!guard || !chosen) co_return;
  const QString path = *chosen;
  std::optional<QString> refusal;
  try {
    // The scan outlives the wizard: it goes on after the shell has replaced it.
    co_await addScanFolder(ScanFolderAddition{_inputs.database, _inputs.bookmarks, _inputs.indexer, _inputs.clock,
                                              _inputs.thumbnailsFolder},
                           path, WhenListed::scanAgain);
  } catch (const DatabaseException& error) {
    // Only the library's own refusals become a message for the user. Another exception leaves the
    // coroutine and is logged by _run, with the controller's state as it was.
    refusal = scanFolderRefusalText(error);
  }
  // The folder may have been added although the wizard has gone; then just the display state below
  // is skipped.
  if (!guard) co_return;
  if (refusal) {
    _folderError = *refusal;
    emit changed();
    co_return;
  }

  _folderError.reset();
  // Picking the same folder twice lists it once. The path also leaves the suggestions, so that its
  // chip goes when _sync next runs.
  if (!_added.contains(path)) _added.append(path);
  _suggestions.removeAll(path);
  emit changed();
}

// Goes from the question to the service call, then to the sync hooks, and last to the stored
// banner state. A call while a run is busy, or after the mode is on, returns at once.
QCoro::Task<void> OnboardingController::enableCloud() {
  if (_cloudBusy || _cloudEnabled) co_return;
  QPointer<OnboardingController> guard(this);
  // Stays false when no confirm hook is set, so the cloud mode can't be turned on without a yes.
  bool confirmed = false;
  if (confirmCloud) {
    const bool answer = co_await confirmCloud();
    confirmed = answer;
  }
  if (!guard || !confirmed) co_return;
  _cloudBusy = true;
  _cloudError.reset();
  // Shows the disabled button and clears the last error before the wait for the service begins.
  emit changed();

  // These references are bound to the services themselves, not to members of the controller, so
  // they can still be used after the controller is destroyed. The services have to outlive this
  // coroutine.
  ApiService& api = _inputs.api;
  DatabaseService& database = _inputs.database;
  AnalyticsService& analytics = _inputs.analytics;
  // Copies: the wizard may be gone when the answer comes.
  const std::function<void(bool)> setCloudEnabled = _inputs.setCloudEnabled;
  const std::function<void()> startSync = _inputs.startSync;
  const std::function<void()> refreshCaptions = _inputs.refreshCaptions;
  std::optional<CloudStatus> status;
  try {
    CloudStatus answered = co_await api.enableCloud();
    status = answered;
    // The mode is set before a sync run is started, so that the run begins with the new mode. Each
    // hook is tested first because calling an empty std::function throws.
    if (setCloudEnabled) setCloudEnabled(answered.cloudEnabled);
    if (answered.cloudEnabled && startSync) startSync();
    if (refreshCaptions) refreshCaptions();
    analytics.track(QStringLiteral("cloud_ai_enabled"), QJsonObject{{QStringLiteral("via"), QStringLiteral("onboarding")}});
  } catch (const std::exception& error) {
    logError(kOnboardingTag, QStringLiteral("could not turn on Cloud AI Access: ") + QString::fromUtf8(error.what()));
    // A hook may have thrown after status was filled. Clearing it makes that case end like a
    // failed call, with the error text and the mode shown as off.
    status.reset();
  }
  // This comes before the guard test on purpose of order: the dismissal is stored even when the
  // wizard has gone. A failure here is just logged and does not undo the cloud mode.
  if (status) {
    // Off the UI thread; the banner only comes back once more when the library refuses it now.
    try {
      co_await useLibraryOffThread(
          database, [](DatabaseService& library) { library.setCloudOptInBannerDismissed(); },
          {.access = DatabaseService::Access::readWrite});
    } catch (const std::exception& error) {
      logError(kOnboardingTag, QStringLiteral("could not store the dismissed banner: ") + QString::fromUtf8(error.what()));
    }
  }
  if (!guard) co_return;
  _cloudBusy = false;
  if (status) {
    // An answer that says the mode is off is not treated as a failure: no error is shown and the
    // button can be pressed again.
    _cloudEnabled = status->cloudEnabled;
  } else {
    _cloudError = kCloudError;
  }
  emit changed();
}

// Steps run from 0 to kLastStep, which is 2, and a call on the last step does nothing.
void OnboardingController::advance() {
  if (_step >= kLastStep) return;
  ++_step;
  emit changed();
  // _step has already been raised, so the number sent counts from one: leaving the first step, 0,
  // sends 1, and leaving the second sends 2.
  _inputs.analytics.track(QStringLiteral("onboarding_step_completed"), QJsonObject{{QStringLiteral("step"), _step}});
}

void OnboardingController::back() {
  if (_step <= 0) return;
  --_step;
  emit changed();
}

// Ends the wizard by "skip", "finish" or a search chip. It emits no changed(), since the wizard is
// expected to be replaced rather than redrawn.
void OnboardingController::finish(const QString& via, std::optional<QString> firstSearch) {
  if (_finished) return;
  // Set before the callbacks run, so a second click or a nested call can't report or hand over
  // twice.
  _finished = true;
  _inputs.analytics.track(QStringLiteral("onboarding_finished"), QJsonObject{{QStringLiteral("via"), via}});
  // Copies: marking the user onboarded makes the root gate replace this wizard.
  const auto onFirstSearch = _inputs.onFirstSearch;
  const auto onFinished = _inputs.onFinished;
  // The search is left before the shell is built, so that Home finds it when it starts.
  if (firstSearch && onFirstSearch) onFirstSearch(*firstSearch);
  if (onFinished) onFinished();
}

// ---- widget

namespace {

// The three step dots of the footer, the current one in the primary colour.
class StepDots final : public QWidget {
 public:
  // The width is 42: three dots of 8 and three gaps of 6. The dots start at 3, 17 and 31, so the
  // last ends at 39 and leaves 3 on the right as on the left.
  explicit StepDots(QWidget* parent) : QWidget(parent) { setFixedSize(3 * 8 + 6 * 3, 8); }
  void setCurrent(int step) {
    _current = step;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
      // Colours are read from the palette at each paint, so a theme change shows without a new
      // call to setCurrent.
      painter.setBrush(palette().color(i == _current ? QPalette::Highlight : QPalette::Mid));
      painter.drawEllipse(QRectF(3 + i * 14, 0, 8, 8));
    }
  }

 private:
  int _current = 0;
};

// The cross-fade between steps: a picture of the stack as it stood, laid over it and faded out
// while the new step shows live beneath it. The pages are never drawn through a graphics effect:
// an effect caches the rendering of its widget, and a page switch inside it can leave the old
// page on screen, over the new page's buttons, until the window is resized.
class StepCrossFade final : public QWidget {
 public:
  // A child of the stack but not one of its pages: it is never passed to addWidget, so it takes no
  // index and the step numbers stay equal to the page numbers.
  explicit StepCrossFade(QWidget* stack) : QWidget(stack), _fade(new QVariantAnimation(this)) {
    // Clicks during the fade reach the new page's buttons beneath the picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    _fade->setDuration(200);
    _fade->setStartValue(1.0);
    _fade->setEndValue(0.0);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(_fade, &QVariantAnimation::finished, this, [this] { end(); });
    // The overlay is in no layout, so it has to watch the stack itself to learn of a new size.
    stack->installEventFilter(this);
  }

  // Takes the stack's picture; call it before the stack changes page. During a fade the picture
  // holds the fade too, so steps clicked fast blend on from what is on screen.
  void capture() { _picture = parentWidget()->grab(); }
  // Fades the captured picture out over the page now current.
  void start() {
    // The geometry is set anew for each fade because nothing else keeps it in line with the stack.
    setGeometry(parentWidget()->rect());
    show();
    // Puts the picture above the page that has just become current; otherwise that page could
    // cover it.
    raise();
    // start() does nothing on an animation that is already running, so it is stopped first to make
    // a fast second step fade from 1.0 again.
    _fade->stop();
    _fade->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The opacity falls evenly from 1.0 to 0.0 over 200 ms, so after 100 ms the old picture is
    // drawn at about 0.5 over the live page.
    painter.setOpacity(_fade->currentValue().toDouble());
    painter.drawPixmap(0, 0, _picture);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A picture of the old size would no longer line up with the page beneath.
    if (watched == parentWidget() && event->type() == QEvent::Resize) end();
    // The event is only watched; returning true would keep the stack from handling its own resize.
    return false;
  }

 private:
  // Used both for the natural end and for a resize in mid-fade. stop() does not emit finished, so
  // this can't call itself again.
  void end() {
    _fade->stop();
    hide();
    // Drops the pixmap, which is as large as the stack, instead of holding it until the next step.
    _picture = QPixmap();
  }

  QVariantAnimation* _fade;
  QPixmap _picture;
};

// A label that wraps, with optional style properties. A null style or tone leaves that property
// unset, so the label keeps the default look.
QLabel* textLabel(const QString& text, QWidget* parent, const char* textStyle = nullptr, const char* tone = nullptr) {
  QLabel* label = plainLabel(text, parent);
  label->setWordWrap(true);
  if (textStyle) label->setProperty(style::kTextStyle, textStyle);
  if (tone) label->setProperty(style::kTone, tone);
  return label;
}

// Takes over the content: it becomes a child of body, body belongs to the scroll area, and the
// stack owns the scroll area once it is added. That is why the cloud and search steps can be made
// without a parent.
QWidget* stepPage(QWidget* content) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets body grow to the size of the view. Without it body would keep its own size and the
  // stretches would have no space to share.
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  // The step stands in the middle of the window, both ways; a step taller than the window
  // scrolls from its top.
  auto* column = new QVBoxLayout(body);
  auto* row = new QHBoxLayout;
  content->setParent(body);
  content->setObjectName(QStringLiteral("onboardingStepContent"));
  content->setMaximumWidth(520);
  row->addStretch(1);
  // The stretch of 100 against 1 and 1 gives the content nearly the whole width until it meets its
  // limit. Margins aside, 510 wide gives 500 and 5 on each side; 1020 would give 1000, is held to
  // 520, and leaves 250 on each side.
  row->addWidget(content, 100);
  row->addStretch(1);
  column->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

}  // namespace

// The pages and footer buttons have to exist before the first _sync, which writes to them through
// their pointers. The controller is a child of the wizard and is destroyed with it.
OnboardingWizard::OnboardingWizard(OnboardingInputs inputs, QWidget* parent)
    : QWidget(parent), _controller(new OnboardingController(std::move(inputs), this)) {
  setObjectName(QStringLiteral("onboardingWizard"));
  // The controller has no widgets of its own, so the question is asked by the wizard through this
  // hook.
  _controller->confirmCloud = [this]() { return _confirmCloud(); };

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 16);
  _steps = new QStackedWidget(this);
  _steps->setObjectName(QStringLiteral("onboardingSteps"));
  // The order of these three calls is the order of the steps, because _sync uses the step number
  // as the page index.
  _steps->addWidget(stepPage(_folderStep()));
  _steps->addWidget(stepPage(_cloudStep()));
  _steps->addWidget(stepPage(_searchStep()));
  auto* fade = new StepCrossFade(_steps);
  column->addWidget(_steps, 1);

  auto* footer = new QHBoxLayout;
  _skipOrBack = new QPushButton(this);
  _skipOrBack->setObjectName(QStringLiteral("onboardingSkipOrBack"));
  _skipOrBack->setProperty(style::kKind, style::kText);
  connect(_skipOrBack, &QPushButton::clicked, this, [this] {
    // One button with two meanings: on the first step it ends the wizard, later it goes back. Its
    // label is chosen by the same test in _sync.
    if (_controller->step() == 0) {
      _controller->finish(QStringLiteral("skip"));
    } else {
      _controller->back();
    }
  });
  auto* dots = new StepDots(this);
  dots->setObjectName(QStringLiteral("onboardingDots"));
  _nextOrFinish = new QPushButton(this);
  _nextOrFinish->setObjectName(QStringLiteral("onboardingNextOrFinish"));
  _nextOrFinish->setProperty(style::kKind, style::kFilled);
  connect(_nextOrFinish, &QPushButton::clicked, this, [this] {
    if (_controller->step() == OnboardingController::kLastStep) {
      _controller->finish(QStringLiteral("finish"));
    } else {
      _controller->advance();
    }
  });
  footer->addWidget(_skipOrBack);
  footer->addStretch(1);
  footer->addWidget(dots);
  footer->addStretch(1);
  footer->addWidget(_nextOrFinish);
  column->addLayout(footer);

  // Captured by value in a mutable lambda, so the connection keeps its own copy between signals.
  // It tells a step change from a change of folders or cloud state, which must not start a fade.
  int shownStep = 0;
  connect(_controller, &OnboardingController::changed, this, [this, dots, fade, shownStep]() mutable {
    const bool stepChanged = _controller->step() != shownStep;
    // Hidden, there is nothing on screen to fade from.
    const bool fading = stepChanged && isVisible();
    if (fading) fade->capture();
    if (stepChanged) {
      shownStep = _controller->step();
      dots->setCurrent(shownStep);
    }
    // This has to stand between capture and start: the picture needs the old page, and the fade
    // has to lie over the new one.
    _sync();
    if (fading) fade->start();
  });
  // Fills in the first step by hand, since no changed() has been emitted yet.
  _sync();
  // Started after the signal is connected, so that suggestions are shown even if they are found
  // without a wait.
  _run([this] { return _controller->loadSuggestions(); });
}

// Starts an action and returns at its first wait. The function is passed as a parameter, which
// lives in the coroutine's frame, so what it captures lasts until the action ends; a capture of
// the lambda itself would die with this statement. The handler uses no member, so it may run after
// the wizard has gone.
void OnboardingWizard::_run(std::function<QCoro::Task<void>()> action) {
  [](std::function<QCoro::Task<void>()> act) -> QCoro::Task<void> {
    try {
      co_await act();
    } catch (...) {
      logError(kOnboardingTag, describeFailure(std::current_exception()));
    }
  }(std::move(action));
}

QWidget* OnboardingWizard::_folderStep() {
  // Made inside the wizard, so that the word mark finds the assets folder on the root.
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(12);
  layout->addWidget(makeWordmark(40, page), 0, Qt::AlignLeft);
  layout->addWidget(textLabel(QStringLiteral("Welcome to Zentu"), page, style::kDisplaySmall));
  layout->addWidget(textLabel(QStringLiteral("Find any photo on your computer by describing it. Your photos and "
                                             "videos never leave your computer."),
                              page, style::kBodyLarge, style::kToneMuted));
  // Starts empty and is hidden by _sync until there is an error, so it takes no room in the
  // column.
  _folderError = textLabel(QString(), page, style::kBodyMedium, style::kToneError);
  _folderError->setObjectName(QStringLiteral("onboardingFolderError"));
  layout->addWidget(_folderError);

  _chipRow = new QWidget(page);
  _chips = new FlowLayout(_chipRow, 8);
  auto* choose = new QPushButton(glyphIcon(Glyph::newFolder), QStringLiteral("Choose a folder"), _chipRow);
  choose->setObjectName(QStringLiteral("onboardingChooseFolder"));
  choose->setProperty(style::kKind, style::kOutlined);
  connect(choose, &QPushButton::clicked, this, [this] { _run([this] { return _controller->pickFolder(); }); });
  // Has to be the first item of the flow: _sync keeps index 0 and rebuilds what follows it.
  _chips->addWidget(choose);
  layout->addWidget(_chipRow);

  _addedList = new QWidget(page);
  _addedList->setObjectName(QStringLiteral("onboardingAddedFolders"));
  // The layout installs itself on _addedList and is owned by it; _sync fetches it again through
  // layout().
  new QVBoxLayout(_addedList);
  _addedList->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_addedList);
  return page;
}

QWidget* OnboardingWizard::_cloudStep() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(12);
  layout->addWidget(textLabel(QStringLiteral("Bring your AI assistant"), page, style::kHeadlineMedium));
  layout->addWidget(textLabel(QStringLiteral("With an account on your cloud service, Cloud AI Access lets assistants "
                                             "like Claude and ChatGPT search your library from any device. Ask about "
                                             "your own photos in the tools you already use."),
                              page, style::kBodyLarge, style::kToneMuted));
  auto* box = new QFrame(page);
  box->setProperty(style::kSurface, style::kContainer);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->addWidget(textLabel(
      QStringLiteral("With this on, your cloud service keeps a copy of what assistants need to search the folders "
                     "you include: small previews, descriptions, dates, places and search data. Your original photos "
                     "and videos stay on this computer. Whoever runs the service decides what it does with that copy, "
                     "and an assistant you connect follows its own provider's policies."),
      box, style::kBodyMedium));
  layout->addWidget(box);

  // _cloudOn and _cloudOff stand for the two states of the same place on the page, and _sync shows
  // exactly one of them.
  _cloudOn = new QWidget(page);
  _cloudOn->setObjectName(QStringLiteral("onboardingCloudOn"));
  auto* onRow = new QHBoxLayout(_cloudOn);
  onRow->setContentsMargins(0, 0, 0, 0);
  auto* check = new GlyphLabel(Glyph::check, 20, QPalette::Highlight, _cloudOn);
  onRow->addWidget(check, 0, Qt::AlignTop);
  onRow->addWidget(textLabel(QStringLiteral("Cloud AI Access is on. To connect Claude, ChatGPT, or another assistant, "
                                            "use the connector URL and a token from Settings → Cloud AI Access."),
                             _cloudOn),
                   1);
  layout->addWidget(_cloudOn);

  _cloudOff = new QWidget(page);
  auto* offColumn = new QVBoxLayout(_cloudOff);
  offColumn->setContentsMargins(0, 0, 0, 0);
  _cloudButton = new QPushButton(glyphIcon(Glyph::cloud, false, QPalette::HighlightedText),
                                 QStringLiteral("Turn on Cloud AI Access"), _cloudOff);
  _cloudButton->setObjectName(QStringLiteral("onboardingEnableCloud"));
  _cloudButton->setProperty(style::kKind, style::kFilled);
  connect(_cloudButton, &QPushButton::clicked, this, [this] { _run([this] { return _controller->enableCloud(); }); });
  offColumn->addWidget(_cloudButton, 0, Qt::AlignLeft);
  offColumn->addWidget(textLabel(QStringLiteral("If you skip this step, no cloud service keeps a copy of your library."),
                                 _cloudOff, style::kBodySmall, style::kToneMuted));
  // Lies inside _cloudOff, so an error can't be seen next to the message that the mode is on.
  _cloudError = textLabel(QString(), _cloudOff, style::kBodySmall, style::kToneError);
  _cloudError->setObjectName(QStringLiteral("onboardingCloudError"));
  offColumn->addWidget(_cloudError);
  layout->addWidget(_cloudOff);
  return page;
}

// Each example is a second way to end the wizard: it hands its text over as the first search,
// without a press on Finish.
QWidget* OnboardingWizard::_searchStep() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(12);
  layout->addWidget(textLabel(QStringLiteral("Try your first search"), page, style::kHeadlineMedium));
  layout->addWidget(textLabel(QStringLiteral("Search by date, place, camera or a person's name right away, or ask for "
                                             "videos or screenshots. Describing what is in a photo works once the search "
                                             "engine is set up and Zentu has got to know your photos."),
                              page, style::kBodyLarge, style::kToneMuted));
  auto* row = new QWidget(page);
  auto* chips = new FlowLayout(row, 8);
  // Each is read by the library's own fields alone, so it finds photos before the search engine
  // is there, in any library that has them.
  for (const char* example : {"last year", "photos from last summer", "videos"}) {
    const QString text = QString::fromLatin1(example);
    auto* chip = new QPushButton(glyphIcon(Glyph::search), text, row);
    chip->setObjectName(QStringLiteral("onboardingExample:") + text);
    chip->setProperty(style::kKind, style::kOutlined);
    // The text is captured by value because the loop variable is gone when the chip is clicked. It
    // is also the exact query passed on, so the label and the search are the same.
    connect(chip, &QPushButton::clicked, this, [this, text] { _controller->finish(QStringLiteral("chip"), text); });
    chips->addWidget(chip);
  }
  layout->addWidget(row);
  layout->addWidget(
      textLabel(QStringLiteral("You can change any of this later in Settings."), page, style::kBodySmall, style::kToneMuted));
  return page;
}

// Shows the question over the wizard and passes the answer on. It touches no member after the
// wait.
QCoro::Task<bool> OnboardingWizard::_confirmCloud() {
  const bool yes = co_await askYesNo(
      this, QStringLiteral("onboardingCloudConfirm"), QStringLiteral("Turn on Cloud AI Access?"),
      QStringLiteral("Cloud AI Access copies small previews, descriptions and the search data of the folders you "
                     "include to your cloud service so AI assistants can reach your library from any device. Your "
                     "original photos and videos never leave this computer.\n\nYou can turn this off at any time "
                     "and have your cloud service delete its copy at once."),
      QStringLiteral("Not now"), QStringLiteral("Turn on"));
  co_return yes;
}

// Writes the controller's whole state to the widgets, so it can be called after any change and
// called again without harm. The two lists are rebuilt only when they differ from what was last
// shown; the rest is cheap to set each time.
void OnboardingWizard::_sync() {
  const OnboardingController& c = *_controller;
  _steps->setCurrentIndex(c.step());
  _skipOrBack->setText(c.step() == 0 ? QStringLiteral("Skip for now") : QStringLiteral("Back"));
  _nextOrFinish->setText(c.step() == OnboardingController::kLastStep ? QStringLiteral("Finish")
                                                                     : QStringLiteral("Next"));

  _folderError->setText(c.folderError().value_or(QString()));
  _folderError->setVisible(c.folderError().has_value());
  if (_shownSuggestions != c.suggestions()) {
    _shownSuggestions = c.suggestions();
    // The first item is "Choose a folder"; the chips follow it.
    while (_chips->count() > 1) {
      // Taking index 1 moves the later chips down, so three chips are removed by three calls with
      // the same index. takeAt gives up the layout item but not its widget, so both are deleted.
      QLayoutItem* item = _chips->takeAt(1);
      delete item->widget();
      delete item;
    }
    for (const QString& path : _shownSuggestions) {
      auto* chip = new QPushButton(glyphIcon(Glyph::add), literalButtonText(baseName(path)), _chipRow);
      // The label is just the last part of the path; the object name and the tooltip carry the
      // full path, which tells two folders of the same name apart.
      chip->setObjectName(QStringLiteral("onboardingSuggestion:") + path);
      chip->setProperty(style::kKind, style::kOutlined);
      setPlainToolTip(*chip, path);
      connect(chip, &QPushButton::clicked, this,
              [this, path] { _run([this, path] { return _controller->pickFolder(path); }); });
      _chips->addWidget(chip);
    }
  }
  if (_shownAdded != c.addedFolders()) {
    _shownAdded = c.addedFolders();
    QLayout* list = _addedList->layout();
    // takeAt returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = list->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const QString& path : _shownAdded) {
      auto* line = new QWidget(_addedList);
      auto* row = new QHBoxLayout(line);
      row->setContentsMargins(0, 0, 0, 0);
      // Painted from the live palette in the primary role, so it keeps its contrast when the
      // theme changes (a pixmap would keep the colours of the theme it was made in).
      auto* check = new GlyphLabel(Glyph::check, 18, QPalette::Highlight, line);
      check->setObjectName(QStringLiteral("onboardingAddedTick"));
      row->addWidget(check);
      QLabel* name = plainLabel(QString(), line);
      name->setObjectName(QStringLiteral("onboardingAdded"));
      name->setText(baseName(path));
      setPlainToolTip(*name, path);
      name->setTextInteractionFlags(Qt::NoTextInteraction);
      name->setMinimumWidth(0);
      // With this policy the text's own width is ignored, so a very long folder name is cut off at
      // the row's edge instead of widening the page.
      name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      row->addWidget(name, 1);
      list->addWidget(line);
    }
  }

  _cloudOn->setVisible(c.isCloudEnabled());
  _cloudOff->setVisible(!c.isCloudEnabled());
  _cloudButton->setEnabled(!c.isCloudBusy());
  // While the request runs the button shows its icon alone and is disabled.
  _cloudButton->setText(c.isCloudBusy() ? QString() : QStringLiteral("Turn on Cloud AI Access"));
  _cloudError->setText(c.cloudError().value_or(QString()));
  _cloudError->setVisible(c.cloudError().has_value());
}

}  // namespace zentu
