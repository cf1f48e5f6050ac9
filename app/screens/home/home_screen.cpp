#include "app/screens/home/home_screen.h"

#include "app/screens/home/home_banners.h"
#include "app/screens/home/home_banners_view.h"
#include "app/screens/home/home_controller.h"
#include "app/screens/home/home_texts.h"
#include "app/screens/home/media_type_switch.h"
#include "app/screens/home/readiness_banner.h"
#include "app/screens/home/search_chips.h"
#include "app/screens/home/browse_texts.h"
#include "app/screens/home/insights_card.h"
#include "app/screens/home/search_field.h"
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
#include "app/widgets/needs_account_note.h"
#include "app/widgets/photo_grid_view.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"
#include "app/widgets/watcher_status_pill.h"

#include <QBoxLayout>
#include <QChildEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>

namespace zentu {
namespace {

// The header puts its buttons beside the title from this width on, else under it.
constexpr int kHeaderWideWidth = 520;

QLabel* namedLabel(const char* name, const char* textStyle, QWidget* parent) {
  QLabel* label = plainLabel(QString(), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setProperty(style::kTextStyle, textStyle);
  return label;
}

QPushButton* makeButton(const char* name, const QString& text, const char* kind, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty(style::kKind, kind);
  return button;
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

// The marked tile of a view (the item the detail panel shows) becomes its current one and is
// scrolled into the page's view; nothing when the view marks none.
void revealMarkedTile(QAbstractItemView& view, int selectedRole, QScrollArea& page) {
  const QModelIndexList marked =
      view.model()->match(view.model()->index(0, 0), selectedRole, true, 1, Qt::MatchExactly);
  if (marked.isEmpty()) return;
  view.setCurrentIndex(marked.front());
  // A grid that scrolls itself brings the tile into its own view.
  view.scrollTo(marked.front());
  // Once the page has taken the height the view grew to, else the page could not scroll far
  // enough: the views and the page lay themselves out from the event queue, so the layouts still
  // pending (and the view's own delayed one) are run first; on a busy machine one turn of the
  // queue was not always enough.
  QMetaObject::invokeMethod(
      &view,
      [&view, &page, index = QPersistentModelIndex(marked.front())] {
        if (!index.isValid()) return;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view.doItemsLayout();
        const QRect tile = view.visualRect(index);
        const QRect onPage(view.viewport()->mapTo(page.widget(), tile.topLeft()), tile.size());
        // Its far edge first, then its near one: a tile taller than the page shows its top.
        page.ensureVisible(onPage.right() + 1, onPage.bottom() + 1, 0, 0);
        page.ensureVisible(onPage.left(), onPage.top(), 0, 0);
      },
      Qt::QueuedConnection);
}

QList<qint64> idsOf(const RecentsModel& model) {
  QList<qint64> ids;
  for (const MediaItem& item : model.items()) {
    if (item.id) ids << *item.id;
  }
  return ids;
}

}  // namespace

HomeScreen::HomeScreen(HomeController& controller, QWidget* parent) : HomeScreen(controller, SearchResultHooks{}, parent) {}

HomeScreen::HomeScreen(HomeController& controller, SearchResultHooks hooks, QWidget* parent)
    : QWidget(parent), _controller(controller), _thumbnails(std::make_unique<ThumbnailCache>()) {
  setObjectName(QStringLiteral("homeScreen"));
  _recentsModel = new RecentsModel(*_thumbnails, QTimeZone::systemTimeZone(), this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* topBar = new QWidget(this);
  topBar->setObjectName(QStringLiteral("homeTopBar"));
  auto* topRow = new QHBoxLayout(topBar);
  topRow->setContentsMargins(16, 8, 16, 8);
  topRow->addStretch(1);
  _pill = new WatcherStatusPill(_controller.pill(), topBar);
  topRow->addWidget(_pill);
  outer->addWidget(topBar);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  outer->addLayout(body, 1);

  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("homeScroll"));
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->installEventFilter(this);
  // The bar shows and hides through the container the scroll area keeps it in.
  _scroll->verticalScrollBar()->parentWidget()->installEventFilter(this);
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("homeColumn"));
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(24, 8, 24, 24);
  columnLayout->setSpacing(12);

  columnLayout->addWidget(_buildHeader());

  _bannersSlot = new QWidget(column);
  _bannersSlot->setObjectName(QStringLiteral("homeBannersSlot"));
  auto* banners = new QVBoxLayout(_bannersSlot);
  banners->setContentsMargins(0, 0, 0, 0);
  _errorBanner = new ErrorBanner(_bannersSlot);
  _errorBanner->setObjectName(QStringLiteral("homeErrorBanner"));
  banners->addWidget(_errorBanner);
  _searchEngineBanner = new SearchEngineBanner(_bannersSlot);
  banners->addWidget(_searchEngineBanner);
  _readinessBanner = new ReadinessBanner(_bannersSlot);
  banners->addWidget(_readinessBanner);
  connect(_searchEngineBanner, &SearchEngineBanner::retryClicked, &_controller, &HomeController::retryDownload);
  columnLayout->addWidget(_bannersSlot);

  _searchSlot = new QWidget(column);
  _searchSlot->setObjectName(QStringLiteral("homeSearchSlot"));
  new QVBoxLayout(_searchSlot);
  _searchSlot->layout()->setContentsMargins(0, 0, 0, 0);
  _searchSlot->layout()->addWidget(_buildSearchGroup());
  columnLayout->addWidget(_searchSlot);

  _mediaSwitch = new MediaTypeSwitch(column);
  columnLayout->addWidget(_mediaSwitch);
  connect(_mediaSwitch, &MediaTypeSwitch::chosen, this, [this](const QString& value) {
    if (value != _controller.mediaTypeFilter()) _controller.setMediaTypeFilter(value);
  });

  _insightsSlot = new QWidget(column);
  _insightsSlot->setObjectName(QStringLiteral("homeInsightsSlot"));
  new QVBoxLayout(_insightsSlot);
  _insightsSlot->layout()->setContentsMargins(0, 0, 0, 0);
  columnLayout->addWidget(_insightsSlot);

  _scanPanels = _buildScanPanels();
  columnLayout->addWidget(_scanPanels);
  _insightsSlot->layout()->addWidget(new LibraryInsightsCard(
      _controller, InsightsCardHooks{hooks.aiIntegrationEnabled, hooks.cloudEnabled, hooks.clipboard, hooks.showNotice},
      _insightsSlot));
  // A finished run's result is told once, in the window's brief notice, and goes by itself.
  if (hooks.showNotice) {
    connect(&_controller, &HomeController::notice, this,
            [show = hooks.showNotice](const QString& text) { show(text, kRunResultNoticeMs); });
  }
  _results = new SearchResultsSection(_controller, *_thumbnails, std::move(hooks), column);
  columnLayout->addWidget(_results);
  _recents = _buildRecents();
  columnLayout->addWidget(_recents);
  columnLayout->addStretch(1);
  for (QWidget* slot : {_bannersSlot, _searchSlot, _insightsSlot, _scanPanels}) new CollapsingSlot(slot);
  _scroll->setWidget(column);
  _reserveScrollBarRoom();
  body->addWidget(_scroll, 1);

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
  connect(&_controller, &HomeController::scrollToTopRequested, this,
          [this] { _scroll->verticalScrollBar()->setValue(0); });
  // Rows landing grow the page (its range), the user moves through it (its value).
  connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &HomeScreen::_readMoreResultsWhenNear);
  connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &HomeScreen::_readMoreResultsWhenNear);
  // So do the results' grid, which scrolls itself, once it is shown.
  const auto readMoreWhenShown = [this] {
    if (_results->grid()->isVisible()) _readMoreResultsWhenNear();
  };
  connect(_results->grid()->verticalScrollBar(), &QScrollBar::valueChanged, this, readMoreWhenShown);
  // Its range changes inside a layout pass: judged once the pass is over.
  connect(_results->grid()->verticalScrollBar(), &QScrollBar::rangeChanged, this, readMoreWhenShown, Qt::QueuedConnection);
  _sync();
}

