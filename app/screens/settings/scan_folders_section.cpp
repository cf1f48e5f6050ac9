// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/scan_folders_section.h"

#include "app/screens/home/home_texts.h"
#include "app/services/cloud/app_password_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/bookmark_service.h"
#include "app/services/ingest/folder_picker.h"
#include "app/services/ingest/folders_not_found.h"
#include "app/services/ingest/scan_activity.h"
#include "app/services/ingest/scan_folder_addition.h"
#include "app/services/library/off_thread_library.h"
#include "app/services/library/sqlite.h"
#include "app/utils/clock.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"
#include "app/widgets/app_password_dialog.h"
#include "app/widgets/error_banner.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"
#include "app/widgets/styled_label.h"

#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace zentu {
namespace {

// Keeps the settings list of indexed folders in step with the store and draws it. The controller
// holds copies of what it last read and runs each user action as a coroutine: a request function
// starts it, the store is changed, reload() reads the folders back, and changed() makes the
// section rebuild its body. Scan progress takes a lighter path, where scanProgressed() only
// updates the scan lines of the rows already on screen. A coroutine can outlive the controller, so
// members are touched after an await only once a QPointer guard has been checked. The busy flags
// for picking, removing and changing privacy both grey out the buttons and make the request
// functions drop a second call.
const QString kScanFoldersTag = QStringLiteral("settings");

// The application's own glyph in the muted role, painted at paint time so it follows the theme.
QWidget* iconLabel(Glyph glyph, int size, QWidget* parent) {
  return new GlyphLabel(glyph, size, QPalette::PlaceholderText, parent);
}

// The last component of a path; the whole path when it has none ("/").
QString folderTitle(const QString& path) {
  // Trailing separators go first, or "/data/Pics/" would have an empty last part. One character is
  // always left, so "/" stays "/", its last part comes out empty and the path is returned whole.
  QString stem = path;
  while (stem.size() > 1 && (stem.endsWith(u'/') || stem.endsWith(u'\\'))) stem.chop(1);
  // The later of the two separators wins, whichever kind it is. "/data/Pics" is cut at index 5 and
  // gives "Pics"; a bare "Pics" has neither, so the cut is -1 and the stem is used as it is.
  const qsizetype cut = std::max(stem.lastIndexOf(u'/'), stem.lastIndexOf(u'\\'));
  const QString last = cut < 0 ? stem : stem.mid(cut + 1);
  return last.isEmpty() ? path : last;
}

}  // namespace

// ---- ScanFoldersController

ScanFoldersController::ScanFoldersController(DatabaseService& database, FolderPicker& picker,
                                             BookmarkService& bookmarks, BackgroundIndexer& indexer,
                                             const Clock& clock, AppPasswordService& appPassword,
                                             PrivateModeState& privateMode, QString thumbnailsFolder,
                                             std::function<void()> onLibraryChanged, ShowNotice showNotice,
                                             Asker asker, QObject* parent)
    : QObject(parent),
      _database(database),
      _picker(picker),
      _bookmarks(bookmarks),
      _indexer(indexer),
      _clock(clock),
      _appPassword(appPassword),
      _privateMode(privateMode),
      _thumbnailsFolder(std::move(thumbnailsFolder)),
      _onLibraryChanged(std::move(onLibraryChanged)),
      _showNotice(std::move(showNotice)),
      _asker(std::move(asker)) {
  // A folder added elsewhere comes with its scan; a scan's end, a watcher's change or an upload
  // changes how much can be searched.
  connect(&_indexer.scans(), &ScanActivity::began, this, &ScanFoldersController::reload);
  // Signal to signal: progress reaches the section without a reload, so the rows are not rebuilt
  // at every step of a scan.
  connect(&_indexer.scans(), &ScanActivity::reported, this, &ScanFoldersController::scanProgressed);
  // The finished scans are told from the folders already listed, and the rows are then updated in
  // place. The list is not read again here; only the searchable counts are.
  connect(&_indexer.scans(), &ScanActivity::ended, this, [this] {
    _tellFinishedScans();
    emit scanProgressed();
    (void)_readReadiness();
  });
  // The returned task is dropped on purpose. A QCoro task starts running at once and goes on to
  // its end without being awaited, which is why the readers below catch stale results and a
  // destroyed controller themselves.
  connect(&_indexer, &BackgroundIndexer::changes, this, [this] { (void)_readReadiness(); });
}

