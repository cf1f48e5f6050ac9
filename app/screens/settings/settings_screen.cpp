// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/settings_screen.h"

#include "app/screens/settings/scan_folders_section.h"
#include "app/services/ingest/default_scan_folders.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/event_channels.h"
#include "app/utils/log.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QAbstractButton>
#include <QDir>
#include <QEasingCurve>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zentu {
namespace {

// Builds the settings page as a stack of pages: the first holds a scrolling column of sections,
// and pushed pages lie over it until they are deleted. A section's place in the column follows the
// Section enum, whatever the order of installation. Steps given to buildLater can add sections
// afterwards, and a scroll asked for while steps still wait is kept until they have run. Outside
// signals end either in such a scroll or in a reload of the scan folders, while the folder
// suggestions come from a coroutine that may outlast the screen.
const QString kSettingsTag = QStringLiteral("settings");

}  // namespace

// The initializers after _inputs read the member because the parameter has been moved from by
// then, so _inputs must stay declared before them in the class.
SettingsScreen::SettingsScreen(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      _inputs(std::move(inputs)),
      _scanFolders(new ScanFoldersController(_inputs.database, _inputs.folderPicker, _inputs.bookmarks,
                                             _inputs.indexer, _inputs.clock, _inputs.appPassword,
                                             _inputs.privateMode, _inputs.thumbnailsFolder, _inputs.onLibraryChanged,
                                             _inputs.showNotice, ask, this)),
      _scanFoldersSection(nullptr),
      _stack(new QStackedWidget(this)),
      _scroll(nullptr),
      _column(nullptr),
      _buildSteps(new BuildSteps(this)) {
  setObjectName(QStringLiteral("settingsScreen"));
  connect(_buildSteps, &BuildSteps::done, this, [this] {
    emit built();
    // The exchange clears the request before it is used, so one request scrolls once. If a
    // receiver of built has queued more steps, scrollToSection stores it again.
    if (const std::optional<Section> section = std::exchange(_scrollOnceBuilt, std::nullopt)) scrollToSection(*section);
  });
  auto* stackLayout = new QVBoxLayout(this);
  stackLayout->setContentsMargins(0, 0, 0, 0);
  _stack->setObjectName(QStringLiteral("settingsStack"));
  stackLayout->addWidget(_stack);
  auto* main = new QWidget(_stack);
  main->setObjectName(QStringLiteral("settingsMain"));
  _stack->addWidget(main);
  _scroll = new QScrollArea(main);
  auto* outer = new QVBoxLayout(main);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  QLabel* title = plainLabel(QStringLiteral("Settings"), main);
  title->setObjectName(QStringLiteral("settingsTitle"));
  title->setProperty(style::kTextStyle, QString::fromLatin1(style::kHeadlineMedium));
  title->setContentsMargins(kPageMargin, 12, kPageMargin, 12);
  outer->addWidget(title);

  _scroll->setObjectName(QStringLiteral("settingsScroll"));
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(_scroll, 1);
  auto* page = new QWidget(_scroll);
  _column = new QVBoxLayout(page);
  _column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
  _column->setSpacing(32);
  // Takes up the spare height so that a short column stays at the top. Sections are inserted by
  // the count of those before them, which keeps this stretch last.
  _column->addStretch(1);
  _scroll->setWidget(page);

  // Start, in order: the folders, the suggestions, then the listeners.
  _scanFolders->reload();
  _scanFoldersSection = new ScanFoldersSection(
      *_scanFolders, _inputs.homeFolder.isEmpty() ? QDir::homePath() : _inputs.homeFolder, _inputs.openFolder, page);
  installSection(Section::scanFolders, _scanFoldersSection);
  _loadSuggestions();

  _cloudListener = connect(&_inputs.settingsCloud, &CounterNotifier::changed, this,
                           [this] { scrollToSection(Section::cloudAiAccess); });
  _aiListener = connect(&_inputs.settingsAi, &CounterNotifier::changed, this,
                        [this] { scrollToSection(Section::aiIntegration); });
  if (_inputs.settingsAccount) {
    _accountListener = connect(_inputs.settingsAccount, &CounterNotifier::changed, this,
                               [this] { scrollToSection(Section::account); });
  }
  if (_inputs.watcherEvents) {
    connect(_inputs.watcherEvents, &WatcherIndexEventChannel::indexed, this, [this](const WatcherIndexEvent& event) {
      if (std::holds_alternative<WatcherIndexPrivateFolderMoved>(event) ||
          std::holds_alternative<WatcherIndexPrivateFolderMissing>(event)) {
        _scanFolders->reload();
      }
    });
  }
}

SettingsScreen::~SettingsScreen() {
  // Cut while the members still exist, since QObject's own destructor would do it only after they
  // are gone. Without an account notifier _accountListener is an empty handle, and disconnecting
  // that does nothing.
  disconnect(_cloudListener);
  disconnect(_aiListener);
  disconnect(_accountListener);
  // Pages still pushed go with the stack after this body; the stack is no place to look then.
  for (int i = 0; i < _stack->count(); ++i) disconnect(_stack->widget(i), &QObject::destroyed, this, nullptr);
}

void SettingsScreen::installSection(Section section, QWidget* widget) {
  // The old widget leaves the layout now but is deleted on a later turn of the event loop, so a
  // handler of its own that led here can still finish.
  if (QPointer<QWidget> old = _sections[section]) {
    _column->removeWidget(old);
    old->deleteLater();
  }
  _sections[section] = widget;
  if (!widget) return;
  // Its place: after every present section that comes before it.
  int index = 0;
  // With scanFolders (0) and appearance (6) present, searchPreferences (2) counts one and goes in
  // at index 1, between them. An entry whose widget was deleted reads as null and is not counted,
  // just as the layout has dropped it.
  for (const auto& [other, placed] : _sections) {
    if (other < section && placed) ++index;
  }
  widget->setParent(_scroll->widget());
  _column->insertWidget(index, widget);
  // A widget given a new parent is hidden by Qt, so it has to be shown again.
  widget->show();
}

void SettingsScreen::buildLater(std::function<void()> step) { _buildSteps->add(std::move(step)); }

void SettingsScreen::finishBuilding() { _buildSteps->finish(); }

void SettingsScreen::pushPage(QWidget* page) {
  if (page == nullptr) return;
  _stack->addWidget(page);
  _stack->setCurrentWidget(page);
  // The stack forgets a deleted page by itself; the one under it shows again.
  connect(page, &QObject::destroyed, this, [this](QObject* gone) {
    // The dying page may still be in the stack, so it is passed over by address; only its QObject
    // part is left, so it is compared and not used. With pages A and B over the column, deleting B
    // shows A.
    for (int i = _stack->count() - 1; i >= 0; --i) {
      if (static_cast<QObject*>(_stack->widget(i)) != gone) {
        _stack->setCurrentIndex(i);
        return;
      }
    }
  });
}

QWidget* SettingsScreen::currentPage() const { return _stack->currentWidget(); }

bool SettingsScreen::navigateBack() {
  // The settings column is the first page and has nothing under it.
  if (_stack->currentIndex() <= 0) return false;
  QWidget* page = _stack->currentWidget();
  // The click runs whatever the page itself does on leaving. True means that a pushed page was
  // there to leave, not that it has already closed.
  if (QAbstractButton* back = backButtonOf(*page)) {
    back->click();
  } else {
    page->deleteLater();
  }
  return true;
}

QWidget* SettingsScreen::sectionWidget(Section section) const {
  const auto it = _sections.find(section);
  return it == _sections.end() ? nullptr : it->second.data();
}

void SettingsScreen::scrollToSection(Section section) {
  // A section still to be built has no place yet, and one built later would move it.
  if (!_buildSteps->empty()) {
    // A later request made before the build ends replaces this one.
    _scrollOnceBuilt = section;
    return;
  }
  // After the next layout pass, so that a section shown just now has its place.
  QTimer::singleShot(0, this, [this, section] {
    // Looked up only now, because the section may have been replaced or deleted since the timer
    // was set.
    QWidget* target = sectionWidget(section);
    if (!target) return;
    QScrollBar* bar = _scroll->verticalScrollBar();
    // The bar cannot pass its end: a section at y 900 with a maximum of 700 scrolls to 700 and
    // comes to rest below the top of the view.
    const int top = std::clamp(target->mapTo(_scroll->widget(), QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
    // Stopping also makes the earlier animation delete itself, so two never drive the bar at once.
    // The QPointer turns null once an animation is deleted.
    if (_scrollAnimation) _scrollAnimation->stop();
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(kScrollDurationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(top);
    _scrollAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

void SettingsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _rebuildDerived();
}

void SettingsScreen::_rebuildDerived() { _scanFoldersSection->render(); }

void SettingsScreen::_loadSuggestions() {
  // The screen is passed as a parameter, which is copied into the coroutine's frame; a capture
  // would live in the lambda object, which is gone after this statement.
  [](SettingsScreen* self) -> QCoro::Task<void> {
    QPointer<SettingsScreen> guard(self);
    try {
      QStringList candidates;
      if (self->_inputs.folderCandidates) {
        candidates = co_await self->_inputs.folderCandidates();
      } else {
        candidates = co_await defaultScanFolderCandidates();
      }
      // The screen may have been destroyed during the wait, so nothing of it is touched before
      // this check.
      if (!guard) co_return;
      guard->_scanFolders->setSuggestions(std::move(candidates));
    } catch (const std::exception& error) {
      logError(kSettingsTag, QStringLiteral("folder suggestions failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
      // Nobody awaits the task, so a failure ends here in the log. Neither handler uses the
      // screen, which may be gone.
      logError(kSettingsTag, QStringLiteral("folder suggestions failed"));
    }
  }(this);
}

}  // namespace zentu
