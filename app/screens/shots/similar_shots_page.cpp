// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shots/similar_shots_page.h"

#include "app/screens/shots/shot_tiles.h"
#include "app/screens/shots/similar_shots_texts.h"
#include "app/utils/style_roles.h"
#include "app/widgets/back_navigation.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/question_dialog.h"
#include "app/widgets/thumbnail_cache.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zentu::shots {
namespace {

// Puts a fixed title bar over a scrolling column that mirrors the controller's state. Each
// `changed` signal runs `_render`, which refreshes the labels but rebuilds the group rows only
// when the groups differ from those last shown. A row's button calls back into the controller with
// the row's index, so the rows must keep the order of the controller's groups. The entry tile
// keeps its own inputs and makes a new page from them at each opening.
constexpr int kPageMargin = 24;

// A null `tone` leaves the tone property unset, so the label keeps whatever the text style alone
// gives it.
QLabel* textLabel(const QString& text, QWidget* parent, const char* textStyle, const char* tone, const QString& name) {
  QLabel* label = plainLabel(text, parent);
  label->setProperty(style::kTextStyle, QString::fromLatin1(textStyle));
  if (tone != nullptr) label->setProperty(style::kTone, QString::fromLatin1(tone));
  label->setWordWrap(true);
  label->setObjectName(name);
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("similarShotsDivider"));
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  return line;
}

// One group: its header with the count and the button, then its tiles.
QWidget* groupRow(ThumbnailCache& thumbnails, const ShownShotGroup& group, int index,
                  SimilarShotsController& controller, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("similarShotsGroup"));
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  header->addWidget(textLabel(groupHeader(static_cast<qint64>(group.items.size())), row, style::kTitleMedium, nullptr,
                              QStringLiteral("similarShotsGroupHeader")),
                    1);
  // The best shot is not counted: a group of 4 items gives "Move 3 others to Trash…".
  auto* move = new QPushButton(moveOthersText(static_cast<qint64>(group.items.size()) - 1), row);
  move->setObjectName(QStringLiteral("similarShotsMoveOthers"));
  move->setEnabled(!controller.moving());
  // The index is the row's position when it was built. It stays right because `_render` rebuilds
  // the rows whenever the groups change.
  QObject::connect(move, &QPushButton::clicked, &controller,
                   [&controller, index] { controller.requestMoveOthersToTrash(index); });
  // A change of `moving()` alone does not rebuild the rows, so each button follows it here. With
  // the button as context object, the connection ends when the row is deleted and the lambda
  // cannot reach a dead button.
  QObject::connect(&controller, &SimilarShotsController::changed, move,
                   [move, &controller] { move->setEnabled(!controller.moving()); });
  header->addWidget(move);
  column->addLayout(header);
  std::vector<ShotTiles::Tile> tiles;
  // Stays -1 when no item has the best id. Otherwise it is the tile's position, taken before the
  // tile is added: for the third item `tiles` holds 2 entries, so `best` becomes 2.
  int best = -1;
  for (const MediaItem& item : group.items) {
    if (item.id == group.bestId) best = static_cast<int>(tiles.size());
    tiles.push_back({item.thumbnailPath.value_or(QString()), QFileInfo(item.filePath).fileName()});
  }
  auto* shots = new ShotTiles(thumbnails, std::move(tiles), best, row);
  shots->setObjectName(QStringLiteral("similarShotsTiles"));
  column->addWidget(shots);
  return row;
}

}  // namespace