// Reads the folders on the calling thread and announces them at once, so the list never waits for
// the slower looks. The two tasks started afterwards each emit changed() again, and only if their
// own result differs from what is shown.
void ScanFoldersController::reload() {
  std::vector<ScanFolder> folders = _database.listScanFolders();
  std::erase_if(folders, [](const ScanFolder& folder) { return folder.isPhotoKitLibrary(); });
  // This must come before _findMissingPrivateFolders(), which collects its paths from _folders.
  _folders = std::move(folders);
  emit changed();
  (void)_readReadiness();
  (void)_findMissingPrivateFolders();
}

// Collects the private paths here, has a worker check them on the disk, and keeps the answer only
// if no later look has started since.
QCoro::Task<void> ScanFoldersController::_findMissingPrivateFolders() {
  QPointer<ScanFoldersController> guard(this);
  // Each look takes a number. With two quick reloads the looks are 1 and 2; if look 1 answers
  // last, 1 no longer equals _missingLooks and its older list is dropped.
  const quint64 look = ++_missingLooks;
  QStringList privateFolders;
  // The paths are copied before the await, so the worker never reads _folders, which a reload may
  // replace meanwhile.
  for (const ScanFolder& folder : _folders) {
    if (folder.isPrivate) privateFolders << folder.path;
  }
  const QStringList missing = co_await runOnWorker([privateFolders] { return foldersNotFound(privateFolders); });
  // The guard is tested first because the other two conditions read members. An unchanged list
  // ends here too, which spares the section a needless rebuild.
  if (!guard || look != _missingLooks || missing == _missingPrivateFolders) co_return;
  _missingPrivateFolders = missing;
  emit changed();
}

