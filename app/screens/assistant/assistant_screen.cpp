// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/assistant/assistant_screen.h"

#include "app/screens/assistant/handoff_redemption.h"
#include "app/screens/assistant/markdown_label.h"
#include "app/screens/assistant/photo_strip.h"
#include "app/utils/style_roles.h"
#include "app/widgets/build_steps.h"
#include "app/widgets/dialog_fit.h"
#include "app/widgets/dialog_runner.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/needs_account_note.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/screen_title_bar.h"
#include "app/widgets/thumbnail_cache.h"

#include <QDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace zentu {

namespace {

// A card that runs its action when clicked or when Enter or Space is pressed on it.
class TapCard : public QFrame {
 public:
  // With card the frame gets the styled card surface; with none it stays bare, as for the album
  // tiles, where the cover picture itself is the visible shape.
  enum class Surface { card, none };
  TapCard(std::function<void()> action, QWidget* parent, Surface surface = Surface::card)
      : QFrame(parent), _action(std::move(action)) {
    if (surface == Surface::card) setProperty(style::kSurface, style::kCard);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  // The action runs on release, and only while the pointer is still inside, so pressing and then
  // dragging off the card cancels the click.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _run();
    QFrame::mouseReleaseEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Key_Return is the main Enter key, Key_Enter the keypad's. Returning without the base call
    // leaves the event accepted, so the key does not travel on to the parents, such as the sheet
    // around a card.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
      _run();
      return;
    }
    // The base class ignores other keys, which hands them to the parents: Escape can still close
    // the sheet that holds the card.
    QFrame::keyPressEvent(event);
  }

 private:
  void _run() {
    // The action may delete this card (a rebuild, a closing page): keep a copy.
    auto action = _action;
    // Calling an empty std::function would throw, so a card without an action does nothing.
    if (action) action();
  }
  std::function<void()> _action;
};

// Both words bring their own leading space: 1 with " result" and " results" gives "1 result",
// while 0 gives "0 results" and 7 gives "7 results".
QString countText(qint64 count, const QString& one, const QString& many) {
  return QString::number(count) + (count == 1 ? one : many);
}

QLabel* smallNote(const QString& text, QWidget* parent, const char* tone) {
  QLabel* label = plainLabel(text, parent);
  label->setProperty(style::kTextStyle, style::kBodySmall);
  label->setProperty(style::kTone, tone);
  label->setWordWrap(true);
  return label;
}

// A card row: a title over a subtitle, an optional widget after them (a strip of photos), and a
// chevron.
QWidget* rowCard(const QString& title, const QString& subtitle, const char* objectName, std::function<void()> action,
                 QWidget* parent, QWidget* trailing = nullptr) {
  auto* card = new TapCard(std::move(action), parent);
  card->setObjectName(QString::fromLatin1(objectName));
  // A frame has no text of its own to offer a screen reader, so the title is given as its name.
  card->setAccessibleName(title);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 10, 12, 10);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // The two lines together in the middle of a row that its photos make taller.
  texts->addStretch(1);
  QLabel* titleLabel = plainLabel(title, card);
  titleLabel->setObjectName(QStringLiteral("cardTitle"));
  titleLabel->setProperty(style::kTextStyle, style::kBodyLarge);
  // One line, cut where the row ends: the label takes the width it is given and keeps the whole
  // as tooltip.
  titleLabel->setMinimumWidth(40);
  titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setPlainToolTip(*titleLabel, title);
  texts->addWidget(titleLabel);
  QLabel* subtitleLabel = plainLabel(subtitle, card);
  subtitleLabel->setObjectName(QStringLiteral("cardSubtitle"));
  subtitleLabel->setProperty(style::kTextStyle, style::kBodySmall);
  subtitleLabel->setProperty(style::kTone, style::kToneMuted);
  texts->addWidget(subtitleLabel);
  texts->addStretch(1);
  // The stretch of 1 gives the texts all the spare width, which keeps the photos and the chevron
  // at the right edge.
  row->addLayout(texts, 1);
  if (trailing != nullptr) {
    // The widget may arrive without a parent, as the search strip does; from here the card owns it
    // and deletes it with itself.
    trailing->setParent(card);
    row->addWidget(trailing, 0, Qt::AlignVCenter);
  }
  row->addWidget(new GlyphLabel(Glyph::chevronRight, 20, QPalette::WindowText, card));
  return card;
}