HomeScreen::~HomeScreen() = default;

QWidget* HomeScreen::_buildHeader() {
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("homeHeader"));
  _headerLayout = new QBoxLayout(QBoxLayout::LeftToRight, header);
  _headerLayout->setContentsMargins(0, 0, 0, 0);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  _headerTitle = namedLabel("homeHeaderTitle", style::kTitleLarge, header);
  _headerTitle->setMinimumWidth(1);
  // Beside the buttons a long headline wraps instead of running under them.
  _headerTitle->setWordWrap(true);
  _headerSubtitle = namedLabel("homeHeaderSubtitle", style::kBodyMedium, header);
  _headerSubtitle->setProperty(style::kTone, style::kToneMuted);
  titles->addWidget(_headerTitle);
  titles->addWidget(_headerSubtitle);
  _uploadNeedsAccount = needsAccountNote(_controller.account(), kNeedsAccountOpenSettings, header);
  titles->addWidget(_uploadNeedsAccount);
  _headerLayout->addLayout(titles, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  _cancelScan = makeButton("homeCancelScanButton", QStringLiteral("Cancel"), style::kOutlined, header);
  _cancelScan->setIcon(glyphIcon(Glyph::stop));
  _cancelUpload = makeButton("homeCancelUploadButton", QStringLiteral("Cancel upload"), style::kOutlined, header);
  _cancelUpload->setIcon(glyphIcon(Glyph::stop));
  _uploadPending = makeButton("homeUploadPendingButton", QString(), style::kTonal, header);
  _uploadPending->setIcon(glyphIcon(Glyph::upload));
  _startScan = makeButton("homeStartScanButton", QStringLiteral("Start scan"), style::kFilled, header);
  _startScan->setIcon(glyphIcon(Glyph::play, false, QPalette::HighlightedText));
  _addFolder = makeButton("homeAddFolderButton", QStringLiteral("Add a folder"), style::kFilled, header);
  _addFolder->setIcon(glyphIcon(Glyph::newFolder, false, QPalette::HighlightedText));
  buttons->addWidget(_addFolder);
  buttons->addWidget(_cancelScan);
  buttons->addWidget(_cancelUpload);
  buttons->addWidget(_uploadPending);
  buttons->addWidget(_startScan);
  buttons->addStretch(0);
  _headerLayout->addLayout(buttons);

  connect(_cancelScan, &QPushButton::clicked, &_controller, &HomeController::cancelScan);
  connect(_cancelUpload, &QPushButton::clicked, &_controller, &HomeController::cancelUpload);
  connect(_uploadPending, &QPushButton::clicked, &_controller, &HomeController::triggerUpload);
  connect(_startScan, &QPushButton::clicked, &_controller, &HomeController::startScan);
  connect(_addFolder, &QPushButton::clicked, &_controller, &HomeController::addFolder);
  return header;
}

