// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_screen.h"

#include "app/screens/home/home_banners.h"
#include "app/screens/home/home_banners_view.h"
#include "app/screens/home/empty_results_texts.h"
#include "app/screens/home/home_empty_state.h"
#include "app/screens/home/home_controller.h"
#include "app/screens/home/home_texts.h"
#include "app/screens/home/home_top_bar.h"
#include "app/screens/home/media_type_switch.h"
#include "app/screens/home/readiness_banner.h"
#include "app/screens/home/search_chips.h"
#include "app/screens/home/browse_texts.h"
#include "app/screens/home/insights_card.h"
#include "app/screens/home/search_field.h"
#include "app/screens/home/search_suggestions.h"
#include "app/screens/home/search_texts.h"
#include "app/screens/home/search_road_controller.h"
#include "app/screens/home/search_results_model.h"
#include "app/services/query/search_coordinator.h"
#include "app/widgets/cloud_thinking_shimmer.h"
#include "app/widgets/error_banner.h"
#include "app/screens/home/recent_views.h"
#include "app/screens/home/recents_placeholder.h"
#include "app/screens/home/recents_model.h"
#include "app/screens/home/search_engine_banner.h"
#include "app/widgets/thumbnail_cache.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/busy_spinner.h"
#include "app/widgets/needs_account_note.h"
#include "app/widgets/notice_stack.h"
#include "app/widgets/photo_grid_view.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/question_dialog.h"
#include "app/utils/style_roles.h"

#include <QBoxLayout>
#include <QChildEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>

