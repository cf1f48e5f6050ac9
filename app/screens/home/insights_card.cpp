// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/insights_card.h"

#include "app/screens/home/browse_texts.h"
#include "app/screens/home/category_rows.h"
#include "app/screens/home/home_controller.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"
#include "app/utils/style_roles.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zentu {

namespace {

constexpr std::array<InsightCategory, 4> kCategories{InsightCategory::people, InsightCategory::locations,
                                                     InsightCategory::countries, InsightCategory::trips};

// A frame that runs its action on a left click while enabled.
class Tappable : public QFrame {
 public:
  Tappable(std::function<void()> action, QWidget* parent) : QFrame(parent), _action(std::move(action)) {}
  void setAction(std::function<void()> action) { _action = std::move(action); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _action) {
      auto action = _action;  // the action may rebuild this frame's parent
      action();
    }
    QFrame::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> _action;
};

qint64 insightCount(const LibraryInsights& insights, InsightCategory category) {
  switch (category) {
    case InsightCategory::people: return insights.people;
    case InsightCategory::locations: return insights.places;
    case InsightCategory::countries: return insights.countries;
    case InsightCategory::trips: return insights.trips;
  }
  return 0;
}

}  // namespace

// ---- popover

CategoryPopover::CategoryPopover(InsightCategory category, DatabaseService& database, Loader loader,
                                 std::function<void(const BrowseFilter&)> onSelected, QWidget* parent,
                                 FaceCropCache::Load faceCrops)
    : PopoverFrame(parent), _category(category), _loader(std::move(loader)), _onSelected(std::move(onSelected)) {
  setObjectName(QStringLiteral("homeCategoryPopover"));
  const QMargins shadow = contentsMargins();
  setMinimumWidth(280 + shadow.left() + shadow.right());
  setMaximumWidth(kWidestRows + shadow.left() + shadow.right());
  setMaximumHeight(kTallest + shadow.top() + shadow.bottom());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(8);
  _filterField = new QLineEdit(this);
  _filterField->setObjectName(QStringLiteral("homeCategoryFilter"));
  _filterField->setPlaceholderText(browse_texts::kFilterHint);
  _filterField->addAction(glyphIcon(Glyph::filter), QLineEdit::LeadingPosition);
  // A row of its own that hides with the field, so that no gap stays above the rows.
  auto* fieldRow = new QWidget(this);
  auto* fieldHolder = new QHBoxLayout(fieldRow);
  fieldHolder->setContentsMargins(8, 0, 8, 0);
  _filterField->setParent(fieldRow);
  fieldHolder->addWidget(_filterField);
  layout->addWidget(fieldRow);
  connect(_filterField, &QLineEdit::textChanged, this, &CategoryPopover::setFilterText);

  if (category == InsightCategory::people) {
    if (!faceCrops) {
      faceCrops = [this, &database](std::vector<qint64> faceIds) {
        // Kept at the size painted, at the screen's pixel ratio.
        const int side = static_cast<int>(std::ceil(CategoryRowDelegate::kFaceDiameter * devicePixelRatioF()));
        return loadFaceCrops(database, std::move(faceIds), side);
      };
    }
    _faces = new FaceCropCache(std::move(faceCrops), FaceCropCache::kCapacity, this);
    connect(_faces, &FaceCropCache::cropReady, this, &CategoryPopover::_repaintFace);
  }
  _model = new CategoryItemsModel(this);
  _delegate = new CategoryRowDelegate(category, _faces, this);
  _view = new CategoryRowsView(this);
  _view->setModel(_model);
  _view->setItemDelegate(_delegate);
  connect(_view, &CategoryRowsView::rowChosen, this, [this](int row) { choose(static_cast<size_t>(row)); });
  layout->addWidget(_view, 1);

  _message = plainLabel(QString(), this);
  _message->setMinimumWidth(248);
  _message->setObjectName(QStringLiteral("homeCategoryEmpty"));
  _message->setProperty(style::kTextStyle, style::kBodySmall);
  _message->setProperty(style::kTone, style::kToneMuted);
  _message->setAlignment(Qt::AlignCenter);
  _message->setWordWrap(true);
  _message->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(_message);
  fieldRow->setVisible(false);
  _showMessage(browse_texts::kLoadingItems);
}

QCoro::Task<void> CategoryPopover::refreshItems() {
  const quint64 read = ++_reads;
  QPointer<CategoryPopover> self(this);
  std::vector<CategoryItem> items;
  if (_loader) {
    std::vector<CategoryItem> loaded = co_await _loader();
    items = std::move(loaded);
  }
  if (!self || _reads != read) co_return;
  _items = std::move(items);
  const bool filtering = _items.size() > static_cast<size_t>(kFilterFieldAbove);
  _filterField->setVisible(filtering);
  _filterField->parentWidget()->setVisible(filtering);
  _rebuildRows();
  if (isVisible()) {
    // The menu takes the height of what came in, under its tile where it stands: the rows, or
    // the message shown in their place (the layout's least size is set again for it).
    layout()->activate();
    placeUnder(_anchor);
    if (_filterField->isVisible() && !_filterField->hasFocus()) _filterField->setFocus();
  }
}

