#include "app/screens/home/insights_card.h"

#include "app/screens/home/browse_texts.h"
#include "app/screens/home/home_controller.h"
#include "app/screens/home/row_stack.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"
#include "app/utils/style_roles.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/face_crop_circle.h"
#include "app/widgets/flag_mark.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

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

Glyph categoryGlyph(InsightCategory category) {
  switch (category) {
    case InsightCategory::people: return Glyph::people;
    case InsightCategory::locations: return Glyph::place;
    case InsightCategory::countries: return Glyph::globe;
    case InsightCategory::trips: return Glyph::flight;
  }
  return Glyph::image;
}

qint64 insightCount(const LibraryInsights& insights, InsightCategory category) {
  switch (category) {
    case InsightCategory::people: return insights.people;
    case InsightCategory::locations: return insights.places;
    case InsightCategory::countries: return insights.countries;
    case InsightCategory::trips: return insights.trips;
  }
  return 0;
}

QColor accentColour(const QPalette& palette) {
  // The theme's tertiary colour where it has one, else its secondary (the link colours here).
  return palette.color(QPalette::LinkVisited).isValid() ? palette.color(QPalette::LinkVisited) : palette.color(QPalette::Link);
}

}  // namespace

// ---- popover

CategoryPopover::CategoryPopover(InsightCategory category, DatabaseService& database, Loader loader,
                                 std::function<void(const BrowseFilter&)> onSelected, QWidget* parent)
    : PopoverFrame(parent),
      _category(category),
      _database(database),
      _loader(std::move(loader)),
      _onSelected(std::move(onSelected)) {
  setObjectName(QStringLiteral("homeCategoryPopover"));
  const QMargins shadow = contentsMargins();
  setMinimumWidth(280 + shadow.left() + shadow.right());
  setMaximumWidth(kWidestRows + shadow.left() + shadow.right());
  setMaximumHeight(400 + shadow.top() + shadow.bottom());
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

  auto* scroll = new QScrollArea(this);
  _scroll = scroll;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The rows take the menu's width (their names give way), and only scroll down.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The rows stand on the menu's own surface, not on the page's.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  _rows = new RowStack(scroll);
  scroll->setWidget(_rows);
  layout->addWidget(scroll, 1);
  _steps = new BuildSteps(this);
  _filterField->parentWidget()->setVisible(false);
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
    // The menu takes the height of what came in, under its tile where it stands.
    resize(sizeHint().expandedTo(minimumSize()).boundedTo(maximumSize()));
    if (_filterField->isVisible() && !_filterField->hasFocus()) _filterField->setFocus();
  }
}

void CategoryPopover::openAt(QWidget* anchor) {
  auto reading = refreshItems();  // runs on while the menu shows
  (void)reading;
  popUnder(anchor);
  if (_filterField->isVisible()) _filterField->setFocus();
}

void CategoryPopover::hideEvent(QHideEvent* event) {
  PopoverFrame::hideEvent(event);
  _steps->clear();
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
  const std::vector<CategoryItem> shown = filteredItems();
  if (index >= shown.size()) return;
  const BrowseFilter filter = browseFilterFor(shown[index]);
  hide();
  if (_onSelected) _onSelected(filter);
}

void CategoryPopover::_rebuildRows() {
  _steps->clear();
  std::vector<CategoryItem> shown = filteredItems();
  if (shown.empty()) {
    _showMessage(_items.empty() ? browse_texts::emptyMessage(_category) : browse_texts::noMatches(_filterText));
    return;
  }
  _rows->clear();
  _addRows(std::make_shared<const std::vector<CategoryItem>>(std::move(shown)), 0);
}

void CategoryPopover::_showMessage(const QString& text) {
  _steps->clear();
  _rows->clear();
  QLabel* message = plainLabel(text, _rows);
  message->setMinimumWidth(248);
  message->setObjectName(QStringLiteral("homeCategoryEmpty"));
  message->setProperty(style::kTextStyle, style::kBodySmall);
  message->setProperty(style::kTone, style::kToneMuted);
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  message->setContentsMargins(16, 16, 16, 16);
  _rows->append(message);
  _fitSize();
}