namespace zentu {
namespace {

QLabel* namedLabel(const char* name, const char* textStyle, QWidget* parent) {
  QLabel* label = plainLabel(QString(), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setProperty(style::kTextStyle, textStyle);
  return label;
}

// A place in the column that later sections fill takes no room, and no spacing, while it holds
// nothing to show: it shows itself as soon as a child that is not hidden is there, and hides
// when the last one goes or is hidden. A hidden widget's layout no longer reports its
// children's changes, so the children themselves are watched. A new child counts once the
// events have run: a section added while the page is built shows with the first frame.
class CollapsingSlot final : public QObject {
 public:
  explicit CollapsingSlot(QWidget* slot) : QObject(slot), _slot(slot) {
    slot->installEventFilter(this);
    for (QWidget* child : slot->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->installEventFilter(this);
    fit();
  }
  void fit() {
    bool content = false;
    for (QWidget* child : _slot->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isWindow()) continue;
      // A child not shown yet is shown with its parent; only one hidden on purpose is empty.
      if (!(child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide))) content = true;
    }
    if (_slot->isHidden() == content) _slot->setVisible(content);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _slot) {
      if (event->type() == QEvent::ChildAdded) {
        // The child is still being made: the slot is fitted once it is whole.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) child->installEventFilter(this);
        if (!_fitPending) {
          _fitPending = true;
          QMetaObject::invokeMethod(this, [this] {
            _fitPending = false;
            fit();
          }, Qt::QueuedConnection);
        }
      } else if (event->type() == QEvent::ChildRemoved) {
        fit();
      }
    } else if (watched->parent() == _slot &&
               (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
      fit();
    }
    return false;
  }

 private:
  QWidget* _slot;
  bool _fitPending = false;
};

// The tile becomes the view's current one and is scrolled into the view.
void revealTile(QAbstractItemView& view, const QModelIndex& marked) {
  view.setCurrentIndex(marked);
  // A grid that scrolls itself brings the tile into its own view, now and once it has laid out
  // the rows just shown (it lays itself out from the event queue).
  view.scrollTo(marked);
  QMetaObject::invokeMethod(
      &view,
      [&view, index = QPersistentModelIndex(marked)] {
        if (!index.isValid()) return;
        view.doItemsLayout();
        view.scrollTo(index);
      },
      Qt::QueuedConnection);
}

// The marked tile of a view (the item the detail panel shows) is revealed; nothing when the view
// marks none.
void revealMarkedTile(QAbstractItemView& view, int selectedRole) {
  const QModelIndexList marked =
      view.model()->match(view.model()->index(0, 0), selectedRole, true, 1, Qt::MatchExactly);
  if (!marked.isEmpty()) revealTile(view, marked.front());
}


// The item at a row of the recents section: a recently viewed one, or one of the whole library,
// whose row may not be read yet (none then).
std::optional<MediaItem> recentItemAt(const HomeController& controller, const RecentsModel& recents, int row) {
  if (controller.showsTimeline()) {
    const MediaItem* const read = controller.timeline().itemAt(row);
    return read != nullptr ? std::optional(*read) : std::nullopt;
  }
  if (row < 0 || row >= static_cast<int>(recents.items().size())) return std::nullopt;
  return recents.items()[static_cast<size_t>(row)];
}

// The whole library's rows are read as the view comes to them: those in view, and a screen's worth
// above and below, so that a scroll finds the next ones read.
void wantAround(HomeController& controller, std::pair<int, int> shown) {
  const auto [first, last] = shown;
  if (!controller.showsTimeline() || first < 0) return;
  const int margin = last - first + 1;
  controller.timeline().want(first - margin, last + margin);
}

QList<qint64> idsOf(const RecentsModel& model) {
  QList<qint64> ids;
  for (const MediaItem& item : model.items()) {
    if (item.id) ids << *item.id;
  }
  return ids;
}

// Only "Clear" acts, and only while the page is still there; the mode in force when the question
// closes decides what is cleared.
QCoro::Task<void> askToClearList(QPointer<HomeScreen> screen, HomeController& controller,
                                 home::ClearListDialogText text) {
  Question question{
      .objectName = QStringLiteral("homeClearListDialog"),
      .title = std::move(text.title),
      .text = std::move(text.body),
      .buttons = {QuestionButton{.text = QStringLiteral("Cancel"), .kind = QuestionButton::Kind::text, .answer = 0,
                                 .objectName = QStringLiteral("homeClearListCancel")},
                  QuestionButton{.text = QStringLiteral("Clear"), .kind = QuestionButton::Kind::filled,
                                 .answer = kYesAnswer, .objectName = QStringLiteral("homeClearListConfirm")}},
  };
  const std::optional<int> answer = co_await ask(screen, std::move(question));
  if (screen && answer == kYesAnswer) controller.clearRecentList();
}

}  // namespace

HomeScreen::HomeScreen(HomeController& controller, QWidget* parent) : HomeScreen(controller, SearchResultHooks{}, parent) {}

HomeScreen::HomeScreen(HomeController& controller, SearchResultHooks hooks, QWidget* parent)
    : QWidget(parent), _controller(controller), _thumbnails(std::make_unique<ThumbnailCache>()) {
  setObjectName(QStringLiteral("homeScreen"));
  _recentsModel = new RecentsModel(*_thumbnails, QTimeZone::systemTimeZone(), this);
  _controller.timeline().followThumbnails(*_thumbnails);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  _buildSearch();
  _mediaSwitch = new MediaTypeSwitch;
  _mediaSwitch->setFixedHeight(HomeTopBar::kControlHeight);
  connect(_mediaSwitch, &MediaTypeSwitch::chosen, this, [this](const QString& value) {
    if (value != _controller.mediaTypeFilter()) _controller.setMediaTypeFilter(value);
  });
  _topBar = new HomeTopBar(_controller, _searchRow, _mediaSwitch, this);
  outer->addWidget(_topBar);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  outer->addLayout(body, 1);

  auto* column = new QWidget(this);
  column->setObjectName(QStringLiteral("homeColumn"));
  _columnLayout = new QVBoxLayout(column);
  _columnLayout->setContentsMargins(24, 0, 24, 0);
  _columnLayout->setSpacing(12);

  _bannersSlot = new QWidget(column);
  _bannersSlot->setObjectName(QStringLiteral("homeBannersSlot"));
  auto* banners = new QVBoxLayout(_bannersSlot);
  banners->setContentsMargins(0, 0, 0, 0);
  // Every notice of the page in one row (see NoticeStack), most important first.
  _notices = new NoticeStack(_bannersSlot);
  banners->addWidget(_notices);
  _errorBanner = new ErrorBanner;
  _errorBanner->setObjectName(QStringLiteral("homeErrorBanner"));
  _errorBanner->setDismissible(true);
  _notices->add(_errorBanner);
  _searchEngineBanner = new SearchEngineBanner;
  _notices->add(_searchEngineBanner);
  _readinessBanner = new ReadinessBanner;
  _notices->add(_readinessBanner);
  connect(_searchEngineBanner, &SearchEngineBanner::retryClicked, &_controller, &HomeController::retryDownload);
  _columnLayout->addWidget(_bannersSlot);
  // The suggestions drop over the page, but not over a banner under the field.
  _suggestions->keepClearOf(*_bannersSlot);

  _searchSlot->setParent(column);
  _columnLayout->addWidget(_searchSlot);

  // The library's chips share their row with the recents' sort menu and view toggle: a row of
  // its own for those pushed the first photos down by its height.
  _chipsRow = new QWidget(column);
  _chipsRow->setObjectName(QStringLiteral("homeChipsRow"));
  auto* chipsRow = new QHBoxLayout(_chipsRow);
  chipsRow->setContentsMargins(0, 0, 0, 0);
  chipsRow->setSpacing(16);
  _insightsSlot = new QWidget(_chipsRow);
  _insightsSlot->setObjectName(QStringLiteral("homeInsightsSlot"));
  new QVBoxLayout(_insightsSlot);
  _insightsSlot->layout()->setContentsMargins(0, 0, 0, 0);
  chipsRow->addWidget(_insightsSlot, 1);
  _columnLayout->addWidget(_chipsRow);

  _scanPanels = _buildScanPanels();
  _columnLayout->addWidget(_scanPanels);
  _insightsSlot->layout()->addWidget(new LibraryInsightsCard(
      _controller, InsightsCardHooks{hooks.aiIntegrationEnabled, hooks.cloudEnabled, hooks.clipboard, hooks.showNotice},
      _insightsSlot));
  // A finished run's result is told once, in the window's brief notice, and goes by itself.
  if (hooks.showNotice) {
    connect(&_controller, &HomeController::notice, this,
            [show = hooks.showNotice](const QString& text) { show(text, kRunResultNoticeMs); });
  }
  _results = new SearchResultsSection(_controller, *_thumbnails, std::move(hooks), column);
  _columnLayout->addWidget(_results);
  _recents = _buildRecents();
  _columnLayout->addWidget(_recents);
  chipsRow->addWidget(_titleRow, 0, Qt::AlignVCenter);
  // A width of the chips' row decides where the results' header stands.
  _chipsRow->installEventFilter(this);
  // Under a section that takes no more than its own height, the rest of the column stays empty.
  _columnLayout->addStretch(0);
  for (QWidget* slot : {_bannersSlot, _searchSlot, _insightsSlot, _chipsRow, _scanPanels}) new CollapsingSlot(slot);
  body->addWidget(column, 1);

  _detailSlot = new QWidget(this);
  _detailSlot->setObjectName(QStringLiteral("homeDetailPanelSlot"));
  new QVBoxLayout(_detailSlot);
  _detailSlot->layout()->setContentsMargins(0, 0, 0, 0);
  _detailSlot->hide();
  body->addWidget(_detailSlot);

  connect(&_controller, &HomeController::thumbnailsRendered, this, [this](const QStringList& paths) {
    for (const QString& path : paths) _thumbnails->evict(path);
  });
  connect(&_controller, &HomeController::changed, this, &HomeScreen::_sync);
  connect(&_controller, &HomeController::selectionMoved, this, &HomeScreen::_revealSelected);
  connect(&_controller, &HomeController::scrollToTopRequested, this, &HomeScreen::_scrollToTop);
  // Rows landing grow the view's range, the user moves through it (its value).
  QScrollBar* resultsBar = _results->grid()->verticalScrollBar();
  connect(resultsBar, &QScrollBar::valueChanged, this, &HomeScreen::_readMoreResultsWhenNear);
  // Its range changes inside a layout pass (a maximum of 0 before the rows are laid out): judged
  // once the pass is over.
  connect(resultsBar, &QScrollBar::rangeChanged, this, &HomeScreen::_readMoreResultsWhenNear, Qt::QueuedConnection);
  _sync();
}

HomeScreen::~HomeScreen() = default;

void HomeScreen::_buildSearch() {
  SearchRoadController& road = _controller.searchRoad();
  _searchRow = new QWidget;
  _searchRow->setObjectName(QStringLiteral("homeSearchGroup"));
  auto* row = new QHBoxLayout(_searchRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  _searchField = new SearchField(road, _searchRow);
  _searchField->setFixedHeight(HomeTopBar::kControlHeight);
  row->addWidget(_searchField, 1);
  _suggestions = new SearchSuggestions(road, *_searchField);

  // The search's lines under the top bar: the private-mode strip (added with the banners), the
  // thinking line while a coordinator exists and the chip row.
  _searchSlot = new QWidget;
  _searchSlot->setObjectName(QStringLiteral("homeSearchSlot"));
  auto* lines = new QVBoxLayout(_searchSlot);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(8);
  _shimmer = new CloudThinkingShimmer(nullptr, _controller.timers(), _searchSlot);
  _shimmer->setObjectName(QStringLiteral("homeThinkingShimmer"));
  lines->addWidget(_shimmer);
  _chips = new SearchChipRow(road, _searchSlot);
  lines->addWidget(_chips);
}

void HomeScreen::installBanners(HomeBanners& banners) {
  _banners = &banners;
  _notices->add(new SessionExpiredBanner(banners));
  _notices->add(new ReindexBanner(banners));
  _notices->add(new ResyncNotice(banners));
  _notices->add(new NothingIndexedCard(banners));
  auto* hint = new EmptyLibraryHint(banners, _searchField, _searchRow);
  // In the field's place, at the field's height.
  hint->setFixedHeight(HomeTopBar::kControlHeight);
  static_cast<QBoxLayout*>(_searchRow->layout())->insertWidget(1, hint, 1);
  _lock = new PrivateModeButton(banners);
  _topBar->setLock(_lock);
  _privateStrip = new PrivateModeStrip(banners, _searchSlot);
  static_cast<QBoxLayout*>(_searchSlot->layout())->insertWidget(0, _privateStrip);
  // After the strip's own answer to the change: it shows only with the search.
  connect(&banners, &HomeBanners::changed, this, &HomeScreen::_fitPrivateStrip);
  _sync();
}

QWidget* HomeScreen::_buildScanPanels() {
  auto* panels = new QWidget;
  panels->setObjectName(QStringLiteral("homeScanPanels"));
  auto* layout = new QVBoxLayout(panels);
  layout->setContentsMargins(0, 0, 0, 0);

  _scanProgress = new QFrame(panels);
  _scanProgress->setObjectName(QStringLiteral("homeScanProgress"));
  auto* progress = new QVBoxLayout(_scanProgress);
  progress->setContentsMargins(0, 0, 0, 0);
  // A scan's events count the files done but know no total ahead: an arc that turns beside the
  // counts says the work goes on, where a bar would claim a share done that no number gives.
  auto* counts = new QHBoxLayout;
  counts->setSpacing(8);
  auto* turning = new BusySpinner(16, _scanProgress);
  turning->setObjectName(QStringLiteral("homeScanTurning"));
  counts->addWidget(turning, 0, Qt::AlignVCenter);
  _scanLine = namedLabel("homeScanProgressLine", style::kBodyMedium, _scanProgress);
  counts->addWidget(_scanLine, 1);
  _videoLine = namedLabel("homeScanVideoLine", style::kBodySmall, _scanProgress);
  _videoLine->setProperty(style::kTone, style::kToneMuted);
  progress->addLayout(counts);
  progress->addWidget(_videoLine);
  layout->addWidget(_scanProgress);

  _uploadProgress = new QFrame(panels);
  _uploadProgress->setObjectName(QStringLiteral("homeUploadProgress"));
  auto* upload = new QVBoxLayout(_uploadProgress);
  upload->setContentsMargins(0, 0, 0, 0);
  auto* uploadBar = new QProgressBar(_uploadProgress);
  uploadBar->setRange(0, 0);  // indeterminate
  uploadBar->setTextVisible(false);
  uploadBar->setMaximumHeight(4);
  _uploadLine = namedLabel("homeUploadProgressLine", style::kBodyMedium, _uploadProgress);
  _uploadRetryLine = namedLabel("homeUploadRetryLine", style::kBodySmall, _uploadProgress);
  _uploadRetryLine->setProperty(style::kTone, style::kToneMuted);
  upload->addWidget(uploadBar);
  upload->addWidget(_uploadLine);
  upload->addWidget(_uploadRetryLine);
  layout->addWidget(_uploadProgress);

  return panels;
}

QWidget* HomeScreen::_buildRecents() {
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("homeRecents"));
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  _titleRow = new QWidget(section);
  _titleRow->setObjectName(QStringLiteral("homeRecentsTitleRow"));
  auto* titleRow = new QHBoxLayout(_titleRow);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(4);
  _recentsTitle = namedLabel("homeRecentsTitle", style::kLabelLarge, _titleRow);
  _modeButton = new QToolButton(_titleRow);
  _modeButton->setObjectName(QStringLiteral("homeRecentModeButton"));
  _modeButton->setIcon(glyphIcon(Glyph::expandMore, false, QPalette::PlaceholderText));
  _modeButton->setIconSize(QSize(18, 18));
  _modeButton->setAutoRaise(true);
  _modeButton->setToolTip(QStringLiteral("Choose what this section shows"));
  _viewToggle = new QToolButton(_titleRow);
  _viewToggle->setObjectName(QStringLiteral("homeRecentViewToggle"));
  _viewToggle->setAutoRaise(true);
  _viewToggle->setProperty(style::kTone, style::kToneMuted);
  titleRow->addWidget(_recentsTitle);
  titleRow->addWidget(_modeButton);
  titleRow->addSpacing(8);
  titleRow->addWidget(_viewToggle);

  _placeholder = new RecentsPlaceholder(section);
  layout->addWidget(_placeholder);

  _grid = new PhotoGridView(*_thumbnails, section);
  _grid->setObjectName(QStringLiteral("homeRecentGrid"));
  _grid->setAccessibleName(QStringLiteral("Recent photos and videos"));
  _grid->setModel(_recentsModel);
  _grid->setDoubleClickOpensFile(_controller.timers());
  layout->addWidget(_grid, 1);

  _list = new RecentListView(section);
  _list->setModel(_recentsModel);
  _list->setItemDelegate(new RecentListDelegate(*_thumbnails, _list));
  _list->setGrowsWithContent(false);
  layout->addWidget(_list, 1);

  _idleBody = new QWidget(section);
  _idleBody->setObjectName(QStringLiteral("homeIdleBody"));
  auto* idle = new QVBoxLayout(_idleBody);
  // In the middle of the height the section fills.
  idle->addStretch(1);
  auto* idleIcon = new GlyphLabel(Glyph::photoLibrary, 64, QPalette::PlaceholderText, _idleBody);
  idleIcon->setObjectName(QStringLiteral("homeIdleIcon"));
  _idleText = namedLabel("homeIdleText", style::kBodyLarge, _idleBody);
  _idleText->setAlignment(Qt::AlignCenter);
  idle->addWidget(idleIcon, 0, Qt::AlignHCenter);
  idle->addWidget(_idleText);
  idle->addStretch(1);
  layout->addWidget(_idleBody, 1);

  // A library without folders, and private mode without private folders: the page's one
  // empty state, with its one way on.
  _noFoldersState = new HomeEmptyState(Glyph::newFolder, section);
  _noFoldersState->setObjectName(QStringLiteral("homeNoFoldersState"));
  const empty_results_texts::PageEmptyTexts noFolders = empty_results_texts::noFolders();
  _noFoldersState->setTexts(noFolders.heading, noFolders.sentence);
  layout->addWidget(_noFoldersState, 1);
  _privateEmptyState = new HomeEmptyState(Glyph::lock, section);
  _privateEmptyState->setObjectName(QStringLiteral("homePrivateEmptyState"));
  const empty_results_texts::PageEmptyTexts noPrivate = empty_results_texts::privateWithoutFolders();
  _privateEmptyState->setTexts(noPrivate.heading, noPrivate.sentence);
  layout->addWidget(_privateEmptyState, 1);
  connect(_noFoldersState, &HomeEmptyState::actionClicked, &_controller, &HomeController::addFolder);
  connect(_privateEmptyState, &HomeEmptyState::actionClicked, this, [this] {
    if (_banners != nullptr) _banners->addFolders();
  });

  _recentNote = namedLabel("homeRecentNote", style::kBodyMedium, section);
  _recentNote->setProperty(style::kTone, style::kToneMuted);
  layout->addWidget(_recentNote);

  _recentSearches = new QListWidget(section);
  _recentSearches->setObjectName(QStringLiteral("homeRecentSearches"));
  _recentSearches->setFrameShape(QFrame::NoFrame);
  _recentSearches->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(_recentSearches, 1);

  connect(_modeButton, &QToolButton::clicked, this, &HomeScreen::_showRecentMenu);
  connect(_viewToggle, &QToolButton::clicked, &_controller, &HomeController::toggleRecentViewStyle);
  connect(_list, &RecentItemView::openRequested, this, [this](const QModelIndex& index) { _openRow(index.row()); });
  connect(_list, &RecentItemView::moreRequested, this,
          [this](const QModelIndex& index, const QPoint& pos) { _showItemMenu({index.row()}, pos); });
  connect(_grid, &PhotoGridView::activated, this, [this](const QModelIndex& index) { _openRow(index.row()); });
  connect(_grid, &PhotoGridView::menuRequested, this,
          [this](const QModelIndex& index, const QPoint& pos) { _showItemMenu(_grid->menuRows(index), pos); });
  connect(_grid, &PhotoGridView::openFileRequested, this, [this](const QModelIndex& index) { _openFile(index.row()); });
  connect(_grid, &PhotoGridView::shownRowsChanged, this, [this](int first, int last) {
    if (!_grid->isHidden()) wantAround(_controller, {first, last});
  });
  connect(_list, &RecentItemView::shownRowsChanged, this, [this](int first, int last) {
    if (!_list->isHidden()) wantAround(_controller, {first, last});
  });
  // Items added or gone move every row below them: a selection of rows no longer holds the items
  // chosen.
  for (const auto rowsChanged : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(&_controller.timeline(), rowsChanged, this, [this] {
      _grid->clearSelection();
      _list->clearSelection();
    });
  }
  connect(_recentSearches, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { _controller.rerunRecentSearch(item->text()); });
  _recentSearches->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(_recentSearches, &QListWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QListWidgetItem* item = _recentSearches->itemAt(pos);
    if (item == nullptr) return;
    const QString query = item->text();
    QMenu menu;
    QAction* remove = menu.addAction(QStringLiteral("Remove from list"));
    QPointer<HomeScreen> guard(this);
    if (menu.exec(_recentSearches->viewport()->mapToGlobal(pos)) == remove && guard) {
      _controller.removeRecentSearch(query);
    }
  });
  return section;
}