void CategoryPopover::openAt(QWidget* anchor) {
  _anchor = anchor;
  auto reading = refreshItems();  // runs on while the menu shows
  (void)reading;
  popUnder(anchor);
  if (_filterField->isVisible()) _filterField->setFocus();
}

void CategoryPopover::setFilterText(const QString& text) {
  _filterText = text;
  if (_filterField->text() != text) _filterField->setText(text);
  _rebuildRows();
}

std::vector<CategoryItem> CategoryPopover::filteredItems() const {
  if (_filterText.isEmpty()) return _items;
  const QString needle = _filterText.toLower();
  std::vector<CategoryItem> kept;
  for (const CategoryItem& item : _items) {
    if (item.label.toLower().contains(needle)) kept.push_back(item);
  }
  return kept;
}

void CategoryPopover::choose(size_t index) {
  if (index >= _model->items().size()) return;
  const BrowseFilter filter = browseFilterFor(_model->items()[index]);
  hide();
  if (_onSelected) _onSelected(filter);
}

void CategoryPopover::_rebuildRows() {
  std::vector<CategoryItem> shown = filteredItems();
  if (shown.empty()) {
    _showMessage(_items.empty() ? browse_texts::emptyMessage(_category) : browse_texts::noMatches(_filterText));
    return;
  }
  _model->setItems(std::move(shown));
  _message->hide();
  _view->show();
  _fitSize();
}

void CategoryPopover::_showMessage(const QString& text) {
  _model->setItems({});
  _view->hide();
  _message->setText(text);
  _message->show();
}

void CategoryPopover::_fitSize() {
  // A list view asks for a size of its own, not its rows': the menu takes its rows' height, up to
  // its tallest with the filter field, and no empty band under a short list; and their width up
  // to its widest, so that a name is cut only when it must be.
  // On a short screen the menu keeps to the room at its tile: taller, its last rows would be off
  // the screen and out of reach.
  const int field = _filterField->isHidden() ? 0 : _filterField->sizeHint().height() + 8;
  const QMargins shadow = contentsMargins();
  const int tallest = std::min(kTallest, roomAround(_anchor) - shadow.top() - shadow.bottom());
  _view->ensurePolished();
  const int rowHeight = _delegate->rowHeight(_view->font());
  const qint64 rows = static_cast<qint64>(_model->rowCount()) * rowHeight;
  // A list longer than the room shows whole rows (its scroll bar says there are more): a sliver
  // of a row cut at the bottom read as a stray mark.
  const int room = std::max(0, tallest - 16 - field);
  const int wholeRows = rowHeight > 0 ? room / rowHeight * rowHeight : room;
  _view->setFixedHeight(static_cast<int>(std::clamp<qint64>(std::min<qint64>(rows, wholeRows), 0, rows)));
  const int bar = _view->verticalScrollBar()->sizeHint().width();
  _view->setMinimumWidth(std::min(_widestRow() + bar, kWidestRows));
}

int CategoryPopover::_widestRow() const {
  const std::vector<CategoryItem>& shown = _model->items();
  // The rows of the most letters are the widest, but for the letters' own widths.
  const auto letters = [](const CategoryItem& item) { return std::max(item.label.size(), item.country.size()); };
  std::vector<const CategoryItem*> measured;
  measured.reserve(shown.size());
  for (const CategoryItem& item : shown) measured.push_back(&item);
  if (measured.size() > kRowsMeasured) {
    std::nth_element(measured.begin(), measured.begin() + static_cast<std::ptrdiff_t>(kRowsMeasured - 1), measured.end(),
                     [&](const CategoryItem* a, const CategoryItem* b) { return letters(*a) > letters(*b); });
    measured.resize(kRowsMeasured);
  }
  int widest = 0;
  for (const CategoryItem* item : measured) {
    widest = std::max(widest, _delegate->wholeWidth(*item, _view->font()));
    if (widest >= kWidestRows) break;  // as wide as the menu gets
  }
  return widest;
}

void CategoryPopover::_repaintFace(qint64 faceId) {
  // Only rows in view are painted again; a row scrolled away, or a menu closed, takes nothing.
  if (!_view->isVisible()) return;
  const QRect area = _view->viewport()->rect();
  for (QModelIndex index = _view->indexAt(area.topLeft()); index.isValid(); index = index.siblingAtRow(index.row() + 1)) {
    const QRect row = _view->visualRect(index);
    if (row.top() > area.bottom()) break;
    if (_model->item(index.row()).representativeFaceId == faceId) _view->viewport()->update(row);
  }
}

