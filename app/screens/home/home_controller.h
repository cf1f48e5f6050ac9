// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Home page's state and what changes it: the library header, the scans of the folders
// under way (whoever started them: the page follows the indexer's scan activity) with their
// progress and summaries, a scan and an upload run started from Home, the start of the search engine (the
// query model's download and the search index) with its banner, the readiness of search, the
// recents section (modes, styles, hiding, clearing, restoring), the watcher status pill's
// state, and the listeners that reload the page from the library. The widgets (HomeScreen)
// only show this state and forward the user's actions.
//
// It owns the search road (the field's state, results, chips and find similar) and hands it
// the media type filter, the video ids, the readiness and the search engine: from the start a
// coordinator over the library's own fields (dates, places, cameras, people, trips, spoken
// words), which needs no picture model, and once the search engine has loaded the full one. Browse
// categories, the other banners and private-mode controls have their places on the page but
// are not part of this object yet.

#include "app/models/library_insights.h"
#include "app/models/library_part.h"
#include "app/models/media_item.h"
#include "app/screens/home/browse_controller.h"
#include "app/screens/home/home_page_read.h"
#include "app/screens/home/home_scan.h"
#include "app/screens/home/home_texts.h"
#include "app/screens/home/library_timeline_model.h"
#include "app/screens/home/spaced_reloads.h"
#include "app/services/library/ordered_library_writes.h"
#include "app/screens/home/read_in_turn.h"
#include "app/screens/home/result_rows.h"
#include "app/screens/home/search_results_model.h"
#include "app/services/cloud/upload_service.h"
#include "app/widgets/needs_account_note.h"
#include "app/services/inference/model_download_service.h"
#include "app/services/query/search_engine_actions.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/scan_activity.h"
#include "app/services/library/database_service.h"
#include "app/utils/event_channels.h"
#include "app/utils/stream_subscription.h"
#include "app/widgets/watcher_status_pill.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zentu {

class AnalyticsService;
class ApiService;
class BookmarkService;
class BoolNotifier;
class FolderPicker;
class Timer;
class TimerSource;
class BackgroundIndexer;
class Clock;
class CounterNotifier;
class DatabaseService;
class OptionalTextNotifier;
class PrivateModeState;
class PendingHandoffNotifier;
class PendingItemNotifier;
class SearchCoordinator;
class SearchRoadController;
class SearchService;

// The query coordinator over a loaded search service; it must not outlive the service.
using CreateCoordinator = std::function<std::unique_ptr<SearchCoordinator>(SearchService&)>;

// A new upload run of the items that lack an image embedding.
using UploadStarter = std::function<QCoro::Task<UploadRunSession>()>;

struct HomeInputs {
  DatabaseService& database;
  // Its scan activity is what the page shows of scans, its own included.
  BackgroundIndexer& indexer;
  PrivateModeState& privateMode;
  AnalyticsService& analytics;
  // Timers of the status pill and of the readiness poll.
  TimerSource& timers;
  const Clock& clock;
  // Where Home's own scans write thumbnails; used by the built-in scan starter.
  QString thumbnailsFolder;
  // Replaces the built-in scan starter when given.
  ScanStarter scanStarter;
  WatcherIndexEventChannel* watcherIndexEvents = nullptr;
  OnlineChannel* onlineChanges = nullptr;
  bool initiallyOnline = true;
  // Its session-expired signal marks the page; none: never marked.
  ApiService* api = nullptr;
  CounterNotifier* libraryChanged = nullptr;
  CounterNotifier* homeReset = nullptr;
  // Tells the page that the user went to another page; none: never told.
  CounterNotifier* homeLeft = nullptr;
  // Starts an upload run of the pending thumbnails; none: no upload button.
  UploadStarter startUpload;
  // The search engine's start. Without all three no banner tells of it, and only the searches
  // that need no picture model run.
  IsTextModelDownloaded isTextModelDownloaded;
  DownloadTextModel downloadTextModel;
  CreateSearchService createSearchService;
  // Builds the query coordinator: at once over a search service without a picture model, and
  // again over the loaded search service. None: typed queries go to the loaded search service
  // alone, the chips do nothing, and no search group shows before the engine has loaded.
  CreateCoordinator createCoordinator;
  // A first query chosen during onboarding; it goes into the search field without running.
  OptionalTextNotifier* pendingFirstSearch = nullptr;
  // Photos handed over by the Assistant page or another device, applied as a browse filter.
  PendingHandoffNotifier* pendingHandoff = nullptr;
  // An item to open in the detail view (a file the desktop asked Zentu to open).
  PendingItemNotifier* pendingItem = nullptr;
  // "Back to Assistant": the shell's way to the Assistant page.
  std::function<void()> openAssistant;
  // With both, a library without folders offers to add one; the folder joins the library as it
  // does from Settings.
  FolderPicker* folderPicker = nullptr;
  BookmarkService* bookmarks = nullptr;
  // The upload needs the cloud service: without an account the page says so in its place.
  AccountGate account;
  // True while the start's check of the library runs, which the status pill tells; none: never.
  const BoolNotifier* checkingLibrary = nullptr;
};