void HomeScreen::_sync() {
  if (_searchField != nullptr) {
    const std::optional<BrowseFilter>& browsing = _controller.browse().filter();
    const QString hint = _controller.pictureModelAbsence() ? search_texts::kFieldHintWithoutPictureModel
                                                           : search_texts::kFieldHint;
    _searchField->setPlaceholderText(browsing ? browse_texts::searchWithinHint(browseFilterLabel(*browsing)) : hint);
  }
  _topBar->sync();

  _errorBanner->setText(_controller.errorText().value_or(QString()));
  _searchEngineBanner->setText(_controller.searchEngineBanner());
  _readinessBanner->setText(_controller.readinessBanner());

  const std::optional<QString> progress = _controller.scanProgressLine();
  _scanProgress->setVisible(progress.has_value());
  _scanLine->setText(progress.value_or(QString()));
  const std::optional<QString> video = _controller.videoProgressLine();
  _videoLine->setVisible(video.has_value());
  _videoLine->setText(video.value_or(QString()));
  const std::optional<QString> uploadLine = _controller.uploadProgressLine();
  _uploadProgress->setVisible(uploadLine.has_value());
  _uploadLine->setText(uploadLine.value_or(QString()));
  const std::optional<QString> retryLine = _controller.uploadRetryLine();
  _uploadRetryLine->setVisible(retryLine.has_value());
  _uploadRetryLine->setText(retryLine.value_or(QString()));

  // With nothing to search the field stays in its place, disabled, under a hint that asks for
  // nothing: the page's empty state below says what to do.
  const PageEmptyState pageEmpty = _pageEmptyState();
  const HomeHeaderModel header = _controller.header();
  _noFoldersState->setVisible(pageEmpty == PageEmptyState::noFolders);
  _noFoldersState->setAction(header.showAddFolder ? empty_results_texts::noFolders().action : QString(),
                             header.addFolderEnabled);
  _privateEmptyState->setVisible(pageEmpty == PageEmptyState::privateWithoutFolders);
  _privateEmptyState->setAction(_banners != nullptr ? empty_results_texts::privateWithoutFolders().action : QString());
  _topBar->setPageEmptyState(pageEmpty != PageEmptyState::none);
  const bool searchGroup = _showsSearch();
  _searchRow->setVisible(searchGroup);
  _searchField->setEnabled(pageEmpty == PageEmptyState::none);
  if (pageEmpty != PageEmptyState::none) _searchField->setPlaceholderText(empty_results_texts::kNothingToSearchHint);
  if (_lock != nullptr) _lock->setVisible(searchGroup);
  _fitPrivateStrip();
  SearchCoordinator* coordinator = _controller.coordinator();
  BoolNotifier* thinking = coordinator != nullptr ? &coordinator->cloudThinking() : nullptr;
  // The line shows itself while the coordinator waits on the cloud; none without a coordinator.
  if (thinking != _shimmerFollows) {
    _shimmerFollows = thinking;
    _shimmer->setActive(thinking);
  }
  _chips->sync();
  // A group shown only for the empty-library hint offers nothing to search: no chips, and no
  // suggestions (the field is hidden).
  if (!_controller.showsSearchGroup()) _chips->hide();
  _suggestions->sync();
  _mediaSwitch->setVisible(_controller.showsMediaTypeSwitch());
  _mediaSwitch->setValue(_controller.mediaTypeFilter());

  const bool results = _controller.showsSearchResults();
  _results->setVisible(results);
  if (results) {
    _results->sync();
    if (_revealWhenRead && !_controller.resultRows().reading()) _revealSelected();
    // Once the page has placed the rows just shown.
    QMetaObject::invokeMethod(this, &HomeScreen::_readMoreResultsWhenNear, Qt::QueuedConnection);
  }
  _recents->setVisible(!results);
  _placeResultsHeader();

  const RecentsBody body = _controller.recentsBody();
  // On the chips' row, it goes with the recents.
  _titleRow->setVisible(!results && _controller.showsRecentTitleRow());
  _recentsTitle->setText(_controller.recentSectionTitle());
  _viewToggle->setVisible(_controller.showsRecentViewToggle());
  const bool grid = _controller.recentViewStyle() == QStringLiteral("grid");
  _viewToggle->setToolTip(grid ? QStringLiteral("Switch to list view") : QStringLiteral("Switch to grid view"));
  _viewToggle->setIcon(glyphIcon(grid ? Glyph::viewList : Glyph::viewGrid, false, QPalette::PlaceholderText));

  // The recently added are the whole library, read a page at a time; the recently viewed a list.
  LibraryTimelineModel& timeline = _controller.timeline();
  const bool wholeLibrary = _controller.showsTimeline();
  QAbstractItemModel* const shownModel = wholeLibrary ? static_cast<QAbstractItemModel*>(&timeline) : _recentsModel;
  if (_grid->model() != shownModel) _grid->setModel(shownModel);
  if (_list->model() != shownModel) _list->setModel(shownModel);
  _recentsModel->setItems(_controller.visibleRecentItems());
  _grid->setSections(wholeLibrary ? timeline.sections() : _recentsModel->daySections());
  _recentsModel->setSelectedId(_controller.selectedMediaId());
  timeline.setSelectedId(_controller.selectedMediaId());
  _placeholder->setVisible(body == RecentsBody::loading);
  _grid->setVisible(body == RecentsBody::grid);
  _list->setVisible(body == RecentsBody::list);
  if (body == RecentsBody::grid) wantAround(_controller, _grid->shownRows());
  if (body == RecentsBody::list) wantAround(_controller, _list->shownRows());
  _idleBody->setVisible(body == RecentsBody::idle && pageEmpty == PageEmptyState::none);
  _idleText->setText(_controller.idleText());

  const bool searches = body == RecentsBody::searches;
  const bool noSearches = searches && _controller.recentSearches().isEmpty();
  _recentNote->setVisible(body == RecentsBody::viewedEmptyNote || noSearches);
  _recentNote->setText(noSearches ? QStringLiteral("No recent searches yet. Searches you run will show up here.")
                                  : QStringLiteral("Nothing viewed yet. Photos and videos you open will show up here."));
  _recentSearches->setVisible(searches && !noSearches);
  if (searches) {
    QStringList shown;
    for (int i = 0; i < _recentSearches->count(); ++i) shown << _recentSearches->item(i)->text();
    if (shown != _controller.recentSearches()) {
      _recentSearches->clear();
      for (const QString& query : _controller.recentSearches()) {
        _recentSearches->addItem(new QListWidgetItem(glyphIcon(Glyph::history, false, QPalette::PlaceholderText), query));
      }
    }
  }
  _fitSections();
}