// ---- card

LibraryInsightsCard::LibraryInsightsCard(HomeController& controller, InsightsCardHooks hooks, QWidget* parent)
    : QWidget(parent), _controller(controller), _hooks(std::move(hooks)) {
  setObjectName(QStringLiteral("homeInsightsCard"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* strip = new Tappable([this] { toggleExpanded(); }, this);
  _collapsed = strip;
  strip->setObjectName(QStringLiteral("homeInsightsCollapsed"));
  strip->setProperty(style::kSurface, style::kOutlinedStrip);
  strip->setCursor(Qt::PointingHandCursor);
  setPlainToolTip(*strip, browse_texts::kShowInsights);
  auto* stripRow = new QHBoxLayout(strip);
  stripRow->setContentsMargins(12, 4, 12, 4);
  stripRow->addWidget(new GlyphLabel(Glyph::viewGrid, 18, QPalette::Link, strip));
  QLabel* stripTitle = plainLabel(browse_texts::kInsightsTitle, strip);
  stripTitle->setProperty(style::kTextStyle, style::kLabelLarge);
  stripRow->addWidget(stripTitle, 1);
  stripRow->addWidget(new GlyphLabel(Glyph::expandMore, 18, QPalette::WindowText, strip));
  layout->addWidget(strip);

  _expandedBody = new QWidget(this);
  auto* row = new QHBoxLayout(_expandedBody);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (const InsightCategory category : kCategories) {
    const auto index = static_cast<size_t>(category);
    auto* tile = new Tappable([this, category] { tapTile(category); }, _expandedBody);
    tile->setObjectName(QStringLiteral("homeInsightsTile"));
    tile->setAccessibleName(browse_texts::categoryLabel(category));
    tile->setFixedHeight(kTileHeight);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(10, 0, 12, 0);
    tileLayout->setSpacing(6);
    tileLayout->addWidget(new GlyphLabel(categoryGlyph(category), 16, QPalette::Link, tile));
    QLabel* label = plainLabel(browse_texts::categoryLabel(category), tile);
    label->setObjectName(QStringLiteral("homeInsightsName"));
    label->setProperty(style::kTextStyle, style::kLabelLarge);
    tileLayout->addWidget(label);
    _names[index] = label;
    _counts[index] = plainLabel(QStringLiteral("0"), tile);
    _counts[index]->setObjectName(QStringLiteral("homeInsightsCount"));
    _counts[index]->setProperty(style::kTextStyle, style::kTitleSmall);
    tileLayout->addWidget(_counts[index]);
    _clearMarks[index] = new GlyphLabel(Glyph::close, 14, QPalette::WindowText, tile);
    _clearMarks[index]->setObjectName(QStringLiteral("homeInsightsClear"));
    _clearMarks[index]->hide();
    tileLayout->addWidget(_clearMarks[index]);
    tile->setGraphicsEffect(new QGraphicsOpacityEffect(tile));
    _tiles[index] = tile;
    row->addWidget(tile);
    _popovers[index] = new CategoryPopover(
        category, _controller.browse().database(),
        [this, category] { return _controller.browse().loadItems(category); },
        [this](const BrowseFilter& filter) { _controller.selectBrowseFilter(filter); }, this);
  }
  row->addStretch(1);

  auto* line = new Tappable([this] { copyAssistantPrompt(); }, _expandedBody);
  _assistantLine = line;
  line->setObjectName(QStringLiteral("homeInsightsAssistantLine"));
  line->setCursor(Qt::PointingHandCursor);
  auto* lineRow = new QHBoxLayout(line);
  lineRow->setContentsMargins(0, 0, 0, 0);
  lineRow->setSpacing(6);
  lineRow->addWidget(new GlyphLabel(Glyph::chatBubble, 16, QPalette::Highlight, line));
  // Cut, with its whole text as its tooltip, rather than pushing the row past a narrow column.
  auto* lineText = new ElidedLabel(line);
  lineText->setFullText(browse_texts::kAskAssistant);
  lineText->setProperty(style::kTextStyle, style::kBodySmall);
  lineText->setProperty(style::kTone, style::kTonePrimary);
  lineRow->addWidget(lineText, 1);
  row->addWidget(line, 0, Qt::AlignVCenter);

  auto* collapse = new QToolButton(_expandedBody);
  collapse->setObjectName(QStringLiteral("homeInsightsCollapse"));
  collapse->setIcon(glyphIcon(Glyph::expandLess));
  collapse->setToolTip(browse_texts::kCollapseInsights);
  collapse->setAccessibleName(browse_texts::kCollapseInsights);
  connect(collapse, &QToolButton::clicked, this, &LibraryInsightsCard::toggleExpanded);
  row->addWidget(collapse, 0, Qt::AlignVCenter);
  layout->addWidget(_expandedBody);

  connect(&_controller, &HomeController::changed, this, &LibraryInsightsCard::sync);
  // The assistant line reads its two flags when the page is built.
  _assistantLine->setVisible((_hooks.aiIntegrationEnabled && _hooks.aiIntegrationEnabled()) ||
                             (_hooks.cloudEnabled && _hooks.cloudEnabled()));
  sync();
}

void LibraryInsightsCard::sync() {
  const LibraryInsights insights = _controller.libraryInsights().value_or(LibraryInsights{});
  // Countries do not keep the card; entity clusters do, though no tile shows them.
  const bool anything = insights.people >= 1 || insights.places >= 1 || insights.trips >= 1 || insights.entityClusters >= 1;
  setVisible(anything && _controller.browseAvailable());
  _collapsed->setVisible(!_expanded);
  _expandedBody->setVisible(_expanded);
  const std::optional<InsightCategory> selected = _controller.browse().selectedCategory();
  const QPalette palette = this->palette();
  QColor outline = palette.color(QPalette::Mid);
  outline.setAlphaF(0.7);
  for (const InsightCategory category : kCategories) {
    const auto index = static_cast<size_t>(category);
    const qint64 count = insightCount(insights, category);
    QWidget* tile = _tiles[index];
    _counts[index]->setText(QString::number(count));
    const bool isSelected = selected == category;
    tile->setProperty("selected", isSelected);
    // Chosen, the chip says what it filters by ("Ada Lovelace ✕"), and a tap on it clears it.
    const std::optional<BrowseFilter>& filter = _controller.browse().filter();
    const QString chosen = isSelected && filter ? browseFilterLabel(*filter) : QString();
    const QString name = browse_texts::categoryLabel(category);
    _names[index]->setText(chosen.isEmpty() ? name
                                            : _names[index]->fontMetrics().elidedText(chosen, Qt::ElideRight, kChosenNameWidth));
    _names[index]->setToolTip(chosen);
    _counts[index]->setVisible(chosen.isEmpty());
    _clearMarks[index]->setVisible(!chosen.isEmpty());
    tile->setAccessibleName(chosen.isEmpty() ? name : name + QStringLiteral(": ") + chosen + QStringLiteral(", clear"));
    // Chosen, the chip takes the selection's colour, as the switch beside it and the rail do.
    QColor chosenFill = palette.color(QPalette::Highlight);
    chosenFill.setAlphaF(0.16);
    tile->setStyleSheet(QStringLiteral("QFrame#homeInsightsTile { border-radius: 8px; border: %1px solid %2; background: %3; }")
                            .arg(isSelected ? QStringLiteral("1.5") : QStringLiteral("1"),
                                 isSelected ? palette.color(QPalette::Highlight).name(QColor::HexArgb)
                                            : outline.name(QColor::HexArgb),
                                 isSelected ? chosenFill.name(QColor::HexArgb) : QStringLiteral("transparent")));
    tile->setEnabled(count >= 1);
    tile->setCursor(count >= 1 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    static_cast<QGraphicsOpacityEffect*>(tile->graphicsEffect())->setOpacity(count >= 1 ? 1.0 : 0.5);
  }
}

void LibraryInsightsCard::toggleExpanded() {
  _expanded = !_expanded;
  // The card opens or closes at once; only keeping the choice for the next start can fail
  // (another connection holding the library's write lock), which is no reason to stop.
  try {
    _controller.browse().database().setLibraryInsightsExpanded(_expanded);
  } catch (const std::exception& error) {
    logError(QStringLiteral("home"), QStringLiteral("the insights card's state was not kept: ") + QString::fromUtf8(error.what()));
  }
  sync();
}

void LibraryInsightsCard::tapTile(InsightCategory category) {
  if (_controller.browse().selectedCategory() == category) {
    _controller.clearBrowseFilter();
    return;
  }
  const auto index = static_cast<size_t>(category);
  if (!_tiles[index]->isEnabled()) return;
  _popovers[index]->openAt(_tiles[index]);
}

void LibraryInsightsCard::copyAssistantPrompt() {
  if (!_hooks.clipboard) return;
  try {
    _hooks.clipboard(browse_texts::kAskAssistantPrompt);
  } catch (const std::exception&) {
    return;  // no notice when the clipboard refused the text
  }
  if (_hooks.showNotice) _hooks.showNotice(browse_texts::kPromptCopied, kPromptNoticeMs);
}

}  // namespace zentu