// The library header: its title, the muted line under it, and which buttons it offers.
struct HomeHeaderModel {
  QString title;
  std::optional<QString> subtitle;
  bool showCancelScan = false;
  bool showCancelUpload = false;
  // "Upload 12 pending", or "Uploading — 12 pending" (disabled) while the indexer runs a pass.
  std::optional<QString> pendingButtonText;
  bool pendingButtonEnabled = false;
  // Items wait for an upload that needs an account: the note that says so, under the button.
  bool uploadNeedsAccount = false;
  bool showStartScan = false;
  bool startScanEnabled = false;
  // "Add a folder", in a library without folders; disabled while the folder picker is open.
  bool showAddFolder = false;
  bool addFolderEnabled = false;
  bool operator==(const HomeHeaderModel&) const = default;
};

// What the recents section shows when no search or browse result is in force.
// `loading`: the read of the recents of the part and mode in force is under way; placeholder
// tiles stand in for them. `none`: the page's empty state is told elsewhere (the nothing-indexed
// card, or the header of private mode without private folders), and the section adds nothing to it.
enum class RecentsBody { loading, searches, viewedEmptyNote, idle, grid, list, none };

struct RecentMenuEntry {
  QString value;  // "ingested", "viewed", "searches", "clear_list", "restore_hidden"; empty: a divider
  QString text;
  bool current = false;
};

class HomeController : public QObject {
  Q_OBJECT
 public:
  // Changes to the library (a scan's files, the watcher's) reload the whole library's grid at
  // most once in this period, the first at once.
  static constexpr qint64 kTimelineReloadPeriodMs = 1000;
  static constexpr qint64 kPillActivePeriodMs = 2000;
  static constexpr qint64 kReadinessPollMs = 5000;
  // The readiness banner shows while at least this many items lack an embedding.
  static constexpr qint64 kReadinessBannerGap = 3;

  // The page is there at once, with placeholders: what it shows of the library is read on a
  // worker (pageLoaded()).
  explicit HomeController(HomeInputs inputs, QObject* parent = nullptr);
  // A running scan and a running upload are cancelled and their late events dropped; the
  // model download stops; the search index is released.
  ~HomeController() override;

