// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's open of the library: on a worker, since after an upgrade its update
// may take seconds (tens of them at a million items), and with a window that says so when it
// does, instead of a start with nothing to see.

#include "app/app_root_open.h"

#include "app/screens/shell/library_update_page.h"
#include "app/services/library/database_service.h"
#include "app/utils/zentu_theme.h"

#include <QApplication>

#include <exception>

namespace zentu {
namespace {

// An open slower than this, because it updates the library, is one the user notices; a quicker
// update never shows the page, so a start without one looks as it always did.
constexpr qint64 kLibraryUpdateNoticeMs = 400;

}  // namespace

QCoro::Task<bool> AppRoot::_openLibrary() {
  QPointer<AppRoot> guard(this);
  _libraryOpen = std::make_unique<LibraryOpen>();
  const std::shared_ptr<LibraryOpening> opening = _libraryOpen->opening;
  opening->whileUpdating = _options.whileLibraryUpdates;
  opening->onUpdateStarted(this, [this] {
    if (!_libraryOpen) return;
    _libraryOpen->updating = true;
    _showLibraryUpdateWhenDue();
  });
  _libraryOpen->noticeDue = _timers->startSingleShot(kLibraryUpdateNoticeMs, [this] {
    _libraryOpen->late = true;
    _showLibraryUpdateWhenDue();
  });

  std::unique_ptr<DatabaseService> store;
  std::exception_ptr failure;
  try {
    store = co_await DatabaseService::open(_options.folders, _clock, opening);
  } catch (...) {
    failure = std::current_exception();
  }
  // A root that went meanwhile stopped the open; the store, if it came, goes here.
  if (!guard) co_return false;
  const bool stopped = failure && opening->cancelled();
  _libraryOpen.reset();
  if (stopped) {
    _info(kBootTag, QStringLiteral("the start-up stopped while the library was being updated; the update runs "
                                   "again at the next start"));
    co_return false;
  }
  if (failure) std::rethrow_exception(failure);
  _store = std::move(store);
  co_return true;
}

void AppRoot::_showLibraryUpdateWhenDue() {
  LibraryOpen& open = *_libraryOpen;
  if (!open.updating || !open.late || open.pageShown) return;
  open.pageShown = true;
  // The root widget applies the theme again, with the fonts, when it is built.
  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    ZentuTheme::apply(*application, _host.platformPrefersDark() ? Brightness::dark : Brightness::light);
  }
  _note(QStringLiteral("libraryUpdate"));
  _info(kBootTag, QStringLiteral("the library is being updated; the window says so until it is ready"));
  // On the next turn: the theme and the page's first text layout each take tens of milliseconds,
  // which together would hold the UI thread past a frame.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (_services) return;  // the screens came first
        const bool made = _libraryOpen && _libraryOpen->opening->makesNewLibrary();
        _host.runApp(makeLibraryUpdatePage(made ? LibraryWork::firstOpen : LibraryWork::update));
        QPointer<AppRoot> guard(this);
        _host.addFirstFrameCallback([guard] {
          if (guard) guard->_info(kBootTag, QStringLiteral("the library update is on screen"));
        });
      },
      Qt::QueuedConnection);
}

}  // namespace zentu