// Used both as the fixed width of a tile and in the shape of its picture, so the two stay aligned.
constexpr int kCoverSide = 148;

// An album's tile: its cover photo (or a placeholder with the glyph), its name on one line and
// how many photos it holds.
QWidget* coverTile(ThumbnailCache& thumbnails, Glyph glyph, const std::optional<QString>& cover, const QString& title,
                   const QString& subtitle, const char* objectName, std::function<void()> action, QWidget* parent) {
  auto* tile = new TapCard(std::move(action), parent, TapCard::Surface::none);
  tile->setObjectName(QString::fromLatin1(objectName));
  tile->setAccessibleName(title);
  // A fixed width gives the tiles even columns in the flow, and a long album name is shortened
  // instead of widening its tile.
  tile->setFixedWidth(kCoverSide);
  auto* column = new QVBoxLayout(tile);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // Holds one path at most; without a cover the list stays empty and the strip has only the glyph
  // to show.
  std::vector<QString> covers;
  if (cover) covers.push_back(*cover);
  auto* picture = new PhotoStrip(thumbnails, std::move(covers), PhotoStrip::Shape{kCoverSide, 0, 12}, glyph, tile);
  picture->setObjectName(QStringLiteral("assistantCover"));
  column->addWidget(picture);
  column->addSpacing(6);
  auto* titleLabel = new ElidedLabel(tile);
  titleLabel->setObjectName(QStringLiteral("cardTitle"));
  titleLabel->setProperty(style::kTextStyle, style::kLabelLarge);
  titleLabel->setFullText(title);
  column->addWidget(titleLabel);
  QLabel* subtitleLabel = plainLabel(subtitle, tile);
  subtitleLabel->setObjectName(QStringLiteral("cardSubtitle"));
  subtitleLabel->setProperty(style::kTextStyle, style::kBodySmall);
  subtitleLabel->setProperty(style::kTone, style::kToneMuted);
  column->addWidget(subtitleLabel);
  return tile;
}

// One section of the reference: a header that opens and closes its body.
QFrame* referenceCard(const McpDocSection& section, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("assistantReferenceSection"));
  card->setProperty(style::kSurface, style::kCard);
  card->setAccessibleName(section.title);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 8, 16, 8);
  auto* headerButton = new QToolButton(card);
  headerButton->setObjectName(QStringLiteral("assistantReferenceHeader"));
  // Qt reads an ampersand in button text as the mark of a shortcut letter, so the title does not
  // go in raw.
  headerButton->setText(literalButtonText(section.title));
  headerButton->setProperty(style::kTextStyle, style::kTitleMedium);
  headerButton->setCheckable(true);
  headerButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  headerButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout->addWidget(headerButton);
  QLabel* body = new MarkdownLabel(section.body, card);
  body->setObjectName(QStringLiteral("assistantReferenceBody"));
  body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  body->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(body);
  // The starting state is set by hand on button, arrow and body, because toggled is connected only
  // afterwards and so does not report it. All three must agree, or the first click would seem to
  // do nothing.
  const bool expanded = mcpSectionStartsExpanded(section);
  headerButton->setChecked(expanded);
  headerButton->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  body->setVisible(expanded);
  // The body is the context object, so the connection ends with it. Button and body are both
  // children of the card, which makes the captured plain pointers good for as long as the signal
  // can arrive.
  QObject::connect(headerButton, &QToolButton::toggled, body, [headerButton, body](bool openNow) {
    headerButton->setArrowType(openNow ? Qt::DownArrow : Qt::RightArrow);
    body->setVisible(openNow);
  });
  return card;
}

}  // namespace