HomeScreen::PageEmptyState HomeScreen::_pageEmptyState() const {
  if (!_controller.pageLoaded()) return PageEmptyState::none;
  // Items kept from folders no longer there still show.
  if (_controller.folderCount() == 0 && _controller.recentsBody() == RecentsBody::idle) return PageEmptyState::noFolders;
  if (_controller.privateWithoutFolders()) return PageEmptyState::privateWithoutFolders;
  return PageEmptyState::none;
}

bool HomeScreen::_showsSearch() const {
  return _controller.showsSearchGroup() || (_banners != nullptr && _banners->emptyLibraryHint()) ||
         _pageEmptyState() != PageEmptyState::none;
}

void HomeScreen::_fitPrivateStrip() {
  if (_privateStrip == nullptr) return;
  const bool shown = _showsSearch() && _banners->privateMode();
  if (_privateStrip->isHidden() == shown) _privateStrip->setVisible(shown);
}

void HomeScreen::_fitSections() {
  const bool results = _controller.showsSearchResults();
  const RecentsBody body = _controller.recentsBody();
  // The views that scroll themselves fill the height; the empty states and notes keep to theirs.
  const bool resultsFill = results && _results->grid()->isVisibleTo(_results);
  const bool recentsFill = !results && (body == RecentsBody::grid || body == RecentsBody::list ||
                                        body == RecentsBody::idle || _recentSearches->isVisibleTo(_recents) ||
                                        _pageEmptyState() != PageEmptyState::none);
  _columnLayout->setStretchFactor(_results, resultsFill ? 1 : 0);
  _columnLayout->setStretchFactor(_recents, recentsFill ? 1 : 0);
}