  // ---- state
  // The recently viewed items (the "viewed" mode); the recently added are the timeline's.
  const std::vector<MediaItem>& recentItems() const { return _recentItems; }
  // The recently viewed items the grid or list shows, after the media type filter.
  std::vector<MediaItem> visibleRecentItems() const;
  // Every item of the part shown and media type chosen, newest first, in dated sections: what the
  // recents section shows in the "ingested" mode (showsTimeline()).
  LibraryTimelineModel& timeline() const { return *_timeline; }
  bool showsTimeline() const { return _recentViewMode == QStringLiteral("ingested"); }
  const QStringList& recentSearches() const { return _recentSearches; }
  const QString& recentViewMode() const { return _recentViewMode; }
  const QString& recentViewStyle() const { return _recentViewStyle; }
  const QString& mediaTypeFilter() const { return _mediaTypeFilter; }
  const QSet<qint64>& videoIds() const { return _videoIds; }
  qint64 pendingCount() const { return _pendingCount; }
  bool hasPrivateFolders() const { return _hasPrivateFolders; }
  // The page's read of the library (folders, and the recents of the part and mode in force) is
  // in. Until then the page shows placeholders and says nothing of an empty library.
  bool pageLoaded() const { return _foldersRead && _recentsRead; }
  // A read of the page (its timeline's outline and rows included) is under way or asked for.
  bool pageReadPending() const { return _pageReads.pending() || _timeline->reading(); }
  // A change asked for from the page (its recents' mode, style, removals) is still to be written.
  bool pageWritesPending() const { return _writes.pending(); }
  // The part of the library shown (public, or private in private mode) holds an item.
  bool shownPartHasItems() const { return _shownPartHasItems; }
  const std::optional<LibraryInsights>& libraryInsights() const { return _libraryInsights; }
  bool staleIndex() const { return _staleIndex; }
  // A read of the figures above that walk the library (the pending count, the insights, the
  // videos, the stale index) is under way or asked for; they keep their last values meanwhile.
  bool libraryFiguresPending() const { return _figuresReads.pending(); }
  bool sessionExpired() const { return _sessionExpired; }
  const std::optional<QString>& errorText() const { return _errorText; }
  qint64 folderCount() const { return _folderCount; }
  // The folders of the part shown: every folder outside private mode (the folder list is no
  // secret), the private ones in it.
  qint64 shownFolderCount() const;
  // Every folder has been scanned to its end once, and no scan runs: an empty library is then
  // really one without photos.
  bool foldersScanned() const;
  // Every folder was scanned to its end and the library holds nothing. Not in private mode (the
  // emptiness of the private part says nothing of the scan) nor with private folders (the
  // empty-library hint then speaks).
  bool nothingFound() const;
  // Private mode without a private folder: the page shows that and nothing else.
  bool privateWithoutFolders() const;
  // The items of the part shown, read with the library figures.
  qint64 itemCount() const { return _itemCount; }
  bool online() const { return _pill.online(); }
  WatcherStatusPillModel& pill() { return _pill; }
  std::optional<qint64> selectedMediaId() const { return _selectedId; }
  // The start of the spoken segment to highlight in the panel being opened; none for a hit of
  // any other kind and for an item opened from the recents.
  std::optional<qint64> detailHighlightMs() const { return _highlightMs; }
  TimerSource& timers() const { return _timers; }

  // A scan of the folders runs, whoever started it.
  bool scanning() const { return _scans.running(); }
  PipelineTotals scanTotals() const { return _scans.totals(); }
  bool scanCancelled() const { return _scans.cancelled(); }

  bool uploading() const { return _uploading; }
  const AccountGate& account() const { return _account; }
  const UploadCounts& uploadCounts() const { return _uploadCounts; }
  bool uploadCancelled() const { return _uploadCancelled; }

  // ---- search engine and readiness
  // Null until the search engine has started.
  SearchService* searchService() const { return _searchService.get(); }
  const home::SearchEngineState& searchEngineState() const { return _engine; }
  bool downloadCompleted() const { return _downloadCompleted; }
  // The model download is followed now (it may have ended).
  bool downloadSubscribed() const { return _download != nullptr; }
  SearchReadiness readiness() const { return _readiness; }
  // The search road: the field, its results, the chips and find similar.
  SearchRoadController& searchRoad() const { return *_road; }
  // The browse road: the filter in force and the insights categories' items.
  BrowseController& browse() const { return *_browse; }
  // Applies a filter (its media read now); with an empty field the search state goes. Nothing
  // happens in private mode, where the road is closed.
  void selectBrowseFilter(const BrowseFilter& filter);
  void clearBrowseFilter();
  // The browse road is open: not in private mode.
  bool browseAvailable() const;
  void openAssistant();
  // The coordinator the search field uses: the full one once the search engine has loaded, until
  // then the one without a picture model; null when no coordinator is built.
  SearchCoordinator* coordinator() const { return _coordinator ? _coordinator.get() : _fieldsCoordinator.get(); }
  // The results grid replaces the recents section.
  bool showsSearchResults() const;
  // The displayed results with their rows, as far as they are read (on a worker, a page at a
  // time); resultRows() tells whether more are to come.
  const std::vector<RankedResult>& rankedResults() const { return _rows->rows(); }
  const ResultRows& resultRows() const { return *_rows; }
  // The grid comes near the last row read: another page of rows is read.
  void readMoreResults() { _rows->readMore(); }
  // The row the page has read for the item, among its results or its recents; none when it has
  // read none.
  std::optional<MediaItem> knownRow(qint64 mediaId) const;
  // The All / Photos / Videos switch shows while the library holds videos.
  bool showsMediaTypeSwitch() const { return !_videoIds.isEmpty(); }
  // Find similar can run for an item the loaded search index holds a vector of.
  bool canFindSimilar(const MediaItem& item) const;