AssistantScreen::AssistantScreen(AssistantController* controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _thumbnails(std::make_unique<ThumbnailCache>()) {
  setObjectName(QStringLiteral("assistantScreen"));
  // The screen takes ownership: the controller is deleted with it as a child. Callbacks that may
  // run later therefore hold it through a QPointer.
  _controller->setParent(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  outer->addLayout(makeScreenTitleBar(QStringLiteral("Assistant"), QStringLiteral("assistantTitle"), this));
  // The title stays while the list scrolls: a line under it shows where the list is cut.
  auto* titleDivider = new QFrame(this);
  titleDivider->setObjectName(QStringLiteral("assistantTitleDivider"));
  titleDivider->setFrameShape(QFrame::HLine);
  outer->addWidget(titleDivider);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("assistantList"));
  // Lets the content follow the width of the viewport; otherwise it would keep its own size and
  // the wrapped notes would not adapt to the window.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 8, 24, 24);
  column->setSpacing(12);

  // The handoff section.
  auto* header = new QHBoxLayout;
  QLabel* heading = plainLabel(QStringLiteral("From your assistant"), content);
  heading->setProperty(style::kTextStyle, style::kTitleMedium);
  header->addWidget(heading, 1);
  _refresh = new QToolButton(content);
  _refresh->setObjectName(QStringLiteral("assistantRefresh"));
  _refresh->setIcon(glyphIcon(Glyph::refresh));
  _refresh->setToolTip(QStringLiteral("Refresh"));
  _refresh->setAccessibleName(QStringLiteral("Refresh"));
  connect(_refresh, &QToolButton::clicked, this, [this] { _controller->refresh(); });
  header->addWidget(_refresh);
  column->addLayout(header);

  // This column and the next stay for the life of the page, and each rebuild replaces only what is
  // in them. Their place above the paste field is thus fixed, however late the data comes.
  _searchesColumn = new QVBoxLayout;
  _searchesColumn->setSpacing(8);
  column->addLayout(_searchesColumn);
  _organizationColumn = new QVBoxLayout;
  _organizationColumn->setSpacing(8);
  column->addLayout(_organizationColumn);

  // The label over the field and the button side by side, the error under them: an error
  // never pushes the button off the field's line.
  auto* pasteColumn = new QVBoxLayout;
  pasteColumn->setSpacing(4);
  QLabel* pasteLabel = plainLabel(QStringLiteral("Paste a handoff code"), content);
  pasteLabel->setProperty(style::kTextStyle, style::kLabelMedium);
  pasteColumn->addWidget(pasteLabel);
  auto* pasteRow = new QHBoxLayout;
  pasteRow->setSpacing(8);
  _pasteField = new QLineEdit(content);
  _pasteField->setObjectName(QStringLiteral("assistantPasteField"));
  _pasteField->setPlaceholderText(QStringLiteral("ZNTU1:…"));
  _pasteField->setAccessibleName(QStringLiteral("Paste a handoff code"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(13);
  _pasteField->setFont(mono);
  pasteLabel->setBuddy(_pasteField);
  pasteRow->addWidget(_pasteField, 1);
  auto* open = new QPushButton(QStringLiteral("Open"), content);
  open->setObjectName(QStringLiteral("assistantPasteOpen"));
  open->setProperty(style::kKind, style::kTonal);
  pasteRow->addWidget(open, 0, Qt::AlignVCenter);
  pasteColumn->addLayout(pasteRow);
  // Under the field a quiet hint, until a paste cannot be opened: then what went wrong, until
  // the field is emptied.
  _pasteHint = smallNote(kPasteHint, content, style::kToneMuted);
  _pasteHint->setObjectName(QStringLiteral("assistantPasteHint"));
  pasteColumn->addWidget(_pasteHint);
  _pasteError = smallNote(QString(), content, style::kToneError);
  _pasteError->setObjectName(QStringLiteral("assistantPasteError"));
  _pasteError->hide();
  pasteColumn->addWidget(_pasteError);
  // Only an empty or blank field clears the error. Correcting a code letter by letter leaves the
  // message in view until the next attempt.
  connect(_pasteField, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.trimmed().isEmpty()) _controller->clearPasteError();
  });
  // Wired to its own signal so that a failed paste swaps two labels and leaves the cards and tiles
  // alone; a full rebuild would delete and recreate them.
  connect(_controller, &AssistantController::pasteErrorChanged, this, &AssistantScreen::_showPasteLine);
  column->addLayout(pasteColumn);
  // Reads the field at the moment of the call, so Enter and the button take the same path with the
  // current text.
  const auto redeem = [this] { _controller->redeemPasted(_pasteField->text()); };
  connect(_pasteField, &QLineEdit::returnPressed, this, redeem);
  connect(open, &QPushButton::clicked, this, redeem);

  column->addWidget(smallNote(QStringLiteral("Searches from Claude Desktop on this computer appear here too. Those "
                                             "stay on this device and are never sent anywhere."),
                              content, style::kToneMuted));
  auto* divider = new QFrame(content);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);

  // Must come before start() below: it connects the listener that fills the reference once the
  // document has been read.
  _buildReference(column);
  column->addStretch(1);
  // Set after the content has its layout, as QScrollArea asks; the scroll area then owns the
  // content.
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  // The order matters: connect first so that no change is missed, then draw the present state
  // once, and start last, since it can already report changes while it runs.
  connect(_controller, &AssistantController::changed, this, &AssistantScreen::_rebuild);
  _rebuild();
  _controller->start();
}

