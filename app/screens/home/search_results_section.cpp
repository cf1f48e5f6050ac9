// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/search_results_section.h"

#include "app/screens/home/browse_texts.h"

#include "app/screens/home/browse_controller.h"
#include "app/screens/home/empty_results_texts.h"
#include "app/screens/home/home_empty_state.h"
#include "app/screens/home/home_controller.h"
#include "app/screens/home/recents_placeholder.h"
#include "app/screens/home/result_rows.h"
#include "app/screens/home/search_results_model.h"
#include "app/screens/home/search_road_controller.h"
#include "app/screens/home/search_texts.h"
#include "app/screens/home/trip_rename_dialog.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/photo_grid_view.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace zentu {

SearchResultsSection::SearchResultsSection(HomeController& controller, ThumbnailCache& thumbnails, SearchResultHooks hooks,
                                           QWidget* parent)
    : QWidget(parent), _controller(controller), _hooks(std::move(hooks)) {
  setObjectName(QStringLiteral("homeSearchResults"));
  _model = new SearchResultsModel(thumbnails, QTimeZone::systemTimeZone(), this);
  auto* layout = new QVBoxLayout(this);
  _layout = layout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Every kind of result (a query's, a chip's, a filter's, similar photos) heads its tiles alike:
  // the title, the count line in regular weight beside it, as the grid's day headers show theirs,
  // and the ways out at the end of the line.
  _header = new QWidget(this);
  _header->setObjectName(QStringLiteral("homeResultsHeader"));
  auto* header = new QHBoxLayout(_header);
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(12);
  _title = plainLabel(QString(), _header);
  _title->setObjectName(QStringLiteral("homeResultsTitle"));
  _title->setProperty(style::kTextStyle, style::kTitleMedium);
  _countLine = new ElidedLabel(_header);
  _countLine->setObjectName(QStringLiteral("homeResultsCountLine"));
  _countLine->setProperty(style::kTextStyle, style::kBodyMedium);
  _countLine->setProperty(style::kTone, style::kToneMuted);
  // The title keeps its words; the count line takes the room left, and gives it up first.
  _countLine->setSizePolicy(QSizePolicy::Ignored, _countLine->sizePolicy().verticalPolicy());
  _clearFilters = new QPushButton(search_texts::kClearFilters, _header);
  _clearFilters->setObjectName(QStringLiteral("homeClearFiltersButton"));
  // The ways out are chips, as tall as the filter chips above them: a taller button made the
  // header's line, and pushed the tiles, lower.
  _clearFilters->setProperty(style::kKind, style::kChip);
  _clearFilters->setIcon(glyphIcon(Glyph::close, false, QPalette::Highlight));
  _renameTripButton = new QPushButton(browse_texts::kRenameTrip, _header);
  _renameTripButton->setObjectName(QStringLiteral("homeRenameTripButton"));
  _renameTripButton->setProperty(style::kKind, style::kChip);
  _backToAssistant = new QPushButton(browse_texts::kBackToAssistant, _header);
  _backToAssistant->setObjectName(QStringLiteral("homeBackToAssistantButton"));
  _backToAssistant->setProperty(style::kKind, style::kChip);
  _backToAssistant->setIcon(glyphIcon(Glyph::arrowBack, false, QPalette::Highlight));
  _similarClose = new QToolButton(_header);
  _similarClose->setObjectName(QStringLiteral("homeSimilarClose"));
  _similarClose->setIcon(glyphIcon(Glyph::close, false, QPalette::PlaceholderText));
  _similarClose->setIconSize(QSize(18, 18));
  _similarClose->setAutoRaise(true);
  _similarClose->setToolTip(search_texts::kClearTooltip);
  _similarClose->setAccessibleName(search_texts::kClearTooltip);
  header->addWidget(_title, 0, Qt::AlignBaseline);
  header->addWidget(_countLine, 1, Qt::AlignBaseline);
  header->addWidget(_backToAssistant, 0, Qt::AlignVCenter);
  header->addWidget(_renameTripButton, 0, Qt::AlignVCenter);
  header->addWidget(_clearFilters, 0, Qt::AlignVCenter);
  header->addWidget(_similarClose, 0, Qt::AlignVCenter);
  layout->addWidget(_header);

  _notices = new QWidget(this);
  _notices->setObjectName(QStringLiteral("homeResultNotices"));
  _noticeLayout = new QVBoxLayout(_notices);
  _noticeLayout->setContentsMargins(0, 4, 0, 0);
  _noticeLayout->setSpacing(2);
  layout->addWidget(_notices);
  // The tiles stand 8 pixels under the header, or under its notices; right under the chips' row
  // when the header stands there (the first day's header has room of its own above its words).
  _headerGap = new QSpacerItem(0, kHeaderGap, QSizePolicy::Minimum, QSizePolicy::Fixed);
  layout->addItem(_headerGap);

  _grid = new PhotoGridView(thumbnails, this);
  _grid->setObjectName(QStringLiteral("homeResultsGrid"));
  _grid->setAccessibleName(search_texts::kResultsGridName);
  _grid->setModel(_model);
  _grid->setDoubleClickOpensFile(_controller.timers());
  layout->addWidget(_grid, 1);
  _placeholder = new RecentsPlaceholder(this);
  _placeholder->setObjectName(QStringLiteral("homeResultsPlaceholder"));
  layout->addWidget(_placeholder);

  _empty = new HomeEmptyState(Glyph::search, this);
  _empty->setObjectName(QStringLiteral("homeResultsEmptyState"));
  _empty->sentence()->setObjectName(QStringLiteral("homeResultsEmpty"));
  layout->addWidget(_empty, 1);

  _remote = new RemoteResultsSection(hooks.openRequest, hooks.showNotice, this);
  layout->addWidget(_remote);

  auto* showMoreRow = new QHBoxLayout;
  showMoreRow->setContentsMargins(0, 16, 0, 0);
  _showMore = new QPushButton(search_texts::kShowMore, this);
  _showMore->setObjectName(QStringLiteral("homeShowMoreButton"));
  _showMore->setProperty(style::kKind, style::kOutlined);
  _showMore->setIcon(glyphIcon(Glyph::expandMore, false, QPalette::Highlight));
  showMoreRow->addStretch(1);
  showMoreRow->addWidget(_showMore);
  showMoreRow->addStretch(1);
  layout->addLayout(showMoreRow);
  // The height the tiles leave when they take only their rows.
  layout->addStretch(0);

  SearchRoadController& road = _controller.searchRoad();
  connect(_clearFilters, &QPushButton::clicked, &_controller, &HomeController::clearAllFilters);
  connect(_backToAssistant, &QPushButton::clicked, &_controller, &HomeController::openAssistant);
  connect(_renameTripButton, &QPushButton::clicked, this, &SearchResultsSection::_renameTrip);
  connect(_similarClose, &QToolButton::clicked, &road, &SearchRoadController::clearFindSimilar);
  connect(_showMore, &QPushButton::clicked, &road, &SearchRoadController::showMore);
  connect(_empty, &HomeEmptyState::chipChosen, this, &SearchResultsSection::_chooseSuggestion);
  // Told once the grid has laid its rows out for a new width or new rows: their height is read
  // then.
  connect(_grid, &PhotoGridView::shownRowsChanged, this, &SearchResultsSection::_fitGrid);
  connect(_grid, &PhotoGridView::activated, this, [this](const QModelIndex& index) { _controller.openResult(index.row()); });
  connect(_grid, &PhotoGridView::openFileRequested, this, [this](const QModelIndex& index) { _openFile(index.row()); });
  connect(_grid, &PhotoGridView::menuRequested, this,
          [this](const QModelIndex& index, const QPoint& globalPos) { _showMenu(index.row(), globalPos); });
  // The model follows the rows whether the grid shows or not: it reads them where they are.
  connect(&_controller.resultRows(), &ResultRows::changed, this, &SearchResultsSection::_followRows);
  connect(&_controller.resultRows(), &ResultRows::rowReplaced, this, [this](int position) {
    if (_controller.resultRows().generation() == _rowsShown) _model->rowReplaced(position);
  });
  sync();
}

int SearchResultsSection::headerLeastWidth() const {
  constexpr int kLeastCountLine = 120;
  QLayout* line = _header->layout();
  const int whole = line->sizeHint().width();
  if (_countLine->isHidden()) return whole;
  // The line's own hint leaves the count line out (its width policy ignores its hint): what it
  // counts of it is taken off, and the least the count line keeps is added.
  const int counted = line->itemAt(line->indexOf(_countLine))->sizeHint().width();
  const int count = _countLine->sizeHint().width();
  return whole - counted + std::min(count, kLeastCountLine);
}

void SearchResultsSection::takeHeaderBack() {
  if (_header->parentWidget() == this) return;
  _header->setParent(this);
  _layout->insertWidget(0, _header);
  _fitHeaderGap();
}

void SearchResultsSection::_fitGrid() {
  int most = QWIDGETSIZE_MAX;
  if (!_remote->isHidden() && _grid->model()->rowCount() > 0) {
    const std::int64_t rows = _grid->gridLayout().contentHeight() + 2 * _grid->frameWidth();
    most = static_cast<int>(std::min<std::int64_t>(rows, QWIDGETSIZE_MAX));
  }
  if (_grid->maximumHeight() != most) _grid->setMaximumHeight(most);
}

void SearchResultsSection::_fitHeaderGap() {
  const int gap = _header->parentWidget() == this || !_notices->isHidden() ? kHeaderGap : 0;
  if (_headerGap->sizeHint().height() == gap) return;
  _headerGap->changeSize(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed);
  _layout->invalidate();
}

// The rows of the results shown only grow until other results are shown: only the new ones are
// added.
void SearchResultsSection::_followRows() {
  const ResultRows& rows = _controller.resultRows();
  if (rows.generation() != _rowsShown) {
    _rowsShown = rows.generation();
    _model->showRows(rows.rows());
  } else {
    _model->showAppended();
  }
  _updateSections();
}

void SearchResultsSection::_updateSections() {
  // A filter's own photos are shown by day; a query's answer (also one within a filter) by rank.
  const BrowseController& browse = _controller.browse();
  const bool browsing = browse.filter().has_value() && browse.sharedResults() != nullptr &&
                        _controller.searchRoad().displayed().base == browse.sharedResults();
  _grid->setSections(browsing ? _model->daySections() : std::vector<PhotoGridSection>{});
}

void SearchResultsSection::sync() {
  SearchRoadController& road = _controller.searchRoad();
  const std::optional<MediaItem>& source = road.findSimilarSource();
  const std::optional<QString> title =
      source ? std::optional<QString>(search_texts::similarToText(source->filePath)) : road.resultsHeaderTitle();
  _header->setVisible(title.has_value() && (_header->parentWidget() == this || !isHidden()));
  _title->setText(title.value_or(QString()));
  _clearFilters->setVisible(road.showsClearFilters());
  _similarClose->setVisible(source.has_value());
  _backToAssistant->setVisible(road.showsBackToAssistant());
  const std::optional<BrowseFilter>& browsing = _controller.browse().filter();
  _renameTripButton->setVisible(browsing && std::holds_alternative<TripBrowseFilter>(*browsing));
  const HandoffBrowseFilter* handoff = _controller.browse().handoff();
  _remote->setEntries(handoff != nullptr && road.resultsGridActive() ? handoff->remoteEntries
                                                                     : std::vector<RemoteResultEntry>{});
  _fitGrid();

  _followRows();
  const ResultRows& rows = _controller.resultRows();
  _model->setSelectedId(_controller.selectedMediaId());
  // The line counts every result still stored, read or not: it waits for the count, and says
  // nothing over no results (the empty state speaks then).
  const std::optional<MediaCounts> counts = rows.counts();
  QStringList details{road.interpretation().value_or(QString()), road.resultsHeaderSubtitle().value_or(QString())};
  const bool counted = counts && counts->items > 0;
  _countLine->setFullText(counted ? search_texts::resultsCountLine(counts->items - counts->videos, counts->videos, details)
                                  : QString());
  _countLine->setVisible(counted);

  QStringList notices;
  if (std::optional<QString> read = search_texts::correctionNotice(road.corrections())) notices << *read;
  notices << search_texts::unreadWordNotices(road.unreadWords());
  for (const QString& dimension : road.unavailableDimensions()) notices << search_texts::unavailableNotice(dimension);
  if (const std::optional<QString> waiting = road.pictureWaitNotice()) notices << *waiting;
  QStringList shownNotices;
  for (int i = 0; i < _noticeLayout->count(); ++i) {
    if (auto* label = qobject_cast<QLabel*>(_noticeLayout->itemAt(i)->widget())) shownNotices << label->text();
  }
  if (notices != shownNotices) {
    while (QLayoutItem* item = _noticeLayout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const QString& notice : notices) {
      QLabel* label = plainLabel(notice, _notices);
      label->setObjectName(QStringLiteral("homeResultNotice"));
      label->setProperty(style::kTextStyle, style::kBodySmall);
      label->setProperty(style::kTone, style::kToneMuted);
      label->setWordWrap(true);
      _noticeLayout->addWidget(label);
    }
  }
  _notices->setVisible(!notices.isEmpty());
  _fitHeaderGap();

  const bool empty = _model->results().empty();
  // A filter's photos still being read show as empty tiles, not as a page with none to show; a
  // read that lasts says so.
  const BrowseController& browse = _controller.browse();
  const bool waiting = rows.reading() || (browse.pending() && !browse.slow());
  _grid->setVisible(!empty);
  _placeholder->setVisible(waiting);
  const bool emptyShown = empty && !road.isSearching() && !waiting;
  _empty->setVisible(emptyShown);
  if (emptyShown) {
    const EmptyResults reason = road.emptyResultsReason();
    _empty->setTexts(empty_results_texts::heading(reason), road.emptyResultsText());
    // Where a filter or the media type left nothing, the sentence names the way out instead.
    _offerSuggestions(reason == EmptyResults::noMatch || reason == EmptyResults::waitsForPictures ||
                      reason == EmptyResults::stillLearning);
  }
  _showMore->setVisible(road.showMoreVisible());
}

// A search that found nothing (or nothing yet) offers a few of the library's own places and trips,
// those of the most photos, read off the UI thread once for each such query; choosing one shows
// its photos in place of the search.
void SearchResultsSection::_offerSuggestions(bool offer) {
  const QString query = offer ? _controller.searchRoad().queryText() : QString();
  if (query == _suggestedFor) return;
  _suggestedFor = query;
  _suggestions.clear();
  _empty->setChips({});
  if (query.isEmpty() || !_controller.browseAvailable()) return;
  [](QPointer<SearchResultsSection> self, QString query) -> QCoro::Task<void> {
    std::vector<CategoryItem> items;
    for (const InsightCategory category : {InsightCategory::locations, InsightCategory::trips}) {
      if (!self) co_return;
      std::vector<CategoryItem> read = co_await self->_controller.browse().loadItems(category);
      items.insert(items.end(), read.begin(), read.end());
    }
    if (!self || self->_suggestedFor != query) co_return;
    std::stable_sort(items.begin(), items.end(),
                     [](const CategoryItem& a, const CategoryItem& b) { return a.photoCount > b.photoCount; });
    if (items.size() > kSuggestions) items.resize(kSuggestions);
    QStringList labels;
    for (const CategoryItem& item : items) labels << item.label;
    self->_suggestions = std::move(items);
    self->_empty->setChips(labels);
  }(this, query);
}

void SearchResultsSection::_chooseSuggestion(int index) {
  if (index < 0 || index >= static_cast<int>(_suggestions.size())) return;
  const BrowseFilter filter = browseFilterFor(_suggestions[static_cast<size_t>(index)]);
  _controller.clearAllFilters();
  _controller.selectBrowseFilter(filter);
}

void SearchResultsSection::_renameTrip() {
  const std::optional<BrowseFilter>& browsing = _controller.browse().filter();
  const auto* trip = browsing ? std::get_if<TripBrowseFilter>(&*browsing) : nullptr;
  if (trip == nullptr) return;
  [](QPointer<SearchResultsSection> self, qint64 tripId, QString current) -> QCoro::Task<void> {
    const std::optional<QString> name = co_await askTripName(self, current);
    if (!self || !name) co_return;
    const bool renamed = co_await self->_controller.browse().renameTrip(tripId, *name);
    if (!renamed && self && self->_hooks.showNotice) {
      self->_hooks.showNotice(browse_texts::kTripNotRenamed, kTripNotRenamedNoticeMs);
    }
  }(this, trip->tripId, trip->label);
}

void SearchResultsSection::_openFile(int row) {
  if (row < 0 || row >= static_cast<int>(_model->results().size())) return;
  const RankedResult result = _model->results()[static_cast<size_t>(row)];
  if (_hooks.shell != nullptr) _hooks.shell->openFile(result.item.filePath);
  if (!result.isVideo() || !_hooks.showNotice) return;
  if (const std::optional<QString> notice = search_texts::matchNotice(result.snippetTimeMs, result.frameTimeMs)) {
    _hooks.showNotice(*notice, kMatchNoticeMs);
  }
}

void SearchResultsSection::_showMenu(int row, const QPoint& globalPos) {
  const int count = static_cast<int>(_model->results().size());
  if (row < 0 || row >= count) return;
  std::vector<int> rows = _grid->menuRows(_model->index(row));
  std::erase_if(rows, [count](int r) { return r >= count; });
  QMenu menu;
  menu.setObjectName(QStringLiteral("homeResultMenu"));
  QAction* reveal = menu.addAction(search_texts::showInFolderText(rows.size()));
  reveal->setObjectName(QStringLiteral("homeResultRevealAction"));
  QAction* copy = menu.addAction(search_texts::copyPathText(rows.size()));
  copy->setObjectName(QStringLiteral("homeResultCopyPathAction"));
  QPointer<SearchResultsSection> guard(this);
  QAction* chosen = menu.exec(globalPos);
  if (!guard || chosen == nullptr) return;
  if (chosen == reveal) _reveal(rows);
  if (chosen == copy) _copyPaths(rows);
}

void SearchResultsSection::_reveal(const std::vector<int>& rows) {
  if (_hooks.shell == nullptr) return;
  QStringList paths;
  for (int row : rows) paths << _model->results()[static_cast<size_t>(row)].item.filePath;
  revealFiles(*_hooks.shell, paths);
}

void SearchResultsSection::_copyPaths(const std::vector<int>& rows) {
  QStringList paths;
  for (int row : rows) {
    if (row < static_cast<int>(_model->results().size())) paths << _model->results()[static_cast<size_t>(row)].item.filePath;
  }
  if (paths.isEmpty()) return;
  if (_hooks.clipboard) _hooks.clipboard(paths.join(u'\n'));
  if (_hooks.showNotice) _hooks.showNotice(paths.size() == 1 ? search_texts::kPathCopied : search_texts::kPathsCopied,
                                           kPathCopiedNoticeMs);
}

}  // namespace zentu