  // ---- derived texts
  HomeHeaderModel header() const;
  std::optional<QString> scanProgressLine() const;
  std::optional<QString> videoProgressLine() const;
  // The result of the last scan or upload, until the next one starts; none while one runs.
  // Each is also told once, by `notice`, when its run ends.
  std::optional<QString> scanSummaryLine() const;
  std::optional<QString> uploadProgressLine() const;
  std::optional<QString> uploadRetryLine() const;
  std::optional<QString> uploadSummaryLine() const;
  // The search engine banner while the engine is not there and something is under way or failed.
  std::optional<home::SearchEngineBannerText> searchEngineBanner() const;
  // Why the picture model is missing; none once the search engine has loaded.
  std::optional<PictureModelAbsence> pictureModelAbsence() const;
  std::optional<home::ReadinessBannerText> readinessBanner() const;
  // The search group (field, chips) has a place: a search can run (a coordinator, or the loaded
  // engine), and the part of the library shown holds an item.
  bool showsSearchGroup() const;
  RecentsBody recentsBody() const;
  // The section title row (title, mode menu, view toggle) is shown.
  bool showsRecentTitleRow() const;
  bool showsRecentViewToggle() const { return _recentViewMode != QStringLiteral("searches"); }
  QString recentSectionTitle() const;
  QString idleText() const;
  // The mode menu as it opens now.
  std::vector<RecentMenuEntry> recentMenuEntries() const;

  // ---- actions
  // Reads the page's data from the library again and announces it.
  void reload();
  // Opens the folder picker and adds the chosen folder, whose scan then starts; nothing without a
  // picker, or while one is open.
  void addFolder();
  void startScan();
  void cancelScan();
  // Starts an upload run; nothing while one or a scan runs, while the indexer works, or without
  // an account.
  void triggerUpload();
  void cancelUpload();
  // Removes the vectors of an older model now, when every item has one of the current model (the
  // read of the figures checks again before it deletes); the stale index's notice then goes.
  void dropOlderIndex();
  // The banner's "Retry": drops the earlier download and follows a new one.
  void retryDownload();
  void setMediaTypeFilter(const QString& filter);
  void chooseRecentMenuEntry(const QString& value);
  void setRecentContentMode(const QString& mode);
  void toggleRecentViewStyle();
  void removeRecentItem(qint64 mediaId);
  // The items leave the list together, in one write.
  void removeRecentItems(const std::vector<qint64>& mediaIds);
  // The action of "Clear this list…" once the user confirmed it, for the mode in force now.
  void clearRecentList();
  void restoreHiddenFromRecents();
  void removeRecentSearch(const QString& query);
  void rerunRecentSearch(const QString& query);
  // Opens the detail panel on ids[index], the arrow keys stepping through ids. The rank reported
  // is the item's place among the displayed results while they show, else 0; a shown query is
  // recorded as a recent search. `highlightMs` (a spoken-words hit's start) goes to the panel.
  void openDetail(const QList<qint64>& mediaIds, int index, std::optional<qint64> highlightMs = std::nullopt);
  // A tap on a result tile: the panel over the displayed results, with the snippet's time.
  void openResult(int row);
  // What the detail panel's arrow keys step through now: the displayed results while they show,
  // else the recent items last loaded (also while the recent searches are listed instead).
  QList<qint64> navigableIds() const;
  // The item `delta` rows from `mediaId` in the timeline shown, round at both ends; none while the
  // timeline is not shown or does not hold the item (the navigable ids are walked then). The
  // timeline may hold a million items, too many to list: only the row stepped onto is read.
  std::optional<qint64> stepFrom(qint64 mediaId, int delta);
  // The item's row in the timeline: among its pages read, or the row the panel stepped onto.
  std::optional<int> timelineRowOf(qint64 mediaId) const;
  // The detail panel moved on to another item (its arrow keys): the grids mark that item, as a
  // tap on it would, without an opening's records (rank, viewed, recent search).
  void followDetail(qint64 mediaId);
  void closeDetail();
  void findSimilar(const MediaItem& item);
  // A photo was rendered anew (turned): its row is read again, so the grids show its new
  // thumbnail, and the pictures cached under its old and new thumbnail paths are let go.
  void photoRendered(const MediaItem& before, const MediaItem& after);
  // "Clear filters": back to the idle page.
  void clearAllFilters();