// Counts the searchable items, on a worker when the database has a path to open there, and
// otherwise directly through the connection at hand. The same numbering as in
// _findMissingPrivateFolders() discards overtaken reads.
QCoro::Task<void> ScanFoldersController::_readReadiness() {
  QPointer<ScanFoldersController> guard(this);
  const quint64 read = ++_readinessReads;
  // Read before the await, on the controller's thread; the worker gets only this copy and calls a
  // static function, so it touches neither the controller nor its connection.
  const QString path = _database.path();
  SearchReadiness now;
  try {
    if (path.isEmpty()) {
      now = _database.searchReadiness(LibraryPart::publicPart);
    } else {
      // What a search outside private mode can find: private folders' items are not counted.
      const SearchReadiness counted = co_await runOnWorker(
          [path] { return DatabaseService::searchReadinessAt(path, LibraryPart::publicPart); });
      now = counted;
    }
  } catch (const std::exception& e) {
    // The counts last read stay on show after a failure. Nothing here uses a member, so no guard
    // is needed before logging.
    logError(kScanFoldersTag, QStringLiteral("readiness could not be read: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  // Equal counts emit nothing. This matters during scans, when the indexer may announce many
  // changes: each changed() rebuilds the whole body of the section.
  if (!guard || read != _readinessReads || now == _readiness) co_return;
  _readiness = now;
  emit changed();
}

// The suggestions are kept unfiltered and compared with the list only in pendingSuggestions(), so
// one whose folder was added and later removed is offered again.
void ScanFoldersController::setSuggestions(QStringList suggestions) {
  _suggestions = std::move(suggestions);
  emit changed();
}

// No count and a count of zero differ: without one the card has no cloud line, while 0 reads "In
// your cloud library: 0 photos".
void ScanFoldersController::setCloudPhotoCount(std::optional<qint64> count) {
  _cloudPhotoCount = count;
  emit changed();
}

QStringList ScanFoldersController::pendingSuggestions() const {
  QStringList pending;
  for (const QString& path : _suggestions) {
    const bool listed =
        std::any_of(_folders.begin(), _folders.end(), [&](const ScanFolder& folder) { return folder.path == path; });
    if (!listed) pending << path;
  }
  return pending;
}

// Works in two stages. The busy flag covers only the picker; storing the folder and starting its
// scan happen after the flag is lowered. A refusal by the database becomes the folder error, while
// other exceptions reach the caller.
QCoro::Task<void> ScanFoldersController::addFolder(std::optional<QString> initialDirectory) {
  QPointer<ScanFoldersController> guard(this);
  // Raised before the first await. As the coroutine runs eagerly up to there, requestAddFolder()
  // returns with the flag already set and a second click finds it.
  _picking = true;
  emit changed();
  std::optional<QString> chosen;
  try {
    chosen = co_await _picker.pickDirectory(kFolderPickerTitle, initialDirectory);
  } catch (...) {
    // The flag has to come down before the exception goes on. Left up, it would keep the add
    // buttons disabled and make requestAddFolder() drop every later call.
    if (guard) {
      guard->_picking = false;
      emit guard->changed();
    }
    throw;
  }
  if (!guard) co_return;
  // Lowered on a cancelled picker as well, hence before the choice is looked at.
  _picking = false;
  emit changed();
  // Cancelled: a shown error stays.
  if (!chosen) co_return;
  const QString path = *chosen;

  try {
    co_await addScanFolder(
        ScanFolderAddition{_database, _bookmarks, _indexer, _clock, _thumbnailsFolder}, path);
  } catch (const DatabaseException& error) {
    // The refusal text is a member, so a controller that went away during the addition ends here
    // without reporting it.
    if (!guard) co_return;
    _folderError = scanFolderRefusalText(error);
    emit changed();
    co_return;
  }
  if (!guard) co_return;
  // Cleared before reload(), whose changed() then draws the section without the old banner.
  _folderError.reset();
  reload();
}

void ScanFoldersController::requestAddFolder(std::optional<QString> initialDirectory) {
  // One picker at a time: the buttons are disabled while it is open, and a call that slips
  // through is dropped.
  if (_picking) return;
  // The lambda captures nothing and takes what it needs as parameters. A coroutine keeps its
  // parameters in its frame, but captures live in the lambda object, a temporary that is gone
  // after this statement while the coroutine may still be suspended.
  [](ScanFoldersController* self, std::optional<QString> start) -> QCoro::Task<void> {
    try {
      co_await self->addFolder(std::move(start));
    } catch (...) {
      // The task is not awaited, so an exception would otherwise go unnoticed. Only the file's own
      // tag is used, since the controller may no longer exist.
      logError(kScanFoldersTag, QStringLiteral("adding a folder failed: ") + describeFailure(std::current_exception()));
    }
  }(this, std::move(initialDirectory));
}

// Removes without asking; removeFolderAfterAsking() is the way in from the buttons. The deletion
// is carried through even if the controller goes away meanwhile, and only the refresh of the list
// is skipped then.
QCoro::Task<void> ScanFoldersController::removeFolder(ScanFolder folder) {
  // The store deletes by id, so a folder without one has nothing to be removed.
  if (!folder.id) co_return;
  QPointer<ScanFoldersController> guard(this);
  // Taken before the await: afterwards the controller may be gone and _indexer could not be read,
  // yet the watcher still has to be refreshed.
  BackgroundIndexer& indexer = _indexer;
  try {
    // Both passes walk every item of the library: on a worker, through a connection of its own.
    co_await useLibraryOffThread(
        _database,
        [id = *folder.id, path = folder.path, thumbnails = _thumbnailsFolder](DatabaseService& store) {
          // The folder's own entry goes first, so that it no longer counts among the remaining
          // folders when the next step decides which media are still covered.
          store.deleteScanFolder(id);
          // Only media that no remaining folder covers go: overlapping folders keep theirs.
          store.deleteMediaUnderFolder(path, thumbnails);
          store.pruneOrphanMedia(thumbnails);
        },
        OffThreadLibrary{.access = DatabaseService::Access::readWrite, .priority = kPromptWorkPriority});
  } catch (const std::exception& error) {
    // The failure is not passed on. The reload below reads the store again, so the list shows what
    // it really holds after the attempt.
    logError(kScanFoldersTag, QStringLiteral("removing %1 failed: %2").arg(folder.path, QString::fromUtf8(error.what())));
  }
  // The watcher restarts on the remaining folders; it logs its own failures. The indexer
  // outlives every screen.
  [](BackgroundIndexer* indexer) -> QCoro::Task<void> {
    // Started before the guard check and without waiting, so the watcher is refreshed even when
    // the screen is closed, and a slow refresh does not hold back the list.
    try {
      co_await indexer->refreshWatcher();
    } catch (...) {
      logError(kScanFoldersTag, QStringLiteral("watcher refresh failed: ") + describeFailure(std::current_exception()));
    }
  }(&indexer);
  if (!guard) co_return;
  _folderError.reset();
  reload();
  // Called last, when this controller already shows the new list.
  if (_onLibraryChanged) _onLibraryChanged();
}

// Counts first, then asks, then hands over to removeFolder(). _removing is up for the counting and
// the question, and is lowered before the removal itself starts.
QCoro::Task<void> ScanFoldersController::removeFolderAfterAsking(ScanFolder folder, QWidget* dialogParent) {
  if (!folder.id) co_return;
  QPointer<ScanFoldersController> guard(this);
  // A QPointer is null both when no widget was given and when the given one was destroyed.
  // askerGiven tells the two apart: no parent at all is allowed, while a parent that has gone
  // cancels the removal.
  const QPointer<QWidget> asker(dialogParent);
  const bool askerGiven = dialogParent != nullptr;
  _removing = true;
  emit changed();
  std::optional<int> answer;
  try {
    // Stays empty if the counting fails. That does not stop the removal; the question is then
    // asked without a number.
    std::optional<qint64> leaving;
    try {
      // It walks every row the removal would touch: a large library takes a while.
      const qint64 counted = co_await runOnWorker(
          [path = _database.path(), id = *folder.id] { return DatabaseService::countMediaLeavingWithFolderAt(path, id); });
      leaving = counted;
    } catch (const std::exception& error) {
      logError(kScanFoldersTag, QStringLiteral("counting the media of %1 failed: %2")
                                    .arg(folder.path, QString::fromUtf8(error.what())));
    }
    if (!guard) co_return;
    // The raw dialogParent is used only after the QPointer has shown it to be alive, or when it
    // was null from the start. If it died during the counting, no question is asked and the answer
    // stays empty.
    if (!askerGiven || asker) answer = co_await _asker(dialogParent, removalQuestion(folder.path, leaving));
  } catch (...) {
    // As in addFolder(): without this the remove buttons would stay disabled after a failed
    // dialog.
    if (guard) {
      guard->_removing = false;
      emit guard->changed();
    }
    throw;
  }
  if (!guard) co_return;
  _removing = false;
  emit changed();
  // The screen that asked is gone: its answer is dropped.
  if (askerGiven && !asker) co_return;
  // An empty optional equals no value, so a question that was never answered counts as a refusal,
  // like any answer other than yes.
  if (answer != kYesAnswer) co_return;
  co_await removeFolder(std::move(folder));
}

void ScanFoldersController::requestRemoveFolder(const ScanFolder& folder, QWidget* dialogParent) {
  if (_removing) return;
  // The folder is taken by value. The first changed() rebuilds the rows, and the caller's
  // reference may belong to the very button that is being replaced.
  [](ScanFoldersController* self, ScanFolder target, QWidget* parent) -> QCoro::Task<void> {
    try {
      co_await self->removeFolderAfterAsking(std::move(target), parent);
    } catch (...) {
      logError(kScanFoldersTag, QStringLiteral("removing a folder failed: ") + describeFailure(std::current_exception()));
    }
  }(this, folder, dialogParent);
}

// Both paths are cleaned only for the comparison; a path outside the home is returned just as it
// was stored.
QString ScanFoldersController::displayPath(const QString& path, const QString& home) {
  const QString base = QDir::cleanPath(home);
  const QString cleaned = QDir::cleanPath(path);
  // With "/" as home, the root itself would be shown as "~", so such a home, like an empty one,
  // shortens nothing.
  if (base.isEmpty() || base == QStringLiteral("/")) return path;
  if (cleaned == base) return QStringLiteral("~");
  // The separator is part of the prefix: with the home "/home/u", "/home/u/Pictures" becomes
  // "~/Pictures", but "/home/u2/Pictures" does not match and stays whole.
  if (cleaned.startsWith(base + QLatin1Char('/'))) return QStringLiteral("~") + cleaned.mid(base.size());
  return path;
}

Question ScanFoldersController::removalQuestion(const QString& folderPath, std::optional<qint64> leaving) {
  const QString title = QStringLiteral("Remove \u201c%1\u201d?").arg(folderTitle(folderPath));
  QString text;
  // No value means the count failed, so this text makes no claim about how many; it must be tested
  // before the optional is read below.
  if (!leaving) {
    text = QStringLiteral("Its photos and videos leave your library, with their captions, faces and search data.");
  } else if (*leaving == 0) {
    text = QStringLiteral("No photos or videos leave your library.");
  } else if (*leaving == 1) {
    text = QStringLiteral("1 photo or video leaves your library, with its caption, faces and search data.");
  } else {
    text = QStringLiteral("%1 photos and videos leave your library, with their captions, faces and search data.")
               .arg(*leaving);
  }
  // The comparison is with the optional itself, so an unknown count is simply not 1 and takes the
  // plural.
  text += leaving == 1 ? QStringLiteral(" The file stays on your disk.") : QStringLiteral(" The files stay on your disk.");
  return yesNoQuestion(kRemoveDialogName, title, text, kCancelText, kRemoveText, true);
}

// Has two stages with the same busy flag: first the password dialog, then the change in the store.
// Between them the flag is lowered, so that a refused or abandoned dialog leaves the lock buttons
// usable.
QCoro::Task<void> ScanFoldersController::toggleFolderPrivacy(ScanFolder folder, QWidget* dialogParent) {
  if (!folder.id) co_return;
  // Only un-marking is held back here; a folder may be marked private in either mode. The refusal
  // stands even when there is no notice function to explain it.
  if (folder.isPrivate && _privateMode.isPrivate()) {
    // Un-marking while its media are on show would put them in the public part at once.
    if (_showNotice) _showNotice(kExitPrivateModeFirstText, kExitPrivateModeFirstMs);
    co_return;
  }
  QPointer<ScanFoldersController> guard(this);
  const QPointer<QWidget> asker(dialogParent);
  const bool askerGiven = dialogParent != nullptr;
  // Read once before the dialogs, since the set-up dialog itself changes the answer.
  const bool configured = _appPassword.isConfigured();
  _changingPrivacy = true;
  emit changed();
  bool proved = false;
  try {
    if (configured) {
      proved = co_await showAppPasswordPromptDialog(
          dialogParent, folder.isPrivate ? kUnmarkPrivateMessage : kMarkPrivateMessage, _appPassword);
    } else {
      // Creating the password is proof enough: the folder changes without a second prompt.
      proved = co_await showAppPasswordSetupDialog(dialogParent, _appPassword);
    }
  } catch (...) {
    // A lock flag left up would make requestToggleFolderPrivacy() drop every later request.
    if (guard) {
      guard->_changingPrivacy = false;
      emit guard->changed();
    }
    throw;
  }
  if (!guard) co_return;
  _changingPrivacy = false;
  emit changed();
  // The screen that asked is gone: its answer is dropped.
  if (askerGiven && !asker) co_return;
  if (!proved) co_return;

  // The change moves every item under the folder between the library's parts and their kept
  // counts (seconds on a large library): on a worker, through a connection of its own, with the
  // switch busy meanwhile.
  _changingPrivacy = true;
  emit changed();
  try {
    // Marking private also takes the folder out of the cloud mode, in the store.
    co_await useLibraryOffThread(
        _database,
        [id = *folder.id, makePrivate = !folder.isPrivate](DatabaseService& store) {
          // The new value is worked out from the folder as the user saw it, not flipped in the
          // store, so the result is what was confirmed even if the stored flag changed in the
          // meantime.
          store.setScanFolderPrivate(id, makePrivate);
        },
        OffThreadLibrary{.access = DatabaseService::Access::readWrite, .priority = kPromptWorkPriority});
  } catch (const std::exception& error) {
    // Logged only; the reload below draws the lock from the stored flag, so a failed change shows
    // the folder as it was kept.
    logError(kScanFoldersTag, QStringLiteral("changing the private flag of %1 failed: %2")
                       .arg(folder.path, QString::fromUtf8(error.what())));
  }
  if (!guard) co_return;
  _changingPrivacy = false;
  emit changed();
  reload();
  // Sent after a failure too: it makes the library's views look again and does not promise that
  // something changed.
  if (_onLibraryChanged) _onLibraryChanged();
}

void ScanFoldersController::requestToggleFolderPrivacy(const ScanFolder& folder, QWidget* dialogParent) {
  if (_changingPrivacy) return;
  [](ScanFoldersController* self, ScanFolder target, QWidget* parent) -> QCoro::Task<void> {
    try {
      co_await self->toggleFolderPrivacy(std::move(target), parent);
    } catch (...) {
      logError(kScanFoldersTag,
               QStringLiteral("changing a folder's privacy failed: ") + describeFailure(std::current_exception()));
    }
  }(this, folder, dialogParent);
}

std::optional<ScanFoldersController::FolderScanLine> ScanFoldersController::folderScanLine(
    const QString& folderPath) const {
  const std::optional<ScanActivity::FolderScan> scan = _indexer.scans().folderScan(folderPath);
  if (!scan) return std::nullopt;
  // Running is tested first, so that a scan still under way is never described as stopped,
  // whatever its completed flag says meanwhile.
  if (scan->running) return FolderScanLine{home::folderScanProgressLine(scan->totals), true};
  if (!scan->completed) return FolderScanLine{kScanStoppedText, false};
  return std::nullopt;
}

// Runs at the end of any scan and looks at all listed folders, because the signal is handled
// without asking which one ended. _toldScans keeps earlier results quiet: if A was told and B then
// ends, A is found in the set and only B gets a notice.
void ScanFoldersController::_tellFinishedScans() {
  for (const ScanFolder& folder : _folders) {
    const std::optional<ScanActivity::FolderScan> scan = _indexer.scans().folderScan(folder.path);
    if (!scan || scan->running) {
      // A folder whose scan is running, or that has none, leaves the set, so that its next
      // completed scan can be told.
      _toldScans.remove(folder.path);
      continue;
    }
    // A scan that stopped short gets no notice here; folderScanLine() reports it in the folder's
    // row instead.
    if (!scan->completed || _toldScans.contains(folder.path)) continue;
    _toldScans.insert(folder.path);
    if (_showNotice) _showNotice(home::scanSummaryLine(scan->totals, scan->cancelled), kScanResultNoticeMs);
  }
}

QString ScanFoldersController::photoCount(qint64 count) {
  return count == 1 ? QStringLiteral("1 photo") : QString::number(count) + QStringLiteral(" photos");
}

QString ScanFoldersController::onDeviceLine(SearchReadiness readiness) {
  // With 3 ready of 10 the line reads "On this device: 3 of 10 photos searchable". Once all are
  // ready it shortens to "10 photos searchable", and an empty library gives "0 photos searchable".
  if (readiness.ready < readiness.total) {
    return QStringLiteral("On this device: %1 of %2 searchable")
        .arg(QString::number(readiness.ready), photoCount(readiness.total));
  }
  return QStringLiteral("On this device: %1 searchable").arg(photoCount(readiness.ready));
}

QString ScanFoldersController::cloudLine(qint64 cloudPhotoCount) {
  return QStringLiteral("In your cloud library: ") + photoCount(cloudPhotoCount);
}

QString ScanFoldersController::onDeviceLine() const { return onDeviceLine(_readiness); }

std::optional<QString> ScanFoldersController::cloudLine() const {
  if (!_cloudPhotoCount) return std::nullopt;
  return cloudLine(*_cloudPhotoCount);
}

// ---- ScanFoldersSection

ScanFoldersSection::ScanFoldersSection(ScanFoldersController& controller, QString homeFolder,
                                       FolderOpener openFolder, QWidget* parent)
    : QWidget(parent), _controller(controller), _homeFolder(std::move(homeFolder)), _openFolder(std::move(openFolder)) {
  if (!_openFolder) {
    // fromLocalFile builds the URL from a plain path, so characters such as "#" or "%" in a
    // folder's name are not read as URL syntax.
    _openFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  }
  setObjectName(QStringLiteral("scanFoldersSection"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  auto* head = new QHBoxLayout();
  head->addWidget(makeLabel(QStringLiteral("Scan folders"), style::kTitleLarge, this), 1);
  auto* add = new QPushButton(glyphIcon(Glyph::newFolder, false, QPalette::HighlightedText), QStringLiteral("Add folder"), this);
  // render() finds the button by this name to disable it while the picker is open; renaming it
  // here alone would silently end that.
  add->setObjectName(QStringLiteral("addFolderButton"));
  add->setProperty(style::kKind, QString::fromLatin1(style::kFilled));
  connect(add, &QPushButton::clicked, this, [this] { _controller.requestAddFolder(); });
  head->addWidget(add);
  layout->addLayout(head);
  layout->addWidget(makeLabel(QStringLiteral("Zentu will scan these folders for photos to index."), style::kBodyMedium,
                              this, style::kToneMuted));

  // Everything render() throws away and rebuilds lives in this inner layout, so the head and its
  // button survive each rebuild.
  _body = new QVBoxLayout();
  _body->setSpacing(12);
  layout->addLayout(_body);

  // changed rebuilds the body, scanProgressed only touches existing rows. Neither constructor
  // reads the folders, so the first render shows the empty state unless reload() was called on the
  // controller before.
  connect(&_controller, &ScanFoldersController::changed, this, &ScanFoldersSection::render);
  connect(&_controller, &ScanFoldersController::scanProgressed, this, &ScanFoldersSection::_showScans);
  render();
}

void ScanFoldersSection::render() {
  clearLayout(_body);
  const bool picking = _controller.isPicking();
  // The head is outside _body and is not rebuilt, so its button is updated in place, unlike the
  // buttons created below.
  if (auto* add = findChild<QPushButton*>(QStringLiteral("addFolderButton"))) add->setEnabled(!picking);

  _body->addWidget(_buildSummaryCard());
  if (const auto& error = _controller.folderError()) {
    auto* banner = new ErrorBanner(this);
    banner->setObjectName(QStringLiteral("folderErrorBanner"));
    banner->setText(*error);
    _body->addWidget(banner);
  }
  _body->addWidget(_controller.folders().empty() ? _buildEmptyState() : _buildFolderList());
  const QStringList pending = _controller.pendingSuggestions();
  if (!pending.isEmpty()) _body->addWidget(_buildSuggestions(pending));
  // Comes last because the new rows start with their scan line and bar hidden; without it a
  // rebuild during a scan would hide the progress until the next report.
  _showScans();
}

void ScanFoldersSection::_showScans() {
  // The rows are found by object name and matched to their folder by the "folderPath" property,
  // both set in _buildFolderList(). These names must stay the same in both places.
  for (QWidget* row : findChildren<QWidget*>(QStringLiteral("folderRow"))) {
    auto* line = row->findChild<QLabel*>(QStringLiteral("folderScanLine"));
    auto* bar = row->findChild<QProgressBar*>(QStringLiteral("folderScanBar"));
    if (line == nullptr || bar == nullptr) continue;
    const auto scan = _controller.folderScanLine(row->property("folderPath").toString());
    line->setVisible(scan.has_value());
    line->setText(scan ? scan->text : QString());
    // A stopped scan has a line but is not running, so its text shows without the bar.
    bar->setVisible(scan && scan->running);
  }
}

QWidget* ScanFoldersSection::_buildSummaryCard() {
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("librarySummaryCard"));
  card->setProperty(style::kSurface, QString::fromLatin1(style::kContainerHigh));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(12, 10, 12, 10);
  // Captures by reference, which holds because it is only called before this function returns.
  auto addLine = [&](Glyph icon, const QString& text, const char* name) {
    auto* row = new QHBoxLayout();
    row->addWidget(iconLabel(icon, 16, card));
    QLabel* label = makeLabel(text, style::kBodySmall, card, style::kToneMuted);
    label->setObjectName(QString::fromLatin1(name));
    row->addWidget(label, 1);
    layout->addLayout(row);
  };
  addLine(Glyph::computer, _controller.onDeviceLine(), "onDeviceLine");
  if (const auto cloud = _controller.cloudLine()) addLine(Glyph::cloud, *cloud, "cloudLine");
  return card;
}

QWidget* ScanFoldersSection::_buildFolderList() {
  auto* list = new QWidget(this);
  list->setObjectName(QStringLiteral("folderList"));
  auto* layout = new QVBoxLayout(list);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bool first = true;
  for (const ScanFolder& folder : _controller.folders()) {
    // The divider goes before each row but the first, so three folders get two dividers and none
    // hangs at either end.
    if (!first) {
      auto* divider = new QFrame(list);
      divider->setFrameShape(QFrame::HLine);
      divider->setFixedHeight(1);
      layout->addWidget(divider);
    }
    first = false;
    auto* row = new QWidget(list);
    row->setObjectName(QStringLiteral("folderRow"));
    row->setProperty("folderPath", folder.path);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 8, 0, 8);
    rowLayout->addWidget(iconLabel(Glyph::folder, 24, row), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    QLabel* title = makeLabel(folderTitle(folder.path), style::kBodyLarge, row);
    title->setObjectName(QStringLiteral("folderTitle"));
    texts->addWidget(title);
    QLabel* subtitle =
        makeLabel(ScanFoldersController::displayPath(folder.path, _homeFolder), style::kBodySmall, row, style::kToneMuted);
    subtitle->setObjectName(QStringLiteral("folderPath"));
    texts->addWidget(subtitle);
    if (_controller.isMissingPrivateFolder(folder)) {
      QLabel* missing = makeLabel(ScanFoldersController::kMissingPrivateFolderText, style::kBodySmall, row,
                                  style::kToneError);
      missing->setObjectName(QStringLiteral("folderMissing"));
      missing->setWordWrap(true);
      texts->addWidget(missing);
    }
    // The folder's own scan: a bar and a line while it runs, the line with its result after.
    auto* scanBar = new QProgressBar(row);
    scanBar->setObjectName(QStringLiteral("folderScanBar"));
    scanBar->setRange(0, 0);  // the walk does not know ahead how many files there are
    scanBar->setTextVisible(false);
    scanBar->setMaximumHeight(4);
    // Line and bar are always created, hidden, so _showScans() can show them later without
    // rebuilding the row.
    scanBar->hide();
    texts->addWidget(scanBar);
    QLabel* scanLine = makeLabel(QString(), style::kBodySmall, row, style::kToneMuted);
    scanLine->setObjectName(QStringLiteral("folderScanLine"));
    scanLine->setWordWrap(true);
    scanLine->hide();
    texts->addWidget(scanLine);
    rowLayout->addLayout(texts, 1);
    auto* show = new QToolButton(row);
    show->setObjectName(QStringLiteral("folderShowButton"));
    show->setToolTip(QStringLiteral("Show in folder"));
    show->setAccessibleName(QStringLiteral("Show in folder"));
    show->setIcon(glyphIcon(Glyph::openInNew, false, QPalette::WindowText));
    // The path is copied into the handler: the loop's reference points into the controller's list,
    // which the next reload replaces.
    connect(show, &QToolButton::clicked, this, [this, path = folder.path] { _openFolder(path); });
    rowLayout->addWidget(show);
    auto* lock = new QToolButton(row);
    lock->setObjectName(QStringLiteral("folderPrivacyButton"));
    lock->setProperty("folderPrivate", folder.isPrivate);
    if (folder.isPrivate) {
      lock->setToolTip(QStringLiteral("Mark folder as not private"));
      lock->setIcon(glyphIcon(Glyph::lock, true, QPalette::Highlight));
      lock->setProperty(style::kTone, QString::fromLatin1(style::kTonePrimary));
    } else {
      lock->setToolTip(QStringLiteral("Mark folder as private"));
      lock->setIcon(glyphIcon(Glyph::lockOpen, false, QPalette::WindowText));
    }
    // The dialog it opens is modal; the buttons wait for its answer.
    lock->setEnabled(!_controller.isChangingPrivacy());
    connect(lock, &QToolButton::clicked, this,
            [this, folder] { _controller.requestToggleFolderPrivacy(folder, this); });
    rowLayout->addWidget(lock);
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("removeFolderButton"));
    remove->setToolTip(QStringLiteral("Remove folder"));
    remove->setIcon(glyphIcon(Glyph::close, false, QPalette::WindowText));
    // The flag is for the whole controller, so while one removal is being counted or asked about,
    // the remove buttons of all rows are disabled.
    remove->setEnabled(!_controller.isRemoving());
    connect(remove, &QToolButton::clicked, this, [this, folder] { _controller.requestRemoveFolder(folder, this); });
    rowLayout->addWidget(remove);
    layout->addWidget(row);
  }
  return list;
}

QWidget* ScanFoldersSection::_buildEmptyState() {
  auto* empty = new QWidget(this);
  empty->setObjectName(QStringLiteral("foldersEmptyState"));
  auto* layout = new QVBoxLayout(empty);
  layout->setAlignment(Qt::AlignHCenter);
  layout->addWidget(iconLabel(Glyph::folder, 64, empty), 0, Qt::AlignHCenter);
  QLabel* title = makeLabel(QStringLiteral("No folders yet."), style::kTitleMedium, empty);
  title->setObjectName(QStringLiteral("emptyTitle"));
  layout->addWidget(title, 0, Qt::AlignHCenter);
  layout->addWidget(makeLabel(QStringLiteral("Add a folder to start indexing your photos."), style::kBodyMedium, empty,
                              style::kToneMuted),
                    0, Qt::AlignHCenter);
  auto* add = new QPushButton(glyphIcon(Glyph::newFolder), QStringLiteral("Add folder"), empty);
  add->setObjectName(QStringLiteral("emptyAddFolderButton"));
  add->setProperty(style::kKind, QString::fromLatin1(style::kOutlined));
  // This button is made anew at each render, so it takes its state here; the changed() around the
  // picker is what refreshes it.
  add->setEnabled(!_controller.isPicking());
  connect(add, &QPushButton::clicked, this, [this] { _controller.requestAddFolder(); });
  layout->addWidget(add, 0, Qt::AlignHCenter);
  return empty;
}

QWidget* ScanFoldersSection::_buildSuggestions(const QStringList& pending) {
  auto* section = new QWidget(this);
  section->setObjectName(QStringLiteral("folderSuggestions"));
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(makeLabel(QStringLiteral("Suggested folders"), style::kTitleSmall, section));
  auto* chips = new QWidget(section);
  auto* flow = new FlowLayout(chips, 8);
  for (const QString& path : pending) {
    // QPushButton reads "&" in its text as a shortcut mark, so the folder's name goes through
    // literalButtonText rather than straight in.
    auto* chip = new QPushButton(glyphIcon(Glyph::add), literalButtonText(folderTitle(path)), chips);
    chip->setObjectName(QStringLiteral("suggestionChip"));
    chip->setProperty("folderPath", path);
    chip->setProperty(style::kKind, QString::fromLatin1(style::kOutlined));
    chip->setIconSize(QSize(16, 16));
    // The chip shows only the last part of the path, so "/a/Photos" and "/b/Photos" look alike;
    // the tooltip gives the whole path to tell them apart.
    setPlainToolTip(*chip, path);
    chip->setEnabled(!_controller.isPicking());
    // The picker opens at the suggestion; the user confirms it or picks another.
    connect(chip, &QPushButton::clicked, this, [this, path] { _controller.requestAddFolder(path); });
    flow->addWidget(chip);
  }
  layout->addWidget(chips);
  return section;
}

}  // namespace zentu
