// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_controller.h"

#include "app/screens/shell/shell_context.h"

#include "app/screens/home/home_library_figures.h"
#include "app/screens/home/home_run.h"
#include "app/screens/home/home_texts.h"
#include "app/screens/home/search_road_controller.h"
#include "app/services/query/search_coordinator.h"
#include "app/utils/bool_notifier.h"
#include "app/utils/optional_text_notifier.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/folder_picker.h"
#include "app/services/ingest/scan_folder_addition.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/services/library/viewed_mark.h"
#include "app/services/query/search_service.h"
#include "app/utils/clock.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"

#include <QJsonObject>
#include <QPointer>
#include <QSignalBlocker>

#include <algorithm>
#include <set>

namespace zentu {
namespace {

const QString kHomeTag = QStringLiteral("home");

// The error banner's line for a failure of a scan or an upload. The line names only the kind of
// failure, so the failure's own reason goes to the log.
QString failureLine(const QString& context, const std::exception_ptr& error) {
  logError(kHomeTag, context + QStringLiteral(": ") + home::errorReason(error));
  return home::friendlyError(context, error);
}

const QString kIngested = QStringLiteral("ingested");
const QString kViewed = QStringLiteral("viewed");
const QString kSearches = QStringLiteral("searches");
const QString kVideoMediaType = QStringLiteral("video");

// Runs a coroutine of the page without waiting for it; what it throws is logged, never thrown
// into the event loop.
void runDetached(QCoro::Task<void> task, const QString& what) {
  [](QCoro::Task<void> running, QString name) -> QCoro::Task<void> {
    try {
      co_await running;
    } catch (const std::exception& e) {
      logError(kHomeTag, name + QStringLiteral(" ended with an error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
      logError(kHomeTag, name + QStringLiteral(" ended with an unknown error"));
    }
  }(std::move(task), what);
}

bool isUnder(const QString& filePath, const QString& folder) {
  QString base = folder;
  while (base.endsWith(u'/') || base.endsWith(u'\\')) base.chop(1);
  if (filePath.size() <= base.size() || !filePath.startsWith(base)) return false;
  const QChar next = filePath.at(base.size());
  return next == u'/' || next == u'\\';
}

}  // namespace

HomeController::HomeController(HomeInputs inputs, QObject* parent)
    : QObject(parent),
      _database(inputs.database),
      _indexer(inputs.indexer),
      _scans(inputs.indexer.scans()),
      _privateMode(inputs.privateMode),
      _analytics(inputs.analytics),
      _clock(inputs.clock),
      _timers(inputs.timers),
      _scanStarter(inputs.scanStarter ? std::move(inputs.scanStarter)
                                      : makePipelineScanStarter(inputs.database, inputs.thumbnailsFolder, inputs.clock)),
      _startUpload(std::move(inputs.startUpload)),
      _account(std::move(inputs.account)),
      _isTextModelDownloaded(std::move(inputs.isTextModelDownloaded)),
      _downloadTextModel(std::move(inputs.downloadTextModel)),
      _createSearchService(std::move(inputs.createSearchService)),
      _createCoordinator(std::move(inputs.createCoordinator)),
      _pendingFirstSearch(inputs.pendingFirstSearch),
      _pill(inputs.watcherIndexEvents, inputs.onlineChanges, inputs.initiallyOnline, kPillActivePeriodMs, inputs.timers),
      _figuresReads([this] { runDetached(_readLibraryFigures(), QStringLiteral("the library figures' read")); }),
      _pageReads([this] { runDetached(_readPage(), QStringLiteral("the page's read")); }),
      _writes(inputs.database) {
  _browse = std::make_unique<BrowseController>(inputs.database, inputs.timers);
  _pendingHandoff = inputs.pendingHandoff;
  _pendingItem = inputs.pendingItem;
  _openAssistant = std::move(inputs.openAssistant);
  _folderPicker = inputs.folderPicker;
  _bookmarks = inputs.bookmarks;
  _thumbnailsFolder = inputs.thumbnailsFolder;
  _road = std::make_unique<SearchRoadController>(
      SearchRoadInputs{inputs.database, inputs.analytics, inputs.privateMode, inputs.timers, inputs.clock,
                       [this] { return pictureModelAbsence(); }});
  _road->setBrowse(_browse.get());
  _rows = std::make_unique<ResultRows>(inputs.database);
  connect(_rows.get(), &ResultRows::changed, this, &HomeController::changed);
  // What the results show changes with either road: their rows are asked for before the page
  // announces the change.
  const auto roadChanged = [this] {
    _askResultRows();
    emit changed();
  };
  connect(_browse.get(), &BrowseController::changed, this, roadChanged);
  connect(_road.get(), &SearchRoadController::changed, this, roadChanged);
  connect(_road.get(), &SearchRoadController::errorRaised, this, [this](const QString& text) {
    _errorText = text;
    emit changed();
  });
  connect(_road.get(), &SearchRoadController::detailPanelCloseRequested, this, &HomeController::closeDetail);
  _road->setReadiness(_readiness.ready, _readiness.total);
  if (_createCoordinator) {
    _fieldsService = std::make_unique<SearchService>(_database, QueryEncoder(), _timers, QString());
    if (_privateMode.isPrivate()) {
      runDetached(_fieldsService->setPrivateMode(true), QStringLiteral("the field search's switch of library part"));
    }
    _fieldsCoordinator = _createCoordinator(*_fieldsService);
    _road->setEngine(_fieldsService.get(), _fieldsCoordinator.get());
  }
  _startReadinessRead();
  _mediaTypeFilter = QStringLiteral("all");
  _recentViewStyle = _database.resolveBootRecentViewStyle();
  _recentViewMode = _database.getRecentContentMode();
  // Its sections are titled as the page writes every date, in US English.
  _timeline = std::make_unique<LibraryTimelineModel>(_database, QTimeZone::systemTimeZone(),
                                                     QLocale(QLocale::English, QLocale::UnitedStates));
  _timelineReloads = std::make_unique<home::SpacedReloads>(_timers, _clock, kTimelineReloadPeriodMs,
                                                           [this] { return _timeline->reload(); });
  connect(_timeline.get(), &LibraryTimelineModel::outlineReadEnded, this, [this] { _timelineReloads->landed(); });
  // Its count and sections say whether the section shows the grid or the idle body.
  connect(_timeline.get(), &LibraryTimelineModel::sectionsChanged, this, &HomeController::changed);
  _askTimeline();
  _loadFromDb();
  if (_isTextModelDownloaded && _downloadTextModel && _createSearchService) {
    runDetached(_bootstrapSearch(), QStringLiteral("the search engine's start"));
  }

  if (inputs.watcherIndexEvents != nullptr) {
    connect(inputs.watcherIndexEvents, &WatcherIndexEventChannel::indexed, this, &HomeController::_onWatcherIndexEvent);
  }
  connect(&_indexer, &BackgroundIndexer::changes, this, [this] {
    _onLibraryChanged();
    if (_searchService) _searchService->scheduleReload();
  });
  connect(&_indexer, &BackgroundIndexer::progress, this, &HomeController::_onLibraryChanged);
  connect(&_scans, &ScanActivity::began, this, &HomeController::_onScanBegan);
  connect(&_scans, &ScanActivity::reported, this, &HomeController::_onScanEvent);
  connect(&_scans, &ScanActivity::ended, this, &HomeController::_onScanEnded);
  _pill.setScanning(_scans.running());
  if (inputs.checkingLibrary != nullptr) {
    _pill.setCheckingLibrary(inputs.checkingLibrary->value());
    connect(inputs.checkingLibrary, &BoolNotifier::changed, this,
            [this](bool checking) { _pill.setCheckingLibrary(checking); });
  }
  _road->setScanRunning(_scans.running());
  // The pill tells what the page shows of the library: its part's folders and whether they hold
  // items, once the folders are read.
  connect(this, &HomeController::changed, this, [this] {
    if (!_foldersRead) return;
    using Contents = WatcherStatusPillModel::Contents;
    _pill.setContents(shownFolderCount() == 0 ? Contents::noFolders
                      : _shownPartHasItems    ? Contents::items
                                              : Contents::noItems);
  });
  connect(&_privateMode, &PrivateModeState::changed, this, &HomeController::_onPrivateModeChanged);
  if (inputs.libraryChanged != nullptr) {
    connect(inputs.libraryChanged, &CounterNotifier::changed, this, &HomeController::_onLibraryStructureChanged);
  }
  if (inputs.homeReset != nullptr) {
    connect(inputs.homeReset, &CounterNotifier::changed, this, &HomeController::_onHomeReset);
  }
  if (inputs.homeLeft != nullptr) {
    connect(inputs.homeLeft, &CounterNotifier::changed, this, [this] {
      _dropFilters();
      emit changed();
    });
  }
  if (inputs.api != nullptr) {
    connect(inputs.api, &ApiService::authExpired, this, &HomeController::_onSessionExpired);
  }
  if (_pendingHandoff != nullptr) {
    connect(_pendingHandoff, &PendingHandoffNotifier::changed, this, &HomeController::_onPendingHandoff);
    _onPendingHandoff();
  }
  if (_pendingItem != nullptr) {
    connect(_pendingItem, &PendingItemNotifier::changed, this, &HomeController::_onPendingItem);
    _onPendingItem();
  }
  if (_pendingFirstSearch != nullptr) {
    connect(_pendingFirstSearch, &OptionalTextNotifier::changed, this, &HomeController::_onPendingFirstSearch);
    // A query chosen before the page existed is taken once the page has been shown.
    QMetaObject::invokeMethod(this, &HomeController::_onPendingFirstSearch, Qt::QueuedConnection);
  }
}

HomeController::~HomeController() {
  if (_scanCancel) _scanCancel();
  // The end of the page's own scan is announced to everyone but this half-gone page.
  disconnect(&_scans, nullptr, this, nullptr);
  _ownScan.reset();
  if (_uploadCancel) _uploadCancel();
  _download.reset();
  _readinessPoll.reset();
  disconnect(_browse.get(), nullptr, this, nullptr);
  // The road's late answers are dropped with it; the coordinator goes before the service it uses.
  _road.reset();
  _coordinator.reset();
  _fieldsCoordinator.reset();
  if (_searchService) _searchService->dispose();
}

// ---- reading the library

// The page and its figures are read on workers: the page shows at once, with placeholders, and
// fills in as the answers land.
void HomeController::_loadFromDb() {
  _requestPage();
  _requestLibraryFigures();
}

home::PageQuestion HomeController::_pageQuestion() const {
  std::optional<QString> mediaType;
  if (_mediaTypeFilter == QStringLiteral("photos")) mediaType = QStringLiteral("image");
  if (_mediaTypeFilter == QStringLiteral("videos")) mediaType = kVideoMediaType;
  return home::PageQuestion{_shownPart(), _recentViewMode, mediaType};
}

// As the figures: one read at a time, and a reload meanwhile asks for one more after it.
void HomeController::_requestPage() { _pageReads.ask(); }

// Someone waits on this read (the page is on screen with placeholders): it goes before the
// library's bulk work on the workers.
QCoro::Task<void> HomeController::_readPage() {
  QPointer<HomeController> guard(this);
  const home::PageQuestion asked = _pageQuestion();
  _arrivalsSinceAsked.clear();
  std::optional<home::PageRead> read;
  try {
    home::PageRead answer = co_await useLibraryOffThread(
        _database, [asked](DatabaseService& store) { return home::readHomePage(store, asked); },
        OffThreadLibrary{.priority = kPromptWorkPriority});
    read = std::move(answer);
  } catch (const std::exception& e) {
    logError(kHomeTag, QStringLiteral("the page could not be read: ") + QString::fromUtf8(e.what()));
  }
  if (!guard) co_return;
  _pageReads.ended();
  // An answer to a question no longer asked (the other part of the library, another mode or media
  // type) never shows: the read the change asked for follows.
  if (read && read->asked == _pageQuestion()) {
    _applyPage(std::move(*read));
    emit changed();
  }
  // Not while another read is to follow: it was asked after this one, maybe by the scan's end.
  if (_scanNoticeDue && !_pageReads.pending()) {
    _scanNoticeDue = false;
    if (const std::optional<QString> line = scanSummaryLine()) emit notice(*line);
  }
  _pageReads.applied();
}

void HomeController::_applyPage(home::PageRead read) {
  _shownPartHasItems = read.shownPartHasItems;
  _hasPrivateFolders = read.hasPrivateFolders;
  _folderCount = read.folderCount;
  _foldersAwaitingFirstScan = read.foldersAwaitingFirstScan;
  _hasPhotoLibraryFolder = read.hasPhotoLibraryFolder;
  _privateFolderPaths = std::move(read.privateFolderPaths);
  _privateFolderCount = _privateFolderPaths.size();
  _foldersRead = true;
  _recentsRead = true;
  _recentItems = std::move(read.recentItems);
  _recentSearches = std::move(read.recentSearches);
  // A scan's files announced while the read ran may have been written after it read: the part
  // shown holds items, now that their part is known.
  for (const MediaItem& item : std::exchange(_arrivalsSinceAsked, {})) {
    if (_inShownPart(item.filePath)) _shownPartHasItems = true;
  }
}

void HomeController::_askTimeline() {
  const home::PageQuestion asked = _pageQuestion();
  _steppedTo.reset();
  _timeline->setQuestion(TimelineQuestion{asked.part, asked.mediaType});
}

void HomeController::_dropRecents() {
  _recentItems.clear();
  _recentSearches.clear();
  _shownPartHasItems = false;
  _recentsRead = false;
}

// One read at a time: a reload while one runs asks for one more after it, so a burst of changes
// costs about two reads and an answer never lands after a newer one. Until an answer lands the page
// keeps the figures it shows.
void HomeController::_requestLibraryFigures() { _figuresReads.ask(); }

// The count of items awaiting upload and the check for an older model's vectors walk every item
// or vector, tens of milliseconds on a large library: they are read off the UI thread. The older
// model's vectors are dropped in the same pass when asked, so that no answer read before the drop
// lands after it.
QCoro::Task<void> HomeController::_readLibraryFigures() {
  QPointer<HomeController> guard(this);
  const bool dropOlderVectors = std::exchange(_dropOlderVectorsWhenComplete, false);
  std::optional<home::LibraryFigures> read;
  try {
    const QString modelId = _database.getActiveModelId();
    const home::LibraryFigures answer = co_await useLibraryOffThread(
        _database,
        [part = _shownPart(), modelId, dropOlderVectors](DatabaseService& store) {
          return home::readLibraryFigures(store, part, modelId, dropOlderVectors);
        },
        OffThreadLibrary{.access = dropOlderVectors ? DatabaseService::Access::readWrite
                                                    : DatabaseService::Access::readOnly});
    read = answer;
  } catch (const std::exception& e) {
    logError(kHomeTag, QStringLiteral("the library's figures could not be read: ") + QString::fromUtf8(e.what()));
  }
  if (!guard) co_return;
  _figuresReads.ended();
  // Figures of the part left while they were read are dropped: the read asked for since follows.
  if (read && read->part == _shownPart()) {
    _itemCount = read->shown.items;
    _videoCount = read->shown.videos;
    _pendingCount = read->pendingCount;
    _libraryInsights = read->insights;
    _videoIds = read->videoIds;
    _staleIndex = read->staleIndex;
    _someHiddenFromRecents = read->someHiddenFromRecents;
    // The page announces its own change; the road's would be a second one.
    {
      const QSignalBlocker quiet(_road.get());
      _road->setVideoIds(_videoIds);
    }
    _askResultRows();
    emit changed();
  }
  _figuresReads.applied();
}

// The displayed results are those of the part shown (a browse filter's are public, and its road is
// closed in private mode): the part is part of the question, so that no row read for one part
// lands in the other.
void HomeController::_askResultRows() {
  // Asked at every change of the roads: the question is made of their shared parts, and most
  // changes leave it as it was.
  ResultRowsQuestion question{.part = _shownPart()};
  if (_road->resultsGridActive()) {
    question.results = _road->displayed();
    if (const HandoffBrowseFilter* handoff = _browse->handoff()) question.badges = handoff->badges;
  }
  _rows->ask(std::move(question));
}

LibraryPart HomeController::_shownPart() const {
  return _privateMode.isPrivate() ? LibraryPart::privatePart : LibraryPart::publicPart;
}

qint64 HomeController::shownFolderCount() const {
  return _privateMode.isPrivate() ? _privateFolderCount : _folderCount;
}

void HomeController::reload() {
  _loadFromDb();
  _timeline->reload();
  emit changed();
}

void HomeController::_onLibraryChanged() {
  _loadFromDb();
  _timelineReloads->changed();
  emit changed();
}

void HomeController::addFolder() {
  if (_folderPicker == nullptr || _bookmarks == nullptr || _pickingFolder) return;
  runDetached(_addFolder(), QStringLiteral("adding a folder"));
}

// The folder's scan, once it begins, reloads the page (its folders, counts and progress).
QCoro::Task<void> HomeController::_addFolder() {
  QPointer<HomeController> guard(this);
  _pickingFolder = true;
  emit changed();
  std::optional<QString> chosen;
  try {
    const std::optional<QString> answer = co_await _folderPicker->pickDirectory(kFolderPickerTitle, std::nullopt);
    chosen = answer;
  } catch (...) {
    if (guard) {
      guard->_pickingFolder = false;
      emit guard->changed();
    }
    throw;
  }
  if (!guard) co_return;
  _pickingFolder = false;
  emit changed();
  if (!chosen) co_return;
  try {
    co_await addScanFolder(ScanFolderAddition{_database, *_bookmarks, _indexer, _clock, _thumbnailsFolder}, *chosen);
  } catch (const DatabaseException& error) {
    if (!guard) co_return;
    _errorText = scanFolderRefusalText(error);
    emit changed();
    co_return;
  }
  if (!guard) co_return;
  _errorText.reset();
  reload();
}

void HomeController::photoRendered(const MediaItem& before, const MediaItem& after) {
  QStringList paths;
  for (const std::optional<QString>& path : {before.thumbnailPath, after.thumbnailPath}) {
    if (path && !path->isEmpty() && !paths.contains(*path)) paths << *path;
  }
  emit thumbnailsRendered(paths);
  _rows->replace(after);
  reload();
}

// ---- derived state

std::vector<MediaItem> HomeController::visibleRecentItems() const {
  if (_mediaTypeFilter == QStringLiteral("all")) return _recentItems;
  const bool videos = _mediaTypeFilter == QStringLiteral("videos");
  std::vector<MediaItem> shown;
  for (const MediaItem& item : _recentItems) {
    if ((item.mediaType == kVideoMediaType) == videos) shown.push_back(item);
  }
  return shown;
}

HomeHeaderModel HomeController::header() const {
  HomeHeaderModel model;
  // Until the folders are known the header says nothing, rather than "no folders".
  if (!_foldersRead) return model;
  const bool inPrivate = _privateMode.isPrivate();
  if (_folderCount == 0) {
    model.showAddFolder = _folderPicker != nullptr && _bookmarks != nullptr;
    model.addFolderEnabled = !_pickingFolder;
    model.title = QStringLiteral("No folders configured.");
    model.subtitle = model.showAddFolder ? QStringLiteral("Add a folder to get started.")
                                         : QStringLiteral("Add a folder in Settings to get started.");
  } else if (privateWithoutFolders()) {
    model.title = QStringLiteral("No private folders.");
    model.subtitle = QStringLiteral("Mark a folder as private in Settings to see its photos here.");
  } else {
    model.title = home::libraryHeadline(_itemCount, shownFolderCount(), _videoCount, _hasPhotoLibraryFolder);
  }
  if (_ownScan) {
    model.showCancelScan = true;
    return model;
  }
  if (_uploading) {
    model.showCancelUpload = true;
    return model;
  }
  // A scan started elsewhere cannot be stopped from here; a second one waits for its end.
  if (scanning()) {
    model.showStartScan = !privateWithoutFolders();
    return model;
  }
  // The pending items are public ones: private mode offers no upload.
  if (_startUpload && _pendingCount > 0 && !inPrivate) {
    const bool busy = _indexer.isRunning();
    model.pendingButtonText = (busy ? QStringLiteral("Uploading \u2014 ") : QStringLiteral("Upload ")) +
                              QString::number(_pendingCount) + QStringLiteral(" pending");
    // Without an account the button stays, disabled, and the note says why.
    model.uploadNeedsAccount = _account.needsAccount();
    model.pendingButtonEnabled = !busy && !model.uploadNeedsAccount;
  }
  // Private mode without private folders has nothing of its own to scan.
  model.showStartScan = !privateWithoutFolders();
  model.startScanEnabled = _folderCount > 0;
  return model;
}

std::optional<QString> HomeController::scanProgressLine() const {
  if (!scanning()) return std::nullopt;
  return home::scanProgressLine(_scans.totals());
}

std::optional<QString> HomeController::videoProgressLine() const {
  if (!scanning() || !_videoPath || _videoFrameCount <= 0) return std::nullopt;
  return home::videoProgressLine(_videoFramesDone, _videoFrameCount);
}

// The totals are of both parts of the library: private mode does not show them. Nor does a scan
// that found nothing, failed nowhere and was not cancelled: the nothing-indexed card says so.
std::optional<QString> HomeController::scanSummaryLine() const {
  if (!_scanFinished || scanning() || _privateMode.isPrivate()) return std::nullopt;
  const PipelineTotals totals = _scans.totals();
  if (nothingFound() && totals.failed == 0 && !_scans.cancelled()) return std::nullopt;
  return home::scanSummaryLine(totals, _scans.cancelled());
}

// An upload is of the public part: in private mode neither its progress nor its summary shows.
std::optional<QString> HomeController::uploadProgressLine() const {
  if (!_uploading || _privateMode.isPrivate()) return std::nullopt;
  return home::uploadProgressLine(_uploadCounts, _pendingCount);
}

std::optional<QString> HomeController::uploadRetryLine() const {
  if (!_uploading || !_retryNotice || _privateMode.isPrivate()) return std::nullopt;
  return home::uploadRetryLine(*_retryNotice);
}

std::optional<QString> HomeController::uploadSummaryLine() const {
  if (!_uploadFinished || _uploading || _privateMode.isPrivate()) return std::nullopt;
  return home::uploadSummaryLine(_uploadCounts, _uploadCancelled);
}

std::optional<home::SearchEngineBannerText> HomeController::searchEngineBanner() const {
  if (_searchService) return std::nullopt;
  // A followed download counts too: between the download's call (at the start, or after
  // "Retry") and its first event the banner reads "Setting up search…" rather than vanishing.
  const bool underWay = _engine.engineStartError || _engine.downloadError || _engine.downloadStart ||
                        _engine.downloadProgress || _engine.verifying || _downloadCompleted ||
                        _engine.engineLoading || _download != nullptr;
  if (!underWay) return std::nullopt;
  return home::searchEngineBannerText(_engine);
}

std::optional<PictureModelAbsence> HomeController::pictureModelAbsence() const {
  if (_searchService) return std::nullopt;
  return home::pictureModelAbsence(_engine, _download != nullptr);
}

std::optional<home::ReadinessBannerText> HomeController::readinessBanner() const {
  // The picture index fills only through the cloud service: without an account nothing is
  // learning, and the upload's note says what is missing instead.
  if (_account.needsAccount()) return std::nullopt;
  if (_readiness.total - _readiness.ready < kReadinessBannerGap) return std::nullopt;
  return home::readinessBannerText(_readiness.ready, _readiness.total);
}

bool HomeController::showsSearchGroup() const {
  return (_searchService || _fieldsCoordinator) && _shownPartHasItems;
}

RecentsBody HomeController::recentsBody() const {
  if (!pageLoaded()) return RecentsBody::loading;
  if (nothingFound() || privateWithoutFolders()) return RecentsBody::none;
  if (_recentViewMode == kSearches) return RecentsBody::searches;
  if (showsTimeline()) {
    // Until the outline is read its count of 0 says nothing.
    if (!_timeline->outlineRead()) return RecentsBody::loading;
    if (_timeline->rowCount() == 0) return RecentsBody::idle;
  } else if (_recentItems.empty()) {
    return RecentsBody::viewedEmptyNote;
  }
  return _recentViewStyle == QStringLiteral("list") ? RecentsBody::list : RecentsBody::grid;
}

// The idle body of an empty library has no title row. Once the library holds items the row
// stays, also when every item was cleared from the list, so that "Restore removed items" and the
// other modes remain within reach.
bool HomeController::showsRecentTitleRow() const {
  const RecentsBody body = recentsBody();
  if (body == RecentsBody::none || body == RecentsBody::loading) return false;
  return body != RecentsBody::idle || _itemCount > 0;
}

QString HomeController::recentSectionTitle() const { return home::recentSectionTitle(_recentViewMode); }

QString HomeController::idleText() const { return home::idleBodyText(shownFolderCount(), _itemCount, scanning()); }

bool HomeController::foldersScanned() const {
  return _folderCount > 0 && _foldersAwaitingFirstScan == 0 && !scanning();
}

bool HomeController::nothingFound() const {
  return pageLoaded() && !_shownPartHasItems && !_hasPrivateFolders && !_privateMode.isPrivate() && foldersScanned();
}

bool HomeController::privateWithoutFolders() const { return _privateMode.isPrivate() && _privateFolderCount == 0; }

std::vector<RecentMenuEntry> HomeController::recentMenuEntries() const {
  std::vector<RecentMenuEntry> entries;
  for (const QString& mode : {kIngested, kViewed, kSearches}) {
    entries.push_back({mode, home::recentModeMenuText(mode), mode == _recentViewMode});
  }
  entries.push_back({QString(), QString(), false});
  entries.push_back({QStringLiteral("clear_list"), QStringLiteral("Clear this list\u2026"), false});
  if (_recentViewMode == kIngested && _someHiddenFromRecents) {
    entries.push_back({QStringLiteral("restore_hidden"), QStringLiteral("Restore removed items"), false});
  }
  return entries;
}

// ---- recents actions

void HomeController::setMediaTypeFilter(const QString& filter) {
  _mediaTypeFilter = filter == QStringLiteral("photos") || filter == QStringLiteral("videos") ? filter
                                                                                              : QStringLiteral("all");
  {
    const QSignalBlocker quiet(_road.get());
    _road->setMediaTypeFilter(_mediaTypeFilter);
  }
  _askResultRows();
  _askTimeline();
  _loadFromDb();
  emit changed();
}

void HomeController::chooseRecentMenuEntry(const QString& value) {
  if (value == QStringLiteral("clear_list")) return;  // the widget asks first, then calls clearRecentList
  if (value == QStringLiteral("restore_hidden")) {
    restoreHiddenFromRecents();
    return;
  }
  setRecentContentMode(value);
}

// The mode shows at once. The last switch to end settles it: the mode written, or after a refusal
// the one the library keeps.
void HomeController::setRecentContentMode(const QString& mode) {
  const QString chosen = mode == kViewed || mode == kSearches ? mode : kIngested;
  ++_recentModeWrites;
  _showRecentMode(chosen);
  _write(
      QStringLiteral("The recent list could not switch"),
      [chosen](DatabaseService& store) { store.setRecentContentMode(chosen); },
      [this, chosen](bool written) {
        if (--_recentModeWrites > 0) return;
        _showRecentMode(written ? chosen : _database.getRecentContentMode());
      });
}

void HomeController::_showRecentMode(const QString& mode) {
  if (mode != _recentViewMode) _dropRecents();
  _recentViewMode = mode;
  reload();
}

void HomeController::toggleRecentViewStyle() {
  _recentViewStyle = _recentViewStyle == QStringLiteral("grid") ? QStringLiteral("list") : QStringLiteral("grid");
  // The style shows at once; only its keeping for the next start can fail.
  _write(QStringLiteral("The recent list's style was not kept"),
         [style = _recentViewStyle](DatabaseService& store) { store.setRecentViewStyle(style); });
  emit changed();
}

// The item leaves the list at once; the read that follows the write brings the next one in, or
// after a refusal the item back.
void HomeController::removeRecentItem(qint64 mediaId) { removeRecentItems({mediaId}); }

void HomeController::removeRecentItems(const std::vector<qint64>& mediaIds) {
  if (mediaIds.empty()) return;
  const bool viewed = _recentViewMode == kViewed;
  const std::set<qint64> removed(mediaIds.begin(), mediaIds.end());
  std::erase_if(_recentItems, [&removed](const MediaItem& item) { return item.id && removed.contains(*item.id); });
  emit changed();
  _write(
      mediaIds.size() == 1 ? QStringLiteral("The item was not removed from the list")
                           : QStringLiteral("The items were not removed from the list"),
      [mediaIds, viewed](DatabaseService& store) {
        store.runInTransaction([&] {
          for (const qint64 mediaId : mediaIds) {
            if (viewed) {
              store.clearMediaViewed(mediaId);
            } else {
              store.hideFromRecents(mediaId);
            }
          }
        });
      },
      [this, viewed](bool written) {
        if (written && !viewed) _someHiddenFromRecents = true;
        reload();
      });
}

// For the mode in force when the user confirmed; the list empties at once, and is read again once
// the library has answered.
void HomeController::clearRecentList() {
  const QString mode = _recentViewMode;
  _recentItems.clear();
  _recentSearches.clear();
  emit changed();
  _write(
      QStringLiteral("The list was not cleared"),
      [mode](DatabaseService& store) {
        if (mode == kViewed) {
          store.clearAllViewed();
        } else if (mode == kSearches) {
          store.clearAllRecentSearches();
        } else {
          store.hideAllFromRecents();
        }
      },
      [this](bool) { reload(); });
}

// The items come back once written: only a read of the library knows them.
void HomeController::restoreHiddenFromRecents() {
  _write(QStringLiteral("The hidden items were not restored"),
         [](DatabaseService& store) { store.restoreHiddenFromRecents(); },
         [this](bool written) {
           if (!written) return;
           _someHiddenFromRecents = false;
           reload();
         });
}

// The search leaves the list at once; the list is read again once the library has answered, so that
// a read asked before the write lands under it.
void HomeController::removeRecentSearch(const QString& query) {
  _recentSearches.removeAll(query.trimmed());
  emit changed();
  _write(QStringLiteral("The search was not removed"),
         [query](DatabaseService& store) { store.deleteRecentSearch(query); },
         [this](bool) { reload(); });
}

void HomeController::rerunRecentSearch(const QString& query) { emit searchRequested(query); }

// ---- detail panel

// The rank is the item's place among the displayed results while they show (1-based; 0 when it
// is not among them), and 0 when opened from the recents.
void HomeController::openDetail(const QList<qint64>& mediaIds, int index, std::optional<qint64> highlightMs) {
  if (index < 0 || index >= mediaIds.size()) return;
  const qint64 id = mediaIds.at(index);
  qint64 rank = 0;
  if (_road->resultsGridActive()) {
    const std::vector<SearchResult>& shown = _rows->results();
    const auto found = std::find_if(shown.begin(), shown.end(), [id](const SearchResult& r) { return r.mediaId == id; });
    if (found != shown.end()) rank = static_cast<qint64>(found - shown.begin()) + 1;
  }
  _analytics.track(QStringLiteral("search_result_opened"), QJsonObject{{QStringLiteral("result_rank"), rank}});
  // Both writes are a worker's: another connection may hold the write lock for seconds. The
  // recent searches show in either mode: what was searched in private mode is not kept.
  markViewedOffThread(_database, id);
  if (!_road->queryText().isEmpty() && !_privateMode.isPrivate()) {
    runDetached(useLibraryOffThread(
                    _database, [query = _road->queryText()](DatabaseService& store) { store.recordRecentSearch(query); },
                    OffThreadLibrary{.access = DatabaseService::Access::readWrite, .priority = kPromptWorkPriority}),
                QStringLiteral("keeping the recent search"));
  }
  _selectedId = id;
  _highlightMs = highlightMs;
  emit changed();
  emit detailRequested(mediaIds, index);
}

// The rows read are the first of the results' ids: the tapped row's place among them is its row.
void HomeController::openResult(int row) {
  const std::vector<RankedResult>& ranked = _rows->rows();
  if (row < 0 || row >= static_cast<int>(ranked.size())) return;
  const RankedResult& tapped = ranked[static_cast<size_t>(row)];
  const std::optional<qint64> highlightMs = tapped.snippetTimeMs;
  if (highlightMs) {
    _analytics.track(QStringLiteral("transcript_snippet_tapped"),
                     QJsonObject{{QStringLiteral("media_id"), *tapped.item.id}, {QStringLiteral("timestamp_ms"), *highlightMs}});
  }
  openDetail(_rows->ids(), row, highlightMs);
}

QList<qint64> HomeController::navigableIds() const {
  if (_road->resultsGridActive()) return _rows->ids();
  // The timeline is stepped through by stepFrom.
  if (showsTimeline()) return {};
  QList<qint64> ids;
  for (const MediaItem& item : visibleRecentItems()) {
    if (item.id) ids << *item.id;
  }
  return ids;
}

std::optional<qint64> HomeController::stepFrom(qint64 mediaId, int delta) {
  if (_road->resultsGridActive() || !showsTimeline()) return std::nullopt;
  const int count = _timeline->rowCount();
  const std::optional<int> row = timelineRowOf(mediaId);
  if (!row || count == 0) return std::nullopt;
  const int target = static_cast<int>(((static_cast<qint64>(*row) + delta) % count + count) % count);
  const std::optional<MediaItem> item = _timeline->rowNow(target);
  if (!item || !item->id) return std::nullopt;
  _steppedTo = std::pair(*item->id, target);
  return item->id;
}

std::optional<int> HomeController::timelineRowOf(qint64 mediaId) const {
  if (const std::optional<int> row = _timeline->rowOf(mediaId)) return row;
  if (_steppedTo && _steppedTo->first == mediaId && _steppedTo->second < _timeline->rowCount()) return _steppedTo->second;
  return std::nullopt;
}

std::optional<MediaItem> HomeController::knownRow(qint64 mediaId) const {
  if (std::optional<MediaItem> result = _rows->row(mediaId)) return result;
  if (const std::optional<int> row = _timeline->rowOf(mediaId)) return *_timeline->itemAt(*row);
  const auto recent =
      std::find_if(_recentItems.begin(), _recentItems.end(), [mediaId](const MediaItem& item) { return item.id == mediaId; });
  if (recent != _recentItems.end()) return *recent;
  return std::nullopt;
}

void HomeController::followDetail(qint64 mediaId) {
  if (_selectedId == mediaId) return;
  _selectedId = mediaId;
  emit changed();
  emit selectionMoved();
}

void HomeController::findSimilar(const MediaItem& item) { _road->findSimilar(item); }

void HomeController::clearAllFilters() { _road->clearAll(); }

bool HomeController::showsSearchResults() const { return _road->resultsGridActive(); }

bool HomeController::browseAvailable() const { return !_privateMode.isPrivate(); }

void HomeController::selectBrowseFilter(const BrowseFilter& filter) {
  if (!browseAvailable()) return;
  _browse->apply(filter);
  if (_road->fieldText().isEmpty()) _road->clearSearchState();
}

void HomeController::clearBrowseFilter() { _browse->clear(); }

void HomeController::openAssistant() {
  if (_openAssistant) _openAssistant();
}

void HomeController::_onPendingHandoff() {
  // In private mode the handed-over (public) photos wait until the public part is shown again.
  if (_pendingHandoff == nullptr || !_pendingHandoff->value() || !browseAvailable()) return;
  const std::optional<HandoffBrowseFilter> filter = _pendingHandoff->take();
  selectBrowseFilter(*filter);
}

void HomeController::_onPendingItem() {
  // Which side of the library the item is on was asked before it was handed here.
  if (_pendingItem == nullptr) return;
  if (const std::optional<qint64> mediaId = _pendingItem->take()) openDetail({*mediaId}, 0);
}

bool HomeController::canFindSimilar(const MediaItem& item) const {
  if (!_searchService || !item.id) return false;
  return _searchService->holdsMedia(*item.id);
}

void HomeController::closeDetail() {
  if (!_selectedId) return;
  _selectedId.reset();
  _highlightMs.reset();
  // The viewed and searched lists now hold the visit.
  if (_recentViewMode != kIngested) _loadFromDb();
  emit detailClosed();
  emit changed();
}

// ---- runs (scans and uploads)

void HomeController::_showRunFailure(const QString& context, const std::exception_ptr& error) {
  _errorText = failureLine(context, error);
  emit changed();
}

// A refusal shows on the page; the write's answer follows either way.
void HomeController::_write(const QString& context, std::function<void(DatabaseService&)> write,
                            std::function<void(bool)> then) {
  _writes.write(std::move(write), [this, context, then = std::move(then)](const std::exception_ptr& refusal) {
    if (refusal) _showRunFailure(context, refusal);
    if (then) then(refusal == nullptr);
  });
}

// ---- uploads

void HomeController::triggerUpload() {
  if (!_startUpload || _uploading || scanning() || _indexer.isRunning() || _account.needsAccount()) return;
  runDetached(_runUpload(), QStringLiteral("upload"));
}

QCoro::Task<void> HomeController::_runUpload() {
  QPointer<HomeController> guard(this);
  _uploading = true;
  _uploadFinished = false;
  _uploadCancelled = false;
  _uploadCounts = {};
  _retryNotice.reset();
  _errorText.reset();
  emit changed();

  co_await home::followRun(
      guard, [this] { return _startUpload(); }, _uploadCancel,
      [this](const UploadEvent& event) { _onUploadEvent(event); },
      [this](const std::exception_ptr& error) {
        _uploading = false;
        _showRunFailure(QStringLiteral("Couldn't start upload"), error);
      },
      [this](const std::exception_ptr& error) {
        _uploading = false;
        _retryNotice.reset();
        _showRunFailure(QStringLiteral("Upload"), error);
      });
}

void HomeController::_onUploadEvent(const UploadEvent& event) {
  _uploadCounts = countsOf(event);
  if (const auto* retrying = std::get_if<UploadBatchRetrying>(&event)) {
    _retryNotice = *retrying;
  } else {
    _retryNotice.reset();
  }
  const auto* completed = std::get_if<UploadCompleted>(&event);
  if (completed != nullptr) {
    _uploading = false;
    _uploadFinished = true;
    _uploadCancelled = completed->cancelled;
    if (completed->terminationError) _errorText = home::uploadErrorText(*completed->terminationError);
    // Once every item has an embedding of the current model, the old model's vectors only keep
    // the index stale, so they go, and with them the re-index notice.
    if (!completed->cancelled && !completed->terminationError && _staleIndex) _dropOlderVectorsWhenComplete = true;
    _loadFromDb();
  }
  emit changed();
  if (completed == nullptr) return;
  if (const std::optional<QString> line = uploadSummaryLine()) emit notice(*line);
  if (_searchService) _searchService->scheduleReload();
}

void HomeController::dropOlderIndex() {
  if (!_staleIndex || _pendingCount > 0) return;
  _dropOlderVectorsWhenComplete = true;
  _requestLibraryFigures();
}

void HomeController::cancelUpload() {
  if (_uploadCancel) _uploadCancel();
}

// ---- search engine

QCoro::Task<void> HomeController::_bootstrapSearch() {
  QPointer<HomeController> guard(this);
  _engine.engineLoading = true;
  _engine.engineStartError.reset();
  emit changed();
  bool downloaded = false;
  try {
    const bool answer = co_await _isTextModelDownloaded();
    downloaded = answer;
  } catch (...) {
    // A check that cannot answer (the file cannot be read) would otherwise leave the banner on
    // "Loading…" for good; it is as much a failed start as a factory's failure.
    if (!guard) co_return;
    _engine.engineLoading = false;
    _engine.engineStartError = home::errorReason(std::current_exception());
    emit changed();
    co_return;
  }
  if (!guard) co_return;
  if (downloaded) {
    co_await _loadSearchService();
    co_return;
  }
  _engine.engineLoading = false;
  emit changed();
  _followDownload();
}

QCoro::Task<void> HomeController::_loadSearchService() {
  QPointer<HomeController> guard(this);
  _engine.engineLoading = true;
  _engine.engineStartError.reset();
  emit changed();
  std::unique_ptr<SearchService> service;
  try {
    std::unique_ptr<SearchService> created = co_await _createSearchService();
    service = std::move(created);
    if (!service) throw std::runtime_error("no search index was made");
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    logError(kHomeTag, QStringLiteral("search failed to start: ") + home::errorReason(failure));
    if (!guard) co_return;
    _engine.engineLoading = false;
    _engine.engineStartError = home::engineStartReason(failure);
    emit changed();
    co_return;
  }
  if (!guard) {
    service->dispose();
    co_return;
  }
  _searchService = std::move(service);
  // A reload after an upload or a scan may give an empty index its first rows: find similar is
  // offered then, not at the next unrelated change of the page.
  _searchService->setOnReloaded([guard] {
    if (guard) emit guard->changed();
  });
  // The index is built over the public part of the library; a page in private mode searches
  // the private part.
  if (_privateMode.isPrivate()) {
    try {
      co_await _searchService->setPrivateMode(true);
    } catch (const std::exception& e) {
      // The index stays empty until its next reload; the page goes on without it.
      logError(kHomeTag, QStringLiteral("the search index could not switch to private mode: ") + QString::fromUtf8(e.what()));
    }
    if (!guard) co_return;
  }
  if (_createCoordinator) _coordinator = _createCoordinator(*_searchService);
  _road->setEngine(_searchService.get(), _coordinator.get());
  _engine.engineLoading = false;
  emit changed();
}

// One download is followed at a time: the earlier one is dropped, which stops its transfer,
// before the next begins, so two never write the same file.
void HomeController::_followDownload() {
  _download.reset();
  std::optional<QCoro::AsyncGenerator<DownloadEvent>> stream;
  try {
    stream.emplace(_downloadTextModel());
  } catch (...) {
    _onDownloadError(std::current_exception());
    return;
  }
  _download = std::make_unique<StreamSubscription<DownloadEvent>>(
      std::move(*stream), [this](const DownloadEvent& event) { _onDownloadEvent(event); },
      [this](std::exception_ptr error) { _onDownloadError(error); });
}

void HomeController::_onDownloadEvent(const DownloadEvent& event) {
  bool completed = false;
  if (const auto* started = std::get_if<DownloadStarted>(&event)) {
    _engine.downloadStart = *started;
    _engine.downloadProgress.reset();
    _engine.verifying = false;
    _engine.downloadError.reset();
  } else if (const auto* progress = std::get_if<DownloadProgress>(&event)) {
    _engine.downloadProgress = *progress;
    _engine.verifying = false;
  } else if (const auto* retrying = std::get_if<DownloadRetrying>(&event)) {
    _engine.verifying = false;
    _engine.downloadError = home::downloadErrorReason(retrying->error);
    _engine.downloadLacksSource = false;
  } else if (std::holds_alternative<DownloadVerifying>(event)) {
    _engine.verifying = true;
  } else if (std::holds_alternative<DownloadCompleted>(event)) {
    _downloadCompleted = true;
    _engine.verifying = false;
    completed = true;
  } else if (const auto* failed = std::get_if<DownloadFailed>(&event)) {
    _engine.downloadError = home::downloadErrorReason(failed->error);
    _engine.downloadLacksSource = failed->error.kind == DownloadError::Kind::noSource;
    _engine.downloadRetryable = failed->retryable;
  }
  emit changed();
  if (completed) runDetached(_loadSearchService(), QStringLiteral("the search index's start"));
}

void HomeController::_onDownloadError(const std::exception_ptr& error) {
  _engine.downloadError = home::errorReason(error);
  _engine.downloadLacksSource = false;
  _engine.downloadRetryable = true;
  emit changed();
}

void HomeController::retryDownload() {
  if (!_downloadTextModel || _searchService) return;
  _engine.downloadError.reset();
  _engine.downloadRetryable = false;
  _engine.downloadStart.reset();
  _engine.downloadProgress.reset();
  emit changed();
  _followDownload();
}

// ---- readiness

void HomeController::_startReadinessRead() { runDetached(_refreshReadiness(), QStringLiteral("the readiness read")); }

// The count walks every item, tens of milliseconds on a large library, so a library in a file is
// read on a worker through a connection of its own; the next poll is armed once it is in.
QCoro::Task<void> HomeController::_refreshReadiness() {
  QPointer<HomeController> guard(this);
  const QString path = _database.path();
  const LibraryPart part = _shownPart();
  std::optional<SearchReadiness> now;
  try {
    if (path.isEmpty()) {
      now = _database.searchReadiness(part);
    } else {
      const SearchReadiness read =
          co_await runOnWorker([path, part] { return DatabaseService::searchReadinessAt(path, part); });
      now = read;
    }
  } catch (const std::exception& e) {
    logError(kHomeTag, QStringLiteral("readiness could not be read: ") + QString::fromUtf8(e.what()));
  }
  if (!guard) co_return;
  _armReadinessPoll();
  // A read of the part left is dropped: the read the change started follows.
  if (!now || *now == _readiness || part != _shownPart()) co_return;
  _readiness = *now;
  {
    const QSignalBlocker quiet(_road.get());
    _road->setReadiness(_readiness.ready, _readiness.total);
  }
  emit changed();
}

// A single-shot timer armed again each time, so that a slow read never stacks polls.
void HomeController::_armReadinessPoll() {
  _readinessPoll = _timers.startSingleShot(kReadinessPollMs, [this] { _startReadinessRead(); });
}

// ---- scan

void HomeController::startScan() {
  // A scan and an upload never run together: both write the library's rows. Nor do two scans:
  // the second would only find the first one's files.
  if (scanning() || _uploading) return;
  // The scan's own failures are shown; anything else is logged.
  runDetached(_runScan(), QStringLiteral("scan"));
}

QCoro::Task<void> HomeController::_runScan() {
  QPointer<HomeController> guard(this);
  _scanStartMs = _clock.nowMs();
  _analytics.track(QStringLiteral("scan_started"),
                   QJsonObject{{QStringLiteral("folder_count"), static_cast<double>(_database.countScanFolders())}});
  _uploadFinished = false;
  _errorText.reset();
  _ownScan = _scans.begin();
  // The activity announced the scan before the page held it as its own, to cancel: the header
  // changes once more.
  emit changed();

  co_await home::followRun(
      guard, [this] { return _scanStarter(); }, _scanCancel,
      [this](const PipelineEvent& event) { _onOwnScanEvent(event); },
      [this](const std::exception_ptr& error) {
        _endOwnScan();
        _showRunFailure(QStringLiteral("Couldn't start scan"), error);
      },
      [this](const std::exception_ptr& error) {
        _endOwnScan();
        _showRunFailure(QStringLiteral("Scan"), error);
      });
  if (guard) _endOwnScan();
}

void HomeController::_endOwnScan() {
  _scanStartMs.reset();
  _ownScan.reset();
}

bool HomeController::_inShownPart(const QString& filePath) const {
  const bool underPrivate = std::any_of(_privateFolderPaths.begin(), _privateFolderPaths.end(),
                                        [&](const QString& folder) { return isUnder(filePath, folder); });
  return underPrivate == _privateMode.isPrivate();
}

// The page's own scan joins the activity, which the page shows; only its analytics are its own.
void HomeController::_onOwnScanEvent(const PipelineEvent& event) {
  if (_ownScan) _ownScan->report(event);
  const auto* completed = std::get_if<PipelineCompleted>(&event);
  if (completed == nullptr) return;
  _analytics.track(QStringLiteral("scan_completed"),
                   QJsonObject{{QStringLiteral("processed"), static_cast<double>(completed->processed)},
                               {QStringLiteral("skipped"), static_cast<double>(completed->skipped)},
                               {QStringLiteral("failed"), static_cast<double>(completed->failed)},
                               {QStringLiteral("cancelled"), completed->cancelled}});
  if (completed->cancelled) {
    const qint64 seconds = _scanStartMs ? (_clock.nowMs() - *_scanStartMs) / 1000 : 0;
    _analytics.track(QStringLiteral("scan_abandoned"),
                     QJsonObject{{QStringLiteral("photos_scanned_before_abandon"),
                                  static_cast<double>(completed->processed)},
                                 {QStringLiteral("duration_seconds"), static_cast<double>(seconds)}});
  }
}

// A scan may come with a folder just added (from Settings, from the onboarding): the page reads
// the library again, so that its folders and counts agree with the scan it shows.
void HomeController::_onScanBegan() {
  _scanFinished = false;
  _scanNoticeDue = false;
  _pill.setScanning(true);
  _road->setScanRunning(true);
  _loadFromDb();
  emit changed();
}

void HomeController::_onScanEvent(const PipelineEvent& event) {
  if (const auto* frame = std::get_if<PipelineVideoFrameProcessed>(&event)) {
    _videoPath = frame->videoPath;
    _videoFramesDone = frame->framesDone;
    _videoFrameCount = frame->frameCount;
  } else {
    _videoPath.reset();
    _videoFramesDone = 0;
    _videoFrameCount = 0;
  }
  if (const auto* processed = std::get_if<PipelineFileProcessed>(&event)) {
    // Only an item of the part of the library on show reloads its timeline: a new private photo
    // never reloads the public one, nor the reverse. Which part an item is in is known once the
    // folders are read.
    const bool shown = _foldersRead && _inShownPart(processed->item.filePath);
    if (_pageReads.running()) _arrivalsSinceAsked.push_back(processed->item);
    if (shown) {
      _timelineReloads->changed();
      // The first item of a new library can be searched for as soon as it is in.
      _shownPartHasItems = true;
    }
    _requestLibraryFigures();
  }
  emit changed();
}

void HomeController::_onScanEnded() {
  if (_scans.running()) {
    emit changed();
    return;
  }
  _scanFinished = _scans.completed();
  _scanNoticeDue = _scanFinished;
  _videoPath.reset();
  _pill.setScanning(false);
  _road->setScanRunning(false);
  _loadFromDb();
  // The scan's last files may have come after the last reload of its period: at its end the
  // library shows as it is, at once.
  _timeline->reload();
  emit changed();
}

void HomeController::cancelScan() {
  if (_scanCancel) _scanCancel();
}

// ---- listeners

void HomeController::_onWatcherIndexEvent(const WatcherIndexEvent& event) {
  _onLibraryChanged();
  // A skipped file changed nothing the index holds.
  const bool changesIndex = std::holds_alternative<WatcherIndexAdded>(event) ||
                            std::holds_alternative<WatcherIndexUpdated>(event) ||
                            std::holds_alternative<WatcherIndexRemoved>(event) ||
                            std::holds_alternative<WatcherIndexMoved>(event);
  if (changesIndex && _searchService) _searchService->scheduleReload();
}

void HomeController::_onPrivateModeChanged() {
  if (_selectedId) {
    _selectedId.reset();
    _highlightMs.reset();
    emit detailClosed();
  }
  // The figures of the part left never show in the other one: none until the new part's are in.
  _itemCount = 0;
  _videoCount = 0;
  _videoIds.clear();
  _readiness = {};
  _dropRecents();
  // Results and similar photos of the part left go, whatever the direction of the change; so
  // does a browse filter, whose media are of the public part. Both roads change quietly and
  // their rows are asked for once they are both of the new part: a question asked between the
  // two would pair the results of one part with the other.
  {
    const QSignalBlocker quietRoad(_road.get());
    const QSignalBlocker quietBrowse(_browse.get());
    _road->setVideoIds(_videoIds);
    _road->setReadiness(_readiness.ready, _readiness.total);
    _browse->clear();
    _road->onLibraryPartChanged();
  }
  _askResultRows();
  _startReadinessRead();
  _askTimeline();
  _loadFromDb();
  emit changed();
  if (_fieldsService) {
    runDetached(_fieldsService->setPrivateMode(_privateMode.isPrivate()),
                QStringLiteral("the field search's switch of library part"));
  }
  if (_searchService) {
    runDetached([](QPointer<HomeController> self) -> QCoro::Task<void> {
      co_await self->_searchService->setPrivateMode(self->_privateMode.isPrivate());
      if (self) emit self->changed();
    }(this), QStringLiteral("the search index's switch of library part"));
  }
  _onPendingHandoff();
}

void HomeController::_onLibraryStructureChanged() {
  reload();
  if (!_searchService) return;
  runDetached([](QPointer<HomeController> self) -> QCoro::Task<void> {
    co_await self->_searchService->reload();
    if (self) emit self->changed();
  }(this), QStringLiteral("the search index's reload"));
}

void HomeController::_onHomeReset() {
  emit scrollToTopRequested();
  _dropFilters();
  emit changed();
}

// The page keeps no filter from one visit to the next: one chosen from elsewhere (a trip opened
// from the Assistant) or long ago would narrow a new search without the user knowing it. So every
// narrowing the page can hold goes when the user leaves it, as it does when the brand mark returns
// it to its idle view: the query and its chips, similar photos, the browse filter (person, place,
// country, trip or handed-over photos) and the media type. Within a visit each stays in sight
// with its own way out ("Clear filters", the similar photos' close button, the media switch).
void HomeController::_dropFilters() {
  closeDetail();
  _road->clearAll();
  if (_mediaTypeFilter != QStringLiteral("all")) setMediaTypeFilter(QStringLiteral("all"));
}

void HomeController::_onPendingFirstSearch() {
  if (_pendingFirstSearch == nullptr || !_pendingFirstSearch->value()) return;
  const std::optional<QString> query = _pendingFirstSearch->take();
  _road->takePendingFirstSearch(*query);
}

// A library used without an account has no session to expire: a refusal of the cloud service
// then says nothing about one.
void HomeController::_onSessionExpired() {
  if (_sessionExpired || _account.needsAccount()) return;
  _sessionExpired = true;
  emit changed();
}

}  // namespace zentu