 Q_SIGNALS:
  void changed();
  // For the detail panel host.
  void detailRequested(const QList<qint64>& mediaIds, int index);
  void detailClosed();
  // The marked item changed while the panel stayed open: the grid that shows it brings it into view.
  void selectionMoved();
  void scrollToTopRequested();
  // A recent search to run at once; the search field takes it when it lands.
  void searchRequested(const QString& query);
  // Thumbnail files whose cached pictures are out of date, just before the page is read again.
  void thumbnailsRendered(const QStringList& paths);
  // A scan's or an upload's result, once, when the run has ended: for a brief notice. A scan's
  // waits for the page's read of the library after it, so that it agrees with what the page
  // shows then (a scan that found nothing at all leaves it to the nothing-indexed card).
  void notice(const QString& text);

 private:
  void _loadFromDb();
  void _requestPage();
  QCoro::Task<void> _readPage();
  home::PageQuestion _pageQuestion() const;
  void _applyPage(home::PageRead read);
  // The recents shown are of a question no longer asked (another part or mode): they go, and
  // placeholders stand in until the new read is in.
  void _dropRecents();
  // Asks for the rows of the results on display, unless those are the rows asked already.
  void _askResultRows();
  void _requestLibraryFigures();
  QCoro::Task<void> _readLibraryFigures();
  // A scan or an upload ended by a failure: the error line tells of it.
  void _showRunFailure(const QString& context, const std::exception_ptr& error);
  // A change the user asked for from the page, written on a worker's connection after those
  // asked before it: another connection may hold the write lock for seconds. `then` runs once it
  // is written (true) or refused (false), the error line, headed by `context`, telling of a
  // refusal (the lock held past the busy wait).
  void _write(const QString& context, std::function<void(DatabaseService&)> write, std::function<void(bool)> then = {});
  // Shows the recents of that mode, read anew.
  void _showRecentMode(const QString& mode);
  QCoro::Task<void> _addFolder();
  LibraryPart _shownPart() const;
  QCoro::Task<void> _runScan();
  void _onOwnScanEvent(const PipelineEvent& event);
  void _endOwnScan();
  void _onScanBegan();
  void _onScanEvent(const PipelineEvent& event);
  void _onScanEnded();
  QCoro::Task<void> _runUpload();
  void _onUploadEvent(const UploadEvent& event);
  QCoro::Task<void> _bootstrapSearch();
  QCoro::Task<void> _loadSearchService();
  void _followDownload();
  void _onDownloadEvent(const DownloadEvent& event);
  void _onDownloadError(const std::exception_ptr& error);
  void _startReadinessRead();
  QCoro::Task<void> _refreshReadiness();
  void _armReadinessPoll();
  bool _inShownPart(const QString& filePath) const;
  void _onWatcherIndexEvent(const WatcherIndexEvent& event);
  void _onPrivateModeChanged();
  void _onPendingHandoff();
  void _onPendingItem();
  void _onLibraryStructureChanged();
  // The library changed under the page (a scan, the indexer, the watcher): the page is read
  // again, and the timeline at most once a period.
  void _onLibraryChanged();
  // The timeline asks for the part shown and the media type chosen.
  void _askTimeline();
  void _onHomeReset();
  // Back to the idle page: every filter of the visit goes.
  void _dropFilters();
  void _onSessionExpired();
  void _onPendingFirstSearch();

  DatabaseService& _database;
  BackgroundIndexer& _indexer;
  ScanActivity& _scans;
  PrivateModeState& _privateMode;
  AnalyticsService& _analytics;
  const Clock& _clock;
  TimerSource& _timers;
  ScanStarter _scanStarter;
  UploadStarter _startUpload;
  AccountGate _account;
  IsTextModelDownloaded _isTextModelDownloaded;
  DownloadTextModel _downloadTextModel;
  CreateSearchService _createSearchService;
  CreateCoordinator _createCoordinator;
  OptionalTextNotifier* _pendingFirstSearch;
  WatcherStatusPillModel _pill;