// Destroying the unique_ptr needs the complete ThumbnailCache, whose header is included here.
AssistantScreen::~AssistantScreen() = default;

void AssistantScreen::_rebuild() {
  // Disabled during a pull, so the button cannot start a second one on top; the change that
  // reports its end enables it again.
  _refresh->setEnabled(!_controller->isLoading());
  _rebuildSearches();
  _rebuildOrganization();
  _showPasteLine();
}

// Exactly one of the two labels is visible afterwards: the error if there is one, otherwise the
// hint. Without an error the old message is also wiped from the hidden label.
void AssistantScreen::_showPasteLine() {
  const auto& error = _controller->pasteError();
  _pasteError->setText(error.value_or(QString()));
  _pasteError->setVisible(error.has_value());
  _pasteHint->setVisible(!error.has_value());
}

// Shared by the page, which passes previews and no beforeRedeem, and by the sheet of all searches,
// which passes no previews but a step that closes the sheet first.
QWidget* AssistantScreen::_searchCard(const AssistantSearch& search, std::vector<QString> previews, QWidget* parent,
                                      std::function<void()> beforeRedeem) {
  QPointer<AssistantController> controller(_controller);
  // Made only when there are photos, so a search without any gets no gap in its row. It has no
  // parent yet because its card does not exist; rowCard adopts it.
  PhotoStrip* strip = nullptr;
  if (!previews.empty()) {
    strip = new PhotoStrip(*_thumbnails, std::move(previews), PhotoStrip::Shape{}, std::nullopt);
    strip->setObjectName(QStringLiteral("assistantSearchPhotos"));
  }
  return rowCard(assistantSearchTitle(search),
                 countText(search.resultCount, QStringLiteral(" result"), QStringLiteral(" results")),
                 "assistantSearchCard",
                 [controller, search, beforeRedeem] {
                   // Runs before the redemption and may close the window the card sits in; the
                   // controller is checked after it, not before.
                   if (beforeRedeem) beforeRedeem();
                   if (controller) controller->redeemSearch(search);
                 },
                 parent, strip);
}