SimilarShotsPage::SimilarShotsPage(SimilarShotsInputs inputs, QWidget* parent)
    : QWidget(parent), _thumbnails(std::make_unique<ThumbnailCache>()) {
  setObjectName(QStringLiteral("similarShotsPage"));
  // Must be filled in before the inputs are moved into the controller below.
  if (!inputs.confirm) {
    // The page can be deleted while the controller still holds this function; the QPointer then
    // reads null instead of dangling.
    inputs.confirm = [self = QPointer<SimilarShotsPage>(this)](QString title, QString text, QString confirmText) {
      return askYesNo(self, QStringLiteral("similarShotsMoveDialog"), std::move(title), std::move(text), kCancelText,
                      std::move(confirmText), true);
    };
  }
  // A child of the page, so closing the page deletes the controller too.
  _controller = new SimilarShotsController(std::move(inputs), this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(12, 8, kPageMargin, 8);
  bar->setSpacing(8);
  auto* back = new QToolButton(this);
  back->setObjectName(QStringLiteral("similarShotsBackButton"));
  back->setIcon(glyphIcon(Glyph::arrowBack));
  back->setIconSize(QSize(24, 24));
  back->setToolTip(QStringLiteral("Back"));
  back->setAutoRaise(true);
  markBackButton(back);
  // Deleted later, not at once: the click is still being delivered by a button that belongs to
  // this page.
  connect(back, &QToolButton::clicked, this, &QObject::deleteLater);
  bar->addWidget(back);
  bar->addWidget(textLabel(kPageTitle, this, style::kTitleLarge, nullptr, QStringLiteral("similarShotsTitle")), 1);
  outer->addLayout(bar);
  // The title stays while the groups scroll: a line under it shows where they are cut.
  outer->addWidget(divider(this));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("similarShotsScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(kPageMargin, 16, kPageMargin, kPageMargin);
  column->setSpacing(16);
  _count = textLabel(QString(), content, style::kBodyLarge, style::kToneMuted, QStringLiteral("similarShotsCount"));
  column->addWidget(_count);
  _notMoved = textLabel(QString(), content, style::kBodyMedium, nullptr, QStringLiteral("similarShotsNotMoved"));
  // File names are shown here, and one that looks like markup must appear as it is written.
  _notMoved->setTextFormat(Qt::PlainText);
  column->addWidget(_notMoved);
  _status = textLabel(QString(), content, style::kHeadlineSmall, style::kToneMuted, QStringLiteral("similarShotsEmpty"));
  _status->setAlignment(Qt::AlignCenter);
  column->addWidget(_status);
  _groupsBox = new QWidget(content);
  _groupsColumn = new QVBoxLayout(_groupsBox);
  _groupsColumn->setContentsMargins(0, 0, 0, 0);
  _groupsColumn->setSpacing(32);
  column->addWidget(_groupsBox);
  _showMore = new QPushButton(content);
  _showMore->setObjectName(QStringLiteral("similarShotsShowMore"));
  connect(_showMore, &QPushButton::clicked, this, [this] {
    // Taken before the limit grows, since it is where the new rows start. Taken afterwards, it
    // would count the rows about to be added and skip them.
    const int shown = std::min(_limit, static_cast<int>(_shownGroups.size()));
    _limit += kGroupsAtOnce;
    _addGroupRows(shown);
  });
  _showMore->hide();  // until there are more groups than rows
  column->addWidget(_showMore, 0, Qt::AlignHCenter);
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  // Connected before the first read starts, so that no change it signals is missed.
  connect(_controller, &SimilarShotsController::changed, this, &SimilarShotsPage::_render);
  _controller->reload();
}

// Defined here because the header only forward-declares ThumbnailCache, and the unique_ptr needs
// the full type to delete it.
SimilarShotsPage::~SimilarShotsPage() = default;

// Runs for every change, including those that touch only the moving state or the files left
// behind, so it must cope with unchanged groups.
void SimilarShotsPage::_render() {
  const auto& groups = _controller->groups();
  const bool any = !groups.empty();
  _count->setText(countHeader(static_cast<qint64>(groups.size()), _controller->shotCount()));
  _count->setVisible(any);
  _notMoved->setText(notMovedText(_controller->notMoved()));
  _notMoved->setVisible(!_controller->notMoved().isEmpty());
  // Loading is tested before failure, so a new read after a failed one shows as loading. While
  // groups are shown the status is hidden, whatever its text.
  if (!any && _controller->loading()) {
    _status->setText(kLoadingText);
  } else if (!any && _controller->readFailed()) {
    _status->setText(kReadFailedText);
  } else {
    _status->setText(kEmptyText);
  }
  _status->setVisible(!any);
  // Unchanged groups keep their widgets. `_limit` is not reset on a rebuild, so rows opened with
  // "Show more" stay open after a group has been moved.
  if (groups != _shownGroups) {
    _shownGroups = groups;
    clearLayout(_groupsColumn);
    _addGroupRows(0);
  }
}

// With 95 groups and a limit of 40, rows 0 to 39 are built, 55 are left and the button offers 40.
// The next press builds 40 to 79 and offers 15; the last builds 80 to 94 and hides the button.
// With no groups nothing is built and the button is hidden.
void SimilarShotsPage::_addGroupRows(int first) {
  const int end = std::min(_limit, static_cast<int>(_shownGroups.size()));
  for (int i = first; i < end; ++i) {
    _groupsColumn->addWidget(groupRow(*_thumbnails, _shownGroups[static_cast<size_t>(i)], i, *_controller, _groupsBox));
  }
  const int left = static_cast<int>(_shownGroups.size()) - end;
  _showMore->setText(showMoreText(std::min(left, kGroupsAtOnce)));
  _showMore->setVisible(left > 0);
}

// ---- the entry

SimilarShotsEntryTile::SimilarShotsEntryTile(SimilarShotsInputs inputs, PushPage pushPage, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _pushPage(std::move(pushPage)) {
  setObjectName(QStringLiteral("similarShotsEntryTile"));
  setCursor(Qt::PointingHandCursor);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(divider(this));
  column->addWidget(textLabel(kEntryHeading, this, style::kTitleLarge, nullptr, QStringLiteral("similarShotsEntryHeading")));
  auto* tile = new QWidget(this);
  // Lets clicks on the icons and texts through to the entry itself, whose `mouseReleaseEvent`
  // opens the page.
  tile->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(16);
  row->addWidget(new GlyphLabel(Glyph::viewGrid, 24, QPalette::WindowText, tile));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(textLabel(kEntryTitle, tile, style::kBodyLarge, nullptr, QStringLiteral("similarShotsEntryTitle")));
  texts->addWidget(
      textLabel(kEntrySubtitle, tile, style::kBodyMedium, style::kToneMuted, QStringLiteral("similarShotsEntrySubtitle")));
  row->addLayout(texts, 1);
  row->addWidget(new GlyphLabel(Glyph::chevronRight, 24, QPalette::PlaceholderText, tile));
  column->addWidget(tile);
}

void SimilarShotsEntryTile::open() {
  // The page has no parent here and is handed to `_pushPage`, so none is made without that
  // function. The inputs are copied, which lets the entry open the page again later.
  if (_pushPage) _pushPage(new SimilarShotsPage(_inputs));
}

void SimilarShotsEntryTile::mouseReleaseEvent(QMouseEvent* event) {
  // A press dragged off the entry before release does not open the page, as with an ordinary
  // button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace zentu::shots