void HomeScreen::_scrollToTop() {
  for (QAbstractItemView* view : std::initializer_list<QAbstractItemView*>{_grid, _list, _results->grid(), _recentSearches}) {
    view->scrollToTop();
  }
}

void HomeScreen::_showRecentMenu() {
  QMenu menu;
  for (const RecentMenuEntry& entry : _controller.recentMenuEntries()) {
    if (entry.value.isEmpty()) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(entry.text);
    action->setData(entry.value);
    action->setCheckable(entry.current);
    action->setChecked(entry.current);
  }
  QPointer<HomeScreen> guard(this);
  QAction* chosen = menu.exec(_modeButton->mapToGlobal(QPoint(0, _modeButton->height())));
  if (!guard || chosen == nullptr) return;
  const QString value = chosen->data().toString();
  if (value == QStringLiteral("clear_list")) {
    _confirmClearList();
  } else {
    _controller.chooseRecentMenuEntry(value);
  }
}

void HomeScreen::_confirmClearList() {
  askToClearList(this, _controller, home::clearListDialogText(_controller.recentViewMode()));
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _chipsRow && event->type() == QEvent::Resize) _placeResultsHeader();
  return QWidget::eventFilter(watched, event);
}

// Like the recents' sort menu, the header of a filter's photos shares the chips' row: its line
// over the tiles, then the first day's header under it, put the first photos more than 200 pixels
// down at a laptop's size. (A query's results, in rank order, keep their header right over the
// tiles: no day's header stands between.) Where the chips and the header's least (its title and
// its ways out; the count line gives way first) do not fit side by side, as beside an open detail
// panel, the header stands over the tiles.
void HomeScreen::_placeResultsHeader() {
  QWidget* header = _results->header();
  auto* row = static_cast<QBoxLayout*>(_chipsRow->layout());
  const bool results = !_results->isHidden();
  const bool byDay = !_results->grid()->sections().empty();
  const int needed = _insightsSlot->sizeHint().width() + row->spacing() + _results->headerLeastWidth();
  const bool onChips = results && byDay && !_insightsSlot->isHidden() && _chipsRow->width() >= needed;
  if (onChips && header->parentWidget() != _chipsRow) {
    header->setParent(_chipsRow);
    // Its least width does not hold the row (and the window) wide: a narrower row puts it back
    // over the tiles instead.
    header->setMinimumWidth(1);
    // The chips keep their width; the header takes the rest of the row.
    row->insertWidget(row->indexOf(_titleRow), header, 1, Qt::AlignVCenter);
    row->setStretchFactor(_insightsSlot, 0);
    _results->sync();
  } else if (!onChips && header->parentWidget() == _chipsRow) {
    header->setMinimumWidth(0);
    _results->takeHeaderBack();
    row->setStretchFactor(_insightsSlot, 1);
  }
  if (!results && header->parentWidget() == _chipsRow) header->hide();
}