// Clears the column and fills it with the first state that applies: loading, account note, cloud
// access note, error, empty note, or the cards. The order of the checks decides which message wins
// when several conditions hold.
void AssistantScreen::_rebuildSearches() {
  clearLayout(_searchesColumn);
  QWidget* host = _searchesColumn->parentWidget();
  const auto& searches = _controller->searches();
  // The bar appears only before the first result. During a later refresh the old list is still
  // there, and its cards stay visible instead of giving way to the bar.
  if (_controller->isLoading() && !searches) {
    auto* bar = new QProgressBar(host);
    bar->setObjectName(QStringLiteral("assistantSearchesProgress"));
    // An equal minimum and maximum turn the bar into Qt's busy indicator, as the length of the
    // pull is unknown.
    bar->setRange(0, 0);
    bar->setFixedHeight(2);
    bar->setTextVisible(false);
    _searchesColumn->addWidget(bar);
    return;
  }
  // The only note that can be followed by cards, since this computer's searches need no account.
  // With none of them the note stands alone and the text about no searches yet is left out.
  if (_controller->needsAccount()) {
    _searchesColumn->addWidget(needsAccountNote(_controller->account(), kNeedsAccountOpenSettings, host));
    if (!searches || searches->empty()) return;
  } else if (_controller->cloudAccessOff()) {
    _searchesColumn->addWidget(_cloudAccessOffNote(host));
    return;
  }
  if (_controller->loadError()) {
    QLabel* error = smallNote(QStringLiteral("Couldn't load your assistant searches. Try again."), host, style::kToneError);
    error->setObjectName(QStringLiteral("assistantSearchesError"));
    _searchesColumn->addWidget(error);
    return;
  }
  if (!searches || searches->empty()) {
    QLabel* empty = smallNote(QStringLiteral("No assistant searches yet. Searches you run in a connected assistant "
                                             "will show up here."),
                              host, style::kToneMuted);
    empty->setObjectName(QStringLiteral("assistantSearchesEmpty"));
    _searchesColumn->addWidget(empty);
    return;
  }
  // With 3 searches all 3 are shown; with 12 only the first 5, which are the newest because the
  // merged list is sorted that way.
  const size_t shown = std::min<size_t>(searches->size(), AssistantController::kShownSearches);
  for (size_t i = 0; i < shown; ++i) {
    // The index ties the two together: previews are kept by the search's place in the controller's
    // list, so both must use the same i.
    _searchesColumn->addWidget(_searchCard((*searches)[i], _controller->searchPreviews(i), host));
  }
  // The row names the total, not the remainder: 12 searches give "Show all 12 searches". With
  // exactly 5 nothing is left over and no row is added.
  if (searches->size() > shown) {
    QPointer<AssistantScreen> self(this);
    QWidget* all = rowCard(QStringLiteral("Show all ") + QString::number(searches->size()) + QStringLiteral(" searches"),
                           QString(), "assistantShowAll", [self] {
                             if (self) self->openAllSearches();
                           },
                           host);
    // Finds the labels by the object names rowCard gives them. Renaming them there would make
    // these look-ups return null, and the calls on them would crash.
    all->findChild<QLabel*>(QStringLiteral("cardTitle"))->setProperty(style::kTone, style::kTonePrimary);
    // The subtitle is empty here; hidden, it takes no line and the title sits in the middle of the
    // row.
    all->findChild<QLabel*>(QStringLiteral("cardSubtitle"))->hide();
    _searchesColumn->addWidget(all);
  }
}

QWidget* AssistantScreen::_cloudAccessOffNote(QWidget* parent) {
  auto* note = new QWidget(parent);
  note->setObjectName(QStringLiteral("assistantCloudOff"));
  auto* row = new QHBoxLayout(note);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  QLabel* text = smallNote(QStringLiteral("Searches your assistants run through your cloud service show here once "
                                          "Cloud AI Access is on. Turn it on in Settings → Cloud AI Access."),
                           note, style::kToneMuted);
  text->setObjectName(QStringLiteral("assistantCloudOffText"));
  row->addWidget(text, 1);
  auto* open = new QPushButton(QStringLiteral("Open Settings"), note);
  open->setObjectName(QStringLiteral("assistantCloudOffOpenSettings"));
  open->setProperty(style::kKind, style::kText);
  // With the controller as receiver, Qt drops the connection when either the button or the
  // controller is destroyed; a rebuild can therefore remove this note freely.
  connect(open, &QPushButton::clicked, _controller, &AssistantController::openSettingsCloud);
  row->addWidget(open, 0, Qt::AlignVCenter);
  return note;
}

namespace {

// Serves both as the spacing of the sheet's list and in the calculation of its height; the two
// must be equal for the last row to end at the edge.
constexpr int kAllSearchesSpacing = 8;

// The sheet goes when it ends; the screen learns nothing from its answer.
QCoro::Task<void> runSearchesSheet(QDialog* page) {
  // The coroutine is suspended here until the dialog ends, while the event loop keeps running and
  // the page stays alive.
  const bool done = co_await runDialog(page, OutsideClick::closes);
  Q_UNUSED(done);
}

}  // namespace