// The field, the thinking line under it while a coordinator exists, the timing line and the
// chip row.
QWidget* HomeScreen::_buildSearchGroup() {
  _searchGroup = new QWidget;
  _searchGroup->setObjectName(QStringLiteral("homeSearchGroup"));
  auto* layout = new QVBoxLayout(_searchGroup);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  SearchRoadController& road = _controller.searchRoad();
  _searchField = new SearchField(road, _searchGroup);
  // The field, or the empty-library hint in its place, then the private-mode button.
  _searchRow = new QHBoxLayout();
  _searchRow->setSpacing(8);
  _searchRow->addWidget(_searchField, 1);
  layout->addLayout(_searchRow);
  _shimmer = new CloudThinkingShimmer(nullptr, _controller.timers(), _searchGroup);
  _shimmer->setObjectName(QStringLiteral("homeThinkingShimmer"));
  layout->addWidget(_shimmer);
  _timingLine = namedLabel("homeSearchTimingLine", style::kBodySmall, _searchGroup);
  _timingLine->setProperty(style::kTone, style::kToneMuted);
  layout->addWidget(_timingLine);
  _chips = new SearchChipRow(road, _searchGroup);
  layout->addWidget(_chips);
  return _searchGroup;
}

void HomeScreen::installBanners(HomeBanners& banners) {
  _banners = &banners;
  auto* bannerLayout = static_cast<QBoxLayout*>(_bannersSlot->layout());
  bannerLayout->insertWidget(bannerLayout->indexOf(_errorBanner), new SessionExpiredBanner(banners, _bannersSlot));
  bannerLayout->insertWidget(bannerLayout->indexOf(_readinessBanner), new ReindexBanner(banners, _bannersSlot));
  bannerLayout->insertWidget(bannerLayout->indexOf(_readinessBanner), new ResyncNotice(banners, _bannersSlot));
  bannerLayout->addWidget(new NothingIndexedCard(banners, _bannersSlot));
  _searchRow->insertWidget(1, new EmptyLibraryHint(banners, _searchField, _searchGroup), 1);
  _searchRow->addWidget(new PrivateModeButton(banners, _searchGroup), 0, Qt::AlignVCenter);
  auto* groupLayout = static_cast<QBoxLayout*>(_searchGroup->layout());
  groupLayout->insertWidget(1, new PrivateModeStrip(banners, _searchGroup));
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
  _scanBar = new QProgressBar(_scanProgress);
  _scanBar->setRange(0, 0);  // indeterminate
  _scanBar->setTextVisible(false);
  _scanBar->setMaximumHeight(4);
  _scanLine = namedLabel("homeScanProgressLine", style::kBodyMedium, _scanProgress);
  _videoLine = namedLabel("homeScanVideoLine", style::kBodySmall, _scanProgress);
  _videoLine->setProperty(style::kTone, style::kToneMuted);
  progress->addWidget(_scanBar);
  progress->addWidget(_scanLine);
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
  _recentsTitle = namedLabel("homeRecentsTitle", style::kTitleMedium, _titleRow);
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
  titleRow->addStretch(1);
  titleRow->addWidget(_viewToggle);
  layout->addWidget(_titleRow);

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
  _list->setItemDelegate(new RecentListDelegate(*_recentsModel, _list));
  _list->setGrowsWithContent(true);
  layout->addWidget(_list);

  _idleBody = new QWidget(section);
  _idleBody->setObjectName(QStringLiteral("homeIdleBody"));
  auto* idle = new QVBoxLayout(_idleBody);
  auto* idleIcon = new GlyphLabel(Glyph::photoLibrary, 64, QPalette::PlaceholderText, _idleBody);
  idleIcon->setObjectName(QStringLiteral("homeIdleIcon"));
  _idleText = namedLabel("homeIdleText", style::kBodyLarge, _idleBody);
  _idleText->setAlignment(Qt::AlignCenter);
  idle->addWidget(idleIcon, 0, Qt::AlignHCenter);
  idle->addWidget(_idleText);
  layout->addWidget(_idleBody);

  _recentNote = namedLabel("homeRecentNote", style::kBodyMedium, section);
  _recentNote->setProperty(style::kTone, style::kToneMuted);
  layout->addWidget(_recentNote);

  _recentSearches = new QListWidget(section);
  _recentSearches->setObjectName(QStringLiteral("homeRecentSearches"));
  _recentSearches->setFrameShape(QFrame::NoFrame);
  _recentSearches->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(_recentSearches);

  connect(_modeButton, &QToolButton::clicked, this, &HomeScreen::_showRecentMenu);
  connect(_viewToggle, &QToolButton::clicked, &_controller, &HomeController::toggleRecentViewStyle);
  connect(_list, &RecentItemView::openRequested, this, [this](const QModelIndex& index) { _openRow(index.row()); });
  connect(_list, &RecentItemView::moreRequested, this,
          [this](const QModelIndex& index, const QPoint& pos) { _showItemMenu({index.row()}, pos); });
  connect(_grid, &PhotoGridView::activated, this, [this](const QModelIndex& index) { _openRow(index.row()); });
  connect(_grid, &PhotoGridView::menuRequested, this,
          [this](const QModelIndex& index, const QPoint& pos) { _showItemMenu(_grid->menuRows(index), pos); });
  connect(_grid, &PhotoGridView::openFileRequested, this, [this](const QModelIndex& index) { _openFile(index.row()); });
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

void HomeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _updateHeaderDirection();
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
  // The viewport takes its new width after this screen's own resize (the scroll area lays it
  // out in its resize), so its resize is where the width is known.
  if (watched == _scroll->viewport() && event->type() == QEvent::Resize) _updateHeaderDirection();
  if (watched == _scroll->verticalScrollBar()->parentWidget() &&
      (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    _reserveScrollBarRoom();
  }
  return QWidget::eventFilter(watched, event);
}

int HomeScreen::_hiddenScrollBarWidth() const {
  const QScrollBar* bar = _scroll->verticalScrollBar();
  return bar->isVisibleTo(_scroll) ? 0 : bar->sizeHint().width();
}

void HomeScreen::_reserveScrollBarRoom() {
  // The page keeps the scroll bar's room whether the bar shows or not, so that its content does
  // not move sideways when it grows past the window or shrinks back.
  _scroll->widget()->layout()->setContentsMargins(24, 8, 24 + _hiddenScrollBarWidth(), 24);
}

void HomeScreen::_updateHeaderDirection() {
  // The width the page has with the scroll bar shown, whether it shows or not.
  const int width = _scroll->viewport()->width() - _hiddenScrollBarWidth();
  const auto direction = width >= kHeaderWideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (_headerLayout->direction() != direction) _headerLayout->setDirection(direction);
}

void HomeScreen::_sync() {
  if (_searchField != nullptr) {
    const std::optional<BrowseFilter>& browsing = _controller.browse().filter();
    const QString hint = _controller.pictureModelAbsence() ? search_texts::kFieldHintWithoutPictureModel
                                                           : search_texts::kFieldHint;
    _searchField->setPlaceholderText(browsing ? browse_texts::searchWithinHint(browseFilterLabel(*browsing)) : hint);
  }
  const HomeHeaderModel header = _controller.header();
  _headerTitle->setText(header.title);
  _headerSubtitle->setText(header.subtitle.value_or(QString()));
  _headerSubtitle->setVisible(header.subtitle.has_value());
  _cancelScan->setVisible(header.showCancelScan);
  _cancelUpload->setVisible(header.showCancelUpload);
  _uploadPending->setVisible(header.pendingButtonText.has_value());
  _uploadPending->setText(header.pendingButtonText.value_or(QString()));
  _uploadPending->setEnabled(header.pendingButtonEnabled);
  _uploadNeedsAccount->setVisible(header.uploadNeedsAccount);
  _startScan->setVisible(header.showStartScan);
  _startScan->setEnabled(header.startScanEnabled);
  _addFolder->setVisible(header.showAddFolder);
  _addFolder->setEnabled(header.addFolderEnabled);

  _errorBanner->setText(_controller.errorText().value_or(QString()));
  _errorBanner->setVisible(_controller.errorText().has_value());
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

  _searchGroup->setVisible(_controller.showsSearchGroup() || (_banners != nullptr && _banners->emptyLibraryHint()));
  SearchCoordinator* coordinator = _controller.coordinator();
  BoolNotifier* thinking = coordinator != nullptr ? &coordinator->cloudThinking() : nullptr;
  // The line shows itself while the coordinator waits on the cloud; none without a coordinator.
  if (thinking != _shimmerFollows) {
    _shimmerFollows = thinking;
    _shimmer->setActive(thinking);
  }
  // The line counts the results as the line over them does: the rows shown.
  const std::optional<MediaCounts> shownCounts = _controller.resultRows().counts();
  const std::optional<QString> timing =
      _controller.searchRoad().footerText(shownCounts ? std::optional<qint64>(shownCounts->items) : std::nullopt);
  _timingLine->setVisible(timing.has_value());
  _timingLine->setText(timing.value_or(QString()));
  _chips->sync();
  // A group shown only for the empty-library hint offers nothing to search: no chips.
  if (!_controller.showsSearchGroup()) _chips->hide();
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

  const RecentsBody body = _controller.recentsBody();
  _titleRow->setVisible(_controller.showsRecentTitleRow());
  _recentsTitle->setText(_controller.recentSectionTitle());
  _viewToggle->setVisible(_controller.showsRecentViewToggle());
  const bool grid = _controller.recentViewStyle() == QStringLiteral("grid");
  _viewToggle->setToolTip(grid ? QStringLiteral("Switch to list view") : QStringLiteral("Switch to grid view"));
  _viewToggle->setIcon(glyphIcon(grid ? Glyph::viewList : Glyph::viewGrid, false, QPalette::PlaceholderText));

  _recentsModel->setItems(_controller.visibleRecentItems());
  _grid->setSections(_recentsModel->daySections());
  _recentsModel->setSelectedId(_controller.selectedMediaId());
  _placeholder->setVisible(body == RecentsBody::loading);
  _grid->setVisible(body == RecentsBody::grid);
  _list->setVisible(body == RecentsBody::list);
  _idleBody->setVisible(body == RecentsBody::idle);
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
      _recentSearches->setFixedHeight(_recentSearches->count() * (_recentSearches->sizeHintForRow(0) + 2) + 4);
    }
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

// Only "Clear" acts, and only while the page is still there; the mode in force when the dialog
// closes decides what is cleared.
void HomeScreen::_confirmClearList() {
  const home::ClearListDialogText text = home::clearListDialogText(_controller.recentViewMode());
  auto* dialog = new QMessageBox(QMessageBox::NoIcon, text.title, text.body, QMessageBox::NoButton, this);
  dialog->setObjectName(QStringLiteral("homeClearListDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  QPushButton* clear = dialog->addButton(QStringLiteral("Clear"), QMessageBox::AcceptRole);
  clear->setObjectName(QStringLiteral("homeClearListConfirm"));
  clear->setProperty(style::kKind, style::kFilled);
  QPointer<HomeScreen> guard(this);
  connect(dialog, &QMessageBox::buttonClicked, this, [this, guard, clear](QAbstractButton* button) {
    if (guard && button == clear) _controller.clearRecentList();
  });
  dialog->open();
}

void HomeScreen::_showItemMenu(const std::vector<int>& rows, const QPoint& globalPos) {
  QList<qint64> ids;
  for (int row : rows) {
    if (row < 0 || row >= static_cast<int>(_recentsModel->items().size())) continue;
    if (const std::optional<qint64> id = _recentsModel->items()[static_cast<size_t>(row)].id) ids << *id;
  }
  if (ids.isEmpty()) return;
  QMenu menu;
  menu.setObjectName(QStringLiteral("homeRecentItemMenu"));
  QAction* remove = menu.addAction(ids.size() == 1 ? QStringLiteral("Remove from this list")
                                                   : QStringLiteral("Remove %1 from this list").arg(ids.size()));
  remove->setObjectName(QStringLiteral("homeRecentRemoveAction"));
  QPointer<HomeScreen> guard(this);
  if (menu.exec(globalPos) != remove || !guard) return;
  for (qint64 id : ids) _controller.removeRecentItem(id);
}

void HomeScreen::_openRow(int row) {
  if (row < 0 || row >= static_cast<int>(_recentsModel->items().size())) return;
  const std::optional<qint64> id = _recentsModel->items()[static_cast<size_t>(row)].id;
  if (!id) return;
  const QList<qint64> ids = idsOf(*_recentsModel);
  _controller.openDetail(ids, static_cast<int>(ids.indexOf(*id)));
}

// The views grow with their rows inside the page, so it is the page that scrolls.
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
    revealMarkedTile(*_results->grid(), SearchResultsModel::SelectedRole, *_scroll);
  } else if (_controller.recentsBody() == RecentsBody::grid) {
    revealMarkedTile(*_grid, RecentsModel::SelectedRole, *_scroll);
  } else if (_controller.recentsBody() == RecentsBody::list) {
    revealMarkedTile(*_list, RecentsModel::SelectedRole, *_scroll);
  }
}

void HomeScreen::_readMoreResultsWhenNear() {
  const ResultRows& rows = _controller.resultRows();
  if (!_results->isVisible() || !rows.hasUnread() || rows.reading()) return;
  const PhotoGridView* grid = _results->grid();
  const int viewHeight = _scroll->viewport()->height();
  // The grid scrolls itself: what lies below its own view is below the page's too.
  const QScrollBar* own = grid->verticalScrollBar();
  const int gridBottom =
      grid->isVisible() ? grid->mapTo(_scroll->viewport(), QPoint(0, grid->height())).y() + own->maximum() - own->value() : 0;
  if (gridBottom < 3 * viewHeight) _controller.readMoreResults();
}

// Opens the file in the program the desktop associates with it, without waiting.
void HomeScreen::_openFile(int row) {
  if (row < 0 || row >= static_cast<int>(_recentsModel->items().size())) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(_recentsModel->items()[static_cast<size_t>(row)].filePath));
}

}  // namespace zentu