void HomeScreen::_showItemMenu(const std::vector<int>& rows, const QPoint& globalPos) {
  if (rows.empty()) return;
  QMenu menu;
  menu.setObjectName(QStringLiteral("homeRecentItemMenu"));
  QAction* remove = menu.addAction(rows.size() == 1 ? QStringLiteral("Remove from this list")
                                                    : QStringLiteral("Remove %1 from this list").arg(rows.size()));
  remove->setObjectName(QStringLiteral("homeRecentRemoveAction"));
  QPointer<HomeScreen> guard(this);
  if (menu.exec(globalPos) != remove || !guard) return;
  _removeRows(rows);
}

// A selection of the whole library can reach rows not read yet (a Shift range down the grid):
// their ids are read first, so that the action takes every item the user chose.
QCoro::Task<void> HomeScreen::_removeRows(std::vector<int> rows) {
  QPointer<HomeScreen> guard(this);
  std::vector<qint64> ids;
  if (_controller.showsTimeline()) {
    std::optional<std::vector<qint64>> read = co_await _controller.timeline().idsAt(std::move(rows));
    if (!guard || !read) co_return;
    ids = std::move(*read);
  } else {
    for (const int row : rows) {
      if (const std::optional<MediaItem> item = recentItemAt(_controller, *_recentsModel, row); item && item->id) {
        ids.push_back(*item->id);
      }
    }
  }
  _controller.removeRecentItems(ids);
}