void CategoryPopover::_addRows(std::shared_ptr<const std::vector<CategoryItem>> shown, size_t from) {
  const size_t end = std::min(shown->size(), from + kRowsPerTurn);
  for (size_t i = from; i < end; ++i) {
    QWidget* row = _row((*shown)[i]);
    static_cast<Tappable*>(row)->setAction([this, i] { choose(i); });
    _rows->append(row);
  }
  if (end < shown->size()) {
    // The first batch already fills the menu: its height is known, the rest only scrolls.
    if (from == 0) _fitSize();
    _steps->add([this, shown = std::move(shown), end] { _addRows(shown, end); });
    return;
  }
  _fitSize();
}

void CategoryPopover::_fitSize() {
  // A scroll area asks for a size of its own, not its rows': the menu takes its rows' height, up
  // to 400 pixels with the filter field, and no empty band under a short list; and their width
  // up to its widest, so that a name is cut only when it must be.
  const int field = _filterField->isHidden() ? 0 : _filterField->sizeHint().height() + 8;
  const int rows = _rows->sizeHint().height();
  _scroll->setFixedHeight(std::min(rows, 400 - 16 - field));
  const int bar = _scroll->verticalScrollBar()->sizeHint().width();
  _scroll->setMinimumWidth(std::min(_rows->sizeHint().width() + bar, kWidestRows));
}