  QString _mediaTypeFilter = QStringLiteral("all");
  std::vector<MediaItem> _recentItems;
  QStringList _recentSearches;
  QString _recentViewStyle = QStringLiteral("grid");
  QString _recentViewMode = QStringLiteral("ingested");
  QSet<qint64> _videoIds;
  qint64 _pendingCount = 0;
  bool _hasPrivateFolders = false;
  bool _shownPartHasItems = false;
  std::optional<LibraryInsights> _libraryInsights;
  bool _staleIndex = false;
  // The figures' read and the page's: each one at a time, one more after it for the changes meanwhile.
  home::ReadInTurn _figuresReads;
  home::ReadInTurn _pageReads;
  // A page read has landed (the folders are known), and one of the part and mode in force.
  bool _foldersRead = false;
  bool _recentsRead = false;
  bool _someHiddenFromRecents = false;
  // The changes asked for from the page, written in order; they outlive the page.
  OrderedLibraryWrites _writes;
  // Mode switches asked for and not yet written or refused: the last one to end settles the mode shown.
  int _recentModeWrites = 0;
  // The files a scan announced since the page's read in flight was asked.
  std::vector<MediaItem> _arrivalsSinceAsked;
  // The next read of the figures drops an older model's vectors if no item lacks a current one.
  bool _dropOlderVectorsWhenComplete = false;
  bool _sessionExpired = false;
  std::optional<QString> _errorText;
  qint64 _folderCount = 0;
  qint64 _privateFolderCount = 0;
  qint64 _foldersAwaitingFirstScan = 0;
  qint64 _itemCount = 0;
  qint64 _videoCount = 0;
  bool _hasPhotoLibraryFolder = false;
  std::optional<qint64> _selectedId;
  std::optional<qint64> _highlightMs;
  std::unique_ptr<LibraryTimelineModel> _timeline;
  std::unique_ptr<home::SpacedReloads> _timelineReloads;
  // The item the detail panel last stepped onto in the timeline, and its row: the row's page may
  // not be read yet.
  std::optional<std::pair<qint64, int>> _steppedTo;

  // The scan started from this page, from its start until its events end.
  std::unique_ptr<ScanActivity::Run> _ownScan;
  std::function<void()> _scanCancel;
  // The last scan activity has ended with a scan's completion.
  bool _scanFinished = false;
  // Its result is to be told once the page's read after it has landed.
  bool _scanNoticeDue = false;
  std::optional<QString> _videoPath;
  int _videoFramesDone = 0;
  int _videoFrameCount = 0;
  std::optional<qint64> _scanStartMs;
  QStringList _privateFolderPaths;  // to keep a scan's new items in their part

  bool _uploading = false;
  std::function<void()> _uploadCancel;
  UploadCounts _uploadCounts;
  bool _uploadFinished = false;
  bool _uploadCancelled = false;
  std::optional<UploadBatchRetrying> _retryNotice;

  SearchReadiness _readiness;
  std::unique_ptr<Timer> _readinessPoll;
  home::SearchEngineState _engine;
  bool _downloadCompleted = false;
  // Before the search engine has loaded, queries run on the library's fields alone: through a
  // search service without a picture model, which holds no vectors and only follows the part of
  // the library shown, and a coordinator over it. Both stay for the page's life, as a run may
  // still be under way on them when the engine takes over.
  std::unique_ptr<SearchService> _fieldsService;
  std::unique_ptr<SearchCoordinator> _fieldsCoordinator;
  std::unique_ptr<SearchService> _searchService;
  // Built over the search service and dropped before it.
  std::unique_ptr<SearchCoordinator> _coordinator;
  std::unique_ptr<BrowseController> _browse;
  std::unique_ptr<SearchRoadController> _road;
  std::unique_ptr<ResultRows> _rows;
  PendingHandoffNotifier* _pendingHandoff = nullptr;
  PendingItemNotifier* _pendingItem = nullptr;
  std::function<void()> _openAssistant;
  FolderPicker* _folderPicker = nullptr;
  BookmarkService* _bookmarks = nullptr;
  QString _thumbnailsFolder;
  bool _pickingFolder = false;
  // Declared last: dropped first, so that no download event reaches a half-gone page.
  std::unique_ptr<StreamSubscription<DownloadEvent>> _download;
};

}  // namespace zentu