void HomeScreen::_openRow(int row) {
  const std::optional<MediaItem> item = recentItemAt(_controller, *_recentsModel, row);
  if (!item || !item->id) return;
  const qint64 id = *item->id;
  // The panel steps through the whole library a row at a time (HomeController::stepFrom).
  if (_controller.showsTimeline()) {
    _controller.openDetail({id}, 0);
    return;
  }
  const QList<qint64> ids = idsOf(*_recentsModel);
  _controller.openDetail(ids, static_cast<int>(ids.indexOf(id)));
}

// The views scroll themselves: the marked tile is scrolled into its own view.
void HomeScreen::_revealSelected() {
  _revealWhenRead = false;
  if (_controller.showsSearchResults()) {
    // The detail panel steps through every result: past the rows read, the grid reads on until
    // the tile is there.
    const ResultRows& rows = _controller.resultRows();
    const std::optional<qint64> selected = _controller.selectedMediaId();
    if (selected && !rows.row(*selected) && rows.hasUnread()) {
      _revealWhenRead = true;
      _controller.readMoreResults();
      return;
    }
    revealMarkedTile(*_results->grid(), SearchResultsModel::SelectedRole);
  } else if (_controller.recentsBody() == RecentsBody::grid || _controller.recentsBody() == RecentsBody::list) {
    QAbstractItemView& view = _controller.recentsBody() == RecentsBody::grid ? static_cast<QAbstractItemView&>(*_grid)
                                                                             : static_cast<QAbstractItemView&>(*_list);
    if (!_controller.showsTimeline()) {
      revealMarkedTile(view, RecentsModel::SelectedRole);
      return;
    }
    // A million rows are not searched for the mark: the controller knows the row.
    const std::optional<qint64> selected = _controller.selectedMediaId();
    const std::optional<int> row = selected ? _controller.timelineRowOf(*selected) : std::nullopt;
    if (row) revealTile(view, _controller.timeline().index(*row));
  }
}

void HomeScreen::_readMoreResultsWhenNear() {
  const ResultRows& rows = _controller.resultRows();
  if (!_results->isVisible() || !rows.hasUnread() || rows.reading()) return;
  const QAbstractItemView* grid = _results->grid();
  // What the rows read reach below the view's bottom; none while the grid shows nothing.
  const QScrollBar* bar = grid->verticalScrollBar();
  const int below = grid->isVisible() ? bar->maximum() - bar->value() : 0;
  if (below < 2 * grid->viewport()->height()) _controller.readMoreResults();
}

// Opens the file in the program the desktop associates with it, without waiting.
void HomeScreen::_openFile(int row) {
  if (const std::optional<MediaItem> item = recentItemAt(_controller, *_recentsModel, row)) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(item->filePath));
  }
}

}  // namespace zentu