// Builds the sheet from the list as it is now; a pull that ends while it is open does not change
// its rows. They carry no photos, so one row's height can stand for all of them.
QWidget* AssistantScreen::openAllSearches() {
  auto* page = new QDialog(this);
  page->setObjectName(QStringLiteral("assistantAllSearches"));
  page->setWindowTitle(QStringLiteral("Assistant searches"));
  page->setMinimumWidth(kDialogReadingWidth);
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(24, 24, 24, 16);
  outer->setSpacing(16);
  QLabel* title = plainLabel(QStringLiteral("Assistant searches"), page);
  title->setProperty(style::kTextStyle, style::kHeadlineSmall);
  outer->addWidget(title);
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName(QStringLiteral("assistantAllSearchesList"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Titles are cut to the row's width, so there is nothing to scroll sideways, and a bar would
  // take height from the exactly measured list.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kAllSearchesSpacing);
  // Each row's action keeps this guarded pointer instead of the plain one, so it does nothing if
  // the dialog is already gone.
  QPointer<QDialog> guard(page);
  int rows = 0;
  // value_or returns a copy that lives for the whole loop; if no pull has ended yet, the sheet
  // simply has no rows.
  for (const AssistantSearch& search : _controller->searches().value_or(std::vector<AssistantSearch>{})) {
    // The page closes first, then the search opens on Home.
    column->addWidget(_searchCard(search, {}, content, [guard] {
      if (guard) guard->close();
    }));
    ++rows;
  }
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* done = new QPushButton(QStringLiteral("Done"), page);
  done->setObjectName(QStringLiteral("assistantAllSearchesDone"));
  done->setProperty(style::kKind, style::kFilled);
  // Push buttons in a QDialog are auto-default, which would let Enter press Done while the focus
  // is elsewhere in the sheet.
  done->setAutoDefault(false);
  connect(done, &QPushButton::clicked, page, &QDialog::accept);
  actions->addWidget(done);
  outer->addLayout(actions);

  // The list is as tall as the rows that fit the window whole, so the sheet's edge cuts none.
  page->ensurePolished();
  const QWidget* first = content->findChild<QWidget*>(QStringLiteral("assistantSearchCard"));
  if (first != nullptr) {
    const QMargins margins = outer->contentsMargins();
    // All the height that is not list: the outer margins, the title, the button row and the two
    // gaps between these three parts.
    const int around = margins.top() + margins.bottom() + title->sizeHint().height() + done->sizeHint().height() +
                       2 * outer->spacing();
    // The distance from the top of one row to the top of the next.
    const int pitch = first->sizeHint().height() + kAllSearchesSpacing;
    // There is no gap after the last row, so n rows need n * pitch - 8, and the 8 is added before
    // dividing. With 500 of room, 140 around and 52 high rows: (500 - 140 + 8) / 60 gives 6. A
    // very low window still gets one row.
    const int fit = std::max(1, (dialogRoom(this).height() - around + kAllSearchesSpacing) / pitch);
    // Continuing that example, 6 rows take 6 * 60 - 8 = 352 of the 360 available; a list of only 3
    // takes 172 and leaves no blank space. Further rows are reached by scrolling.
    scroll->setFixedHeight(std::min(rows, fit) * pitch - kAllSearchesSpacing);
  }
  // Not awaited: a QCoro task starts at once and carries on by itself, so this method returns
  // while the sheet is still open.
  runSearchesSheet(page);
  return page;
}

void AssistantScreen::_rebuildOrganization() {
  clearLayout(_organizationColumn);
  const auto& favorites = _controller->favorites();
  const auto& collections = _controller->collections();
  // With neither favorites nor collections the whole section is absent, its heading and closing
  // note included.
  if (favorites.empty() && collections.empty()) return;
  QWidget* host = _organizationColumn->parentWidget();
  QLabel* title = plainLabel(QStringLiteral("Favorites and collections"), host);
  title->setProperty(style::kTextStyle, style::kTitleSmall);
  _organizationColumn->addWidget(title);
  QPointer<AssistantController> controller(_controller);
  // The albums side by side, as many on a line as fit.
  auto* tiles = new QWidget(host);
  tiles->setObjectName(QStringLiteral("assistantAlbums"));
  auto* flow = new FlowLayout(tiles, 16, 16);
  flow->setContentsMargins(0, 4, 0, 4);
  // The favorites tile comes first and only when there are some, whereas a collection without
  // items still gets its tile, reading "0 photos".
  if (!favorites.empty()) {
    std::vector<QString> hashes;
    // The hashes are copied into the tile's action, so a tap opens what the tile shows even if a
    // pull has just replaced the controller's list.
    for (const AssistantFavorite& favorite : favorites) hashes.push_back(favorite.fileHash);
    flow->addWidget(coverTile(
        *_thumbnails, Glyph::star, _controller->favoritesCover(), QStringLiteral("Favorites"),
        countText(static_cast<qint64>(favorites.size()), QStringLiteral(" photo"), QStringLiteral(" photos")),
        "assistantFavoritesCard",
        [controller, hashes] {
          if (controller) controller->openHashes(QStringLiteral("Favorites"), hashes);
        },
        tiles));
  }
  // The index also selects the cover, which the controller keeps by the collection's place in the
  // same list.
  for (size_t i = 0; i < collections.size(); ++i) {
    const AssistantCollection& collection = collections[i];
    std::vector<QString> hashes;
    for (const AssistantCollectionItem& item : collection.items) hashes.push_back(item.fileHash);
    // The reference above is good only during this rebuild; the action needs a name of its own for
    // a later tap.
    const QString name = collection.name;
    flow->addWidget(coverTile(
        *_thumbnails, Glyph::bookmark, _controller->collectionCover(i), name,
        countText(static_cast<qint64>(collection.items.size()), QStringLiteral(" photo"), QStringLiteral(" photos")),
        "assistantCollectionCard",
        [controller, name, hashes] {
          if (controller) controller->openHashes(name, hashes);
        },
        tiles));
  }
  _organizationColumn->addWidget(tiles);
  _organizationColumn->addWidget(smallNote(QStringLiteral("Created by your assistant. Ask it to favorite photos or make "
                                                          "collections, and they show up here."),
                                           host, style::kToneMuted));
}

void AssistantScreen::_buildReference(QVBoxLayout* column) {
  // Without a loader nothing is added, not even an empty holder, which would leave a gap in the
  // column.
  if (!_controller->showsReference()) return;
  // The document is read at start(), after this page is built; the reference fills in then.
  auto* holder = new QWidget(column->parentWidget());
  holder->setObjectName(QStringLiteral("assistantReference"));
  // The holder reserves the reference's place between the divider and the closing stretch, so
  // cards added on later turns still land there.
  auto* referenceColumn = new QVBoxLayout(holder);
  referenceColumn->setContentsMargins(0, 0, 0, 0);
  referenceColumn->setSpacing(12);
  column->addWidget(holder);

  // The flag lives inside the lambda, hence mutable, and persists in the copy that the connection
  // keeps. changed() arrives with each pull, and without the flag the reference would be added
  // again.
  auto fill = [this, holder, referenceColumn, filled = false]() mutable {
    if (filled) return;
    if (const auto& error = _controller->documentError()) {
      filled = true;
      QLabel* message = plainLabel(QStringLiteral("Sorry, we couldn't load the guide to AI apps.\n\n") + *error, holder);
      message->setObjectName(QStringLiteral("assistantReferenceError"));
      message->setWordWrap(true);
      referenceColumn->addWidget(message);
      return;
    }
    const auto& document = _controller->document();
    // Neither a document nor an error yet: the flag stays false, and the next change tries again.
    if (!document) return;
    filled = true;
    // The introduction, then a card a turn (see BuildSteps): the reference lies below the fold,
    // and its rich text laid out at once held up the page's first opening.
    auto* steps = new BuildSteps(holder);
    if (!document->introduction.isEmpty()) {
      // Each step runs on a later turn, after this call has returned, so it holds a copy of its
      // text rather than a reference into the document.
      steps->add([holder, referenceColumn, introduction = document->introduction] {
        QLabel* intro = new MarkdownLabel(introduction, holder);
        intro->setObjectName(QStringLiteral("assistantReferenceIntroduction"));
        intro->setContentsMargins(4, 0, 4, 12);
        referenceColumn->addWidget(intro);
      });
    }
    // Steps are added in the document's order, introduction first, because each one appends its
    // widget to the end of the column.
    for (const McpDocSection& section : document->sections) {
      steps->add([holder, referenceColumn, section] { referenceColumn->addWidget(referenceCard(section, holder)); });
    }
  };
  // The holder is the context object, so the connection ends with it and the captured layout is
  // not used after its deletion.
  connect(_controller, &AssistantController::changed, holder, fill);
  // start() reads the document synchronously before its first pull reports a change.
}

}  // namespace zentu