QWidget* CategoryPopover::_row(const CategoryItem& item) {
  auto* row = new Tappable({}, _rows);
  row->setObjectName(QStringLiteral("homeCategoryRow"));
  row->setAccessibleName(item.label);
  row->setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->setSpacing(10);
  switch (item.category) {
    case InsightCategory::people:
      layout->addWidget(new FaceCropCircle(_database, item.representativeFaceId, 32, row));
      break;
    case InsightCategory::countries: {
      QWidget* flag = countryFlagOrGlobe(item.countryCode, 18, QPalette::Link, row);
      flag->setObjectName(QStringLiteral("homeCategoryFlag"));
      // A screen reader names the flag from its emoji.
      flag->setAccessibleName(flagOrFallback(item.countryCode));
      layout->addWidget(flag);
      break;
    }
    case InsightCategory::locations:
    case InsightCategory::trips:
      layout->addWidget(new GlyphLabel(categoryGlyph(item.category), 18, QPalette::Link, row));
      break;
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  // A long name (a trip's with its dates) is cut, so that the row never outgrows the menu.
  auto* label = new ElidedLabel(row);
  label->setFullText(item.label);
  label->setObjectName(QStringLiteral("homeCategoryLabel"));
  label->setProperty(style::kTextStyle, style::kBodyMedium);
  texts->addWidget(label);
  if (item.category == InsightCategory::locations && !item.country.isEmpty()) {
    auto* country = new ElidedLabel(row);
    country->setFullText(item.country);
    country->setProperty(style::kTextStyle, style::kLabelSmall);
    country->setProperty(style::kTone, style::kToneMuted);
    texts->addWidget(country);
  }
  layout->addLayout(texts, 1);
  layout->addSpacing(2);
  QLabel* count = plainLabel(browse_texts::photoCount(item.photoCount), row);
  count->setObjectName(QStringLiteral("homeCategoryCount"));
  count->setProperty(style::kTextStyle, style::kBodySmall);
  count->setProperty(style::kTone, style::kToneMuted);
  layout->addWidget(count);
  return row;
}

// ---- card

LibraryInsightsCard::LibraryInsightsCard(HomeController& controller, InsightsCardHooks hooks, QWidget* parent)
    : QWidget(parent), _controller(controller), _hooks(std::move(hooks)) {
  setObjectName(QStringLiteral("homeInsightsCard"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(8);

  auto* strip = new Tappable([this] { toggleExpanded(); }, this);
  _collapsed = strip;
  strip->setObjectName(QStringLiteral("homeInsightsCollapsed"));
  strip->setProperty(style::kSurface, style::kOutlinedStrip);
  strip->setCursor(Qt::PointingHandCursor);
  setPlainToolTip(*strip, browse_texts::kShowInsights);
  auto* stripRow = new QHBoxLayout(strip);
  stripRow->setContentsMargins(12, 8, 12, 8);
  stripRow->addWidget(new GlyphLabel(Glyph::viewGrid, 18, QPalette::Link, strip));
  QLabel* stripTitle = plainLabel(browse_texts::kInsightsTitle, strip);
  stripTitle->setProperty(style::kTextStyle, style::kLabelLarge);
  stripRow->addWidget(stripTitle, 1);
  stripRow->addWidget(new GlyphLabel(Glyph::expandMore, 18, QPalette::WindowText, strip));
  layout->addWidget(strip);

  _expandedBody = new QWidget(this);
  auto* body = new QVBoxLayout(_expandedBody);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(8);
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(8);
  for (const InsightCategory category : kCategories) {
    const auto index = static_cast<size_t>(category);
    auto* tile = new Tappable([this, category] { tapTile(category); }, _expandedBody);
    tile->setObjectName(QStringLiteral("homeInsightsTile"));
    tile->setAccessibleName(browse_texts::categoryLabel(category));
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(12, 10, 12, 10);
    tileLayout->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    first->addWidget(new GlyphLabel(categoryGlyph(category), 16, QPalette::Link, tile));
    QLabel* label = plainLabel(browse_texts::categoryLabel(category), tile);
    label->setProperty(style::kTextStyle, style::kLabelLarge);
    first->addWidget(label, 1);
    tileLayout->addLayout(first);
    _counts[index] = plainLabel(QStringLiteral("0"), tile);
    _counts[index]->setObjectName(QStringLiteral("homeInsightsCount"));
    _counts[index]->setProperty(style::kTextStyle, style::kTitleLarge);
    tileLayout->addWidget(_counts[index]);
    tile->setGraphicsEffect(new QGraphicsOpacityEffect(tile));
    _tiles[index] = tile;
    tiles->addWidget(tile, 1);
    _popovers[index] = new CategoryPopover(
        category, _controller.browse().database(),
        [this, category] { return _controller.browse().loadItems(category); },
        [this](const BrowseFilter& filter) { _controller.selectBrowseFilter(filter); }, this);
  }
  tiles->addSpacing(4);
  auto* collapse = new QToolButton(_expandedBody);
  collapse->setObjectName(QStringLiteral("homeInsightsCollapse"));
  collapse->setIcon(glyphIcon(Glyph::expandLess));
  collapse->setToolTip(browse_texts::kCollapseInsights);
  collapse->setAccessibleName(browse_texts::kCollapseInsights);
  connect(collapse, &QToolButton::clicked, this, &LibraryInsightsCard::toggleExpanded);
  tiles->addWidget(collapse, 0, Qt::AlignVCenter);
  body->addLayout(tiles);

  auto* line = new Tappable([this] { copyAssistantPrompt(); }, _expandedBody);
  _assistantLine = line;
  line->setObjectName(QStringLiteral("homeInsightsAssistantLine"));
  line->setCursor(Qt::PointingHandCursor);
  auto* lineRow = new QHBoxLayout(line);
  lineRow->setContentsMargins(0, 0, 0, 0);
  lineRow->setSpacing(6);
  lineRow->addWidget(new GlyphLabel(Glyph::chatBubble, 16, QPalette::Highlight, line));
  QLabel* lineText = plainLabel(browse_texts::kAskAssistant, line);
  lineText->setProperty(style::kTextStyle, style::kBodySmall);
  lineText->setProperty(style::kTone, style::kTonePrimary);
  lineRow->addWidget(lineText);
  lineRow->addStretch(1);
  body->addWidget(line);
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
  outline.setAlphaF(0.4);
  for (const InsightCategory category : kCategories) {
    const auto index = static_cast<size_t>(category);
    const qint64 count = insightCount(insights, category);
    QWidget* tile = _tiles[index];
    _counts[index]->setText(QString::number(count));
    const bool isSelected = selected == category;
    tile->setProperty("selected", isSelected);
    tile->setStyleSheet(QStringLiteral("QFrame#homeInsightsTile { border-radius: 10px; border: %1px solid %2; }")
                            .arg(isSelected ? QStringLiteral("1.5") : QStringLiteral("1"),
                                 isSelected ? accentColour(palette).name(QColor::HexArgb) : outline.name(QColor::HexArgb)));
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
