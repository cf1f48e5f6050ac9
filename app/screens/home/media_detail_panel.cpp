// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/media_detail_panel.h"

#include "app/screens/home/media_detail_format.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"
#include "app/widgets/styled_label.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace zentu {

using namespace media_detail;

namespace {

const QString kDetailPanelTag = QStringLiteral("detail panel");
// Compared with an item's source in two places: such an item gets "Show in Photos" as its only way
// to be opened or located, and _startLoad reads no original for it.
const QString kPhotoKitSource = QStringLiteral("photokit");
const QString kVideoItemType = QStringLiteral("video");


// The small ring shown while the original loads.
class LoadingRing final : public QWidget {
 public:
  explicit LoadingRing(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

 protected:
  // Draws a still arc, not an animation. The angles are in sixteenths of a degree: it starts at 90
  // (twelve o'clock) and the negative span runs 270 degrees clockwise, so it ends at nine o'clock.
  // The 12 pixel box is inset by 1 so that the 2 pixel pen, centred on its edge, just fits the 14
  // pixel widget.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawArc(QRectF(1, 1, 12, 12), 90 * 16, -270 * 16);
  }
};

// A clickable row (transcript header and segments).
// Selecting a label's text needs a text document of its own, laid out again at each width the
// panel's layout tries: made for the description and every detail at once, those documents were
// most of the panel's first showing. A label becomes selectable at the first press on it instead,
// and that press goes on to the label and starts the selection as usual.
class SelectableOnPress final : public QObject {
 public:
  // The filter is created as a child of the label, so a label that is rebuilt without ever being
  // pressed takes its filter with it.
  static void attach(QLabel* label) {
    label->setCursor(Qt::IBeamCursor);  // the cursor a selectable label shows
    label->installEventFilter(new SelectableOnPress(label));
  }

  // A double click counts as well as a press. The cast holds because attach() installs the filter
  // on labels only.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      static_cast<QLabel*>(watched)->setTextInteractionFlags(Qt::TextSelectableByMouse);
      watched->removeEventFilter(this);
      // The filter is still running here, so it can only be deleted once control is back in the
      // event loop. Having removed itself first, it sees no further event of the label.
      deleteLater();
    }
    // Returning true would swallow the press, and the user would have to press a second time to
    // start selecting.
    return false;
  }

 private:
  explicit SelectableOnPress(QLabel* label) : QObject(label) {}
};

class TapRow final : public QWidget {
 public:
  explicit TapRow(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }
  std::function<void()> onTap;

 protected:
  // Acts on release, and only while the pointer is still inside the row, so dragging off the row
  // abandons the tap. The call comes last because the header's handler rebuilds the transcript and
  // clears the layout that holds this very row; nothing of the row may be used after it.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) onTap();
  }
};

}  // namespace

namespace media_detail_internal {

// The picture: the thumbnail (or a placeholder) at the bottom, the original over it once
// loaded, turned by the item's correction; a ring while loading and a chip when loading failed.
class PanelImage final : public QWidget {
 public:
  static constexpr int kMinHeight = 280;

  // The ring and the chip are plain children outside any layout, which lets them float over the
  // painted picture; _place() keeps them in their corners.
  explicit PanelImage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("detailImage"));
    setMinimumHeight(kMinHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _ring = new LoadingRing(this);
    _ring->setObjectName(QStringLiteral("detailLoadingRing"));
    _chip = makeLabel(QStringLiteral("Couldn't load original. Use Open to view."), style::kLabelMedium, this);
    _chip->setObjectName(QStringLiteral("detailLoadFailedChip"));
    _chip->setProperty(style::kSurface, QString::fromLatin1(style::kErrorContainer));
    _chip->setWordWrap(true);
    _chip->setMaximumWidth(280);
    _chip->setContentsMargins(8, 4, 8, 4);
    QFont chipFont = _chip->font();
    chipFont.setPixelSize(12);
    _chip->setFont(chipFont);
  }

  // The pixmap is emptied first, so a missing path, an empty path or a file that can't be read all
  // leave it null, and paintEvent then draws the placeholder. A failed read isn't cached, so the
  // next call tries the file again.
  void setThumbnail(const std::optional<QString>& path) {
    _thumbnail = QPixmap();
    if (path && !path->isEmpty()) {
      // Keyed by path, so that a re-rendered thumbnail is read again once its entry is evicted.
      if (!QPixmapCache::find(*path, &_thumbnail)) {
        if (_thumbnail.load(*path)) QPixmapCache::insert(*path, _thumbnail);
      }
    }
    update();
  }
  void setState(const QImage& original, int quarterTurns, bool loading, bool failed) {
    _original = original;
    // Brings any turn count into 0 to 3. The remainder of a negative number is negative in C++,
    // hence the added 4: -1 gives -1, then 3, and 3 stays 3; 5 gives 1.
    _quarterTurns = ((quarterTurns % 4) + 4) % 4;
    // An original that is present wins over both flags: neither the ring nor the chip is shown
    // over it.
    _ring->setVisible(loading && original.isNull());
    _chip->setVisible(failed && original.isNull());
    _place();
    update();
  }
  // Tells of the thumbnail alone; it stays true when a loaded original is painted over the
  // placeholder.
  bool showsPlaceholder() const { return _thumbnail.isNull(); }

  QSize sizeHint() const override { return {360, kMinHeight}; }

 protected:
  void resizeEvent(QResizeEvent*) override { _place(); }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    // The lower layer is painted even when there is an original, so something is visible from the
    // first showing until the original arrives.
    if (!_thumbnail.isNull()) {
      painter.drawPixmap(_fitted(_thumbnail.size(), area), _thumbnail, _thumbnail.rect());
    } else {
      _paintPlaceholder(painter, area);
    }
    if (!_original.isNull()) {
      QTransform turn;
      turn.rotate(90.0 * _quarterTurns);
      // The size to fit is taken after the turn, because a quarter turn swaps the sides: a 4000 by
      // 3000 original turned once is fitted as 3000 by 4000. Without a turn the image is used as
      // it is, which spares the smooth transformation on each paint.
      const QImage shown = _quarterTurns == 0 ? _original : _original.transformed(turn, Qt::SmoothTransformation);
      painter.drawImage(_fitted(shown.size(), area), shown, shown.rect());
    }
  }

 private:
  // The largest rectangle of the given proportions that fits the area, centred in it; small
  // pictures are enlarged too. For 4000 by 3000 in an area of 360 by 280 the width is the limit,
  // which gives 360 by 270 at x 0 and y 5. A size without width or height gives an empty
  // rectangle.
  static QRectF _fitted(QSizeF size, const QRectF& area) {
    if (size.isEmpty()) return {};
    size.scale(area.size(), Qt::KeepAspectRatio);
    return {area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height()};
  }

  void _paintPlaceholder(QPainter& painter, const QRectF& area) {
    // A box of aspect ratio 1.5 with an image symbol of 48 pixels in its middle.
    const QRectF box = _fitted(QSizeF(1.5, 1.0), area);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Button));  // surface container high
    painter.drawRoundedRect(box, 8, 8);
    paintGlyph(painter, Glyph::image, QRectF(box.center().x() - 24, box.center().y() - 24, 48, 48),
               palette().color(QPalette::PlaceholderText));
  }

  // Puts the ring 24 pixels from the right and 12 from the top, the chip 24 from the right and 12
  // from the bottom. It runs on each resize and each change of state. The chip must take its size
  // from its text before it is moved, as its position is worked out from its own width and height.
  void _place() {
    _ring->move(width() - 24 - _ring->width(), 12);
    _chip->adjustSize();
    _chip->move(width() - 24 - _chip->width(), height() - 12 - _chip->height());
  }

  QPixmap _thumbnail;
  QImage _original;
  // Clockwise quarter turns, kept within 0 to 3 by setState.
  int _quarterTurns = 0;
  LoadingRing* _ring = nullptr;
  QLabel* _chip = nullptr;
};

}  // namespace media_detail_internal

// The order matters: _build() makes the widgets that a finishing load and _render() write to,
// _startLoad() sets the loading flags, and _render() then shows them together with the inputs.
MediaDetailPanel::MediaDetailPanel(MediaLoaderService& loader, MediaDetailPanelInputs inputs, QWidget* parent)
    : QWidget(parent), _loader(loader), _inputs(std::move(inputs)) {
  setObjectName(QStringLiteral("mediaDetailPanel"));
  _build();
  _startLoad();
  _render();
}

MediaDetailPanel::~MediaDetailPanel() {
  // A load still in flight ends without effect.
  if (_token) _token->cancel();
}

void MediaDetailPanel::setInputs(MediaDetailPanelInputs inputs) {
  // Compared before the move below, which overwrites the old path. _startLoad() in turn must come
  // after it, as it reads the new item from _inputs.
  const bool pathChanged = inputs.item.filePath != _inputs.item.filePath;
  _inputs = std::move(inputs);
  if (pathChanged) _startLoad();
  // Runs even when the path is unchanged. This is how a new rotation reaches an original that is
  // already loaded, and how a fresh load's cleared picture and flags reach the image widget.
  _render();
}

// Runs once. The widgets made here last as long as the panel and _render() only refills them; just
// the description, the detail rows, the transcript and the menu entries are taken down and made
// again.
void MediaDetailPanel::_build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // The column follows the width of the viewport, so wrapped labels break to the panel's width and
  // only the height scrolls.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* column = new QWidget(scroll);
  column->setProperty(style::kSurface, QString::fromLatin1(style::kCard));
  scroll->setWidget(column);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(16, 12, 16, 16);
  layout->setSpacing(12);

  // Header: the title, the actions menu and the close button.
  auto* header = new QHBoxLayout();
  // The title and the file line cut their text to the panel's width as it changes.
  _title = new ElidedLabel(column);
  _title->setProperty(style::kTextStyle, QString::fromLatin1(style::kTitleMedium));
  _title->setObjectName(QStringLiteral("detailTitle"));
  header->addWidget(_title, 1);
  _menuButton = new QToolButton(column);
  _menuButton->setObjectName(QStringLiteral("detailMenuButton"));
  _menuButton->setToolTip(QStringLiteral("More actions"));
  _menuButton->setIcon(glyphIcon(Glyph::moreVert));
  // A plain click opens the menu. With the default mode the button would have to be held down.
  _menuButton->setPopupMode(QToolButton::InstantPopup);
  _menu = new QMenu(_menuButton);
  _menuButton->setMenu(_menu);
  header->addWidget(_menuButton);
  auto* close = new QToolButton(column);
  close->setObjectName(QStringLiteral("detailCloseButton"));
  close->setToolTip(QStringLiteral("Close"));
  close->setIcon(glyphIcon(Glyph::close));
  // This and the other button handlers look the callback up in _inputs at the click, so setInputs
  // can replace callbacks without connecting anything again.
  connect(close, &QToolButton::clicked, this, [this] {
    if (_inputs.onClose) _inputs.onClose();
  });
  header->addWidget(close);
  layout->addLayout(header);
  // The file's name, quietly under the title; where the file lies is one "Show in folder" away.
  _fileLine = new ElidedLabel(column);
  _fileLine->setProperty(style::kTextStyle, QString::fromLatin1(style::kBodySmall));
  _fileLine->setProperty(style::kTone, QString::fromLatin1(style::kToneMuted));
  _fileLine->setObjectName(QStringLiteral("detailFileName"));
  layout->addWidget(_fileLine);

  _image = new media_detail_internal::PanelImage(column);
  layout->addWidget(_image);

  // Videos: the play button, and the note for a video held only as a poster.
  _videoBox = new QWidget(column);
  auto* videoLayout = new QVBoxLayout(_videoBox);
  videoLayout->setContentsMargins(0, 0, 0, 0);
  auto* play = new QPushButton(glyphIcon(Glyph::play, false, QPalette::HighlightedText), QStringLiteral("Play video"), _videoBox);
  play->setObjectName(QStringLiteral("detailPlayButton"));
  play->setProperty(style::kKind, QString::fromLatin1(style::kFilled));
  connect(play, &QPushButton::clicked, this, [this] {
    if (_inputs.onOpenInPreview) _inputs.onOpenInPreview();
  });
  videoLayout->addWidget(play, 0, Qt::AlignLeft);
  _posterNote = makeLabel(QStringLiteral("Stored in iCloud. Plays in Apple Photos."), style::kBodySmall, _videoBox,
                          style::kToneMuted);
  _posterNote->setObjectName(QStringLiteral("detailPosterNote"));
  videoLayout->addWidget(_posterNote);
  layout->addWidget(_videoBox);

  // When the desktop had no application for the file: say so, and offer its folder instead.
  _openFailureBox = new QWidget(column);
  _openFailureBox->setObjectName(QStringLiteral("detailOpenFailure"));
  auto* failureLayout = new QVBoxLayout(_openFailureBox);
  failureLayout->setContentsMargins(0, 0, 0, 0);
  _openFailureText = makeLabel(QString(), style::kBodyMedium, _openFailureBox, style::kToneError);
  _openFailureText->setObjectName(QStringLiteral("detailOpenFailureText"));
  _openFailureText->setWordWrap(true);
  failureLayout->addWidget(_openFailureText);
  auto* showInFolder = new QPushButton(QStringLiteral("Show in folder"), _openFailureBox);
  showInFolder->setObjectName(QStringLiteral("detailShowInFolderButton"));
  showInFolder->setProperty(style::kKind, QString::fromLatin1(style::kOutlined));
  connect(showInFolder, &QPushButton::clicked, this, [this] {
    if (_inputs.onRevealInFinder) _inputs.onRevealInFinder();
  });
  failureLayout->addWidget(showInFolder, 0, Qt::AlignLeft);
  layout->addWidget(_openFailureBox);

  layout->addWidget(makeLabel(QStringLiteral("About this photo"), style::kTitleSmall, column));
  _narrative = new QWidget(column);
  _narrativeLayout = new QVBoxLayout(_narrative);
  _narrativeLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_narrative);

  layout->addWidget(makeLabel(QStringLiteral("Details"), style::kTitleSmall, column));
  _detailsGrid = new QGridLayout();
  // The same width is set on each label in _renderDetails, which keeps the values in one line; the
  // second column takes what is left.
  _detailsGrid->setColumnMinimumWidth(0, kDetailLabelWidth);
  _detailsGrid->setColumnStretch(1, 1);
  layout->addLayout(_detailsGrid);

  _recognisedText = new QWidget(column);
  _recognisedText->setObjectName(QStringLiteral("detailRecognisedText"));
  auto* readLayout = new QVBoxLayout(_recognisedText);
  readLayout->setContentsMargins(0, 0, 0, 0);
  readLayout->addWidget(makeLabel(QStringLiteral("Text in this photo"), style::kTitleSmall, _recognisedText));
  // Read from the picture, so outside text: shown as plain text, and selectable so that a
  // phone number or an address on a sign can be copied.
  _recognisedTextBody = makeLabel(QString(), style::kBodyMedium, _recognisedText);
  _recognisedTextBody->setObjectName(QStringLiteral("detailRecognisedTextBody"));
  _recognisedTextBody->setTextFormat(Qt::PlainText);
  _recognisedTextBody->setWordWrap(true);
  SelectableOnPress::attach(_recognisedTextBody);
  readLayout->addWidget(_recognisedTextBody);
  layout->addWidget(_recognisedText);

  _transcript = new QWidget(column);
  _transcript->setObjectName(QStringLiteral("detailTranscript"));
  _transcriptLayout = new QVBoxLayout(_transcript);
  _transcriptLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_transcript);

  // Takes up spare height, so the keyboard hint sits at the bottom when the content is shorter
  // than the panel.
  layout->addStretch(1);
  auto* footer = makeLabel(QStringLiteral("Press Esc to close.  ← → to navigate."), style::kLabelSmall, column,
                           style::kToneMuted);
  footer->setObjectName(QStringLiteral("detailFooter"));
  QFont footerFont = footer->font();
  footerFont.setPixelSize(kFooterFontSize);
  footer->setFont(footerFont);
  layout->addWidget(footer);
}

// Brings every section in line with _inputs and the load state, without comparing old and new. It
// must follow each change of the inputs. A finished load doesn't come through here: it updates the
// image widget alone.
void MediaDetailPanel::_render() {
  const MediaItem& item = _inputs.item;
  const QString title = panelTitle(item, _inputs.place);
  _title->setFullText(title);

  _image->setThumbnail(item.thumbnailPath);
  _image->setState(_original, static_cast<int>(item.rotationCorrection), _loading, _loadFailed);

  _videoBox->setVisible(item.mediaType == kVideoItemType);
  _posterNote->setVisible(item.videoPosterOnly == 1);
  _openFailureText->setText(_inputs.openFailure.value_or(QString()));
  // Whether a reason is set decides, not whether it has text: an empty reason still shows the box
  // with its folder button. The recognised text differs, as there an empty string hides the
  // section.
  _openFailureBox->setVisible(_inputs.openFailure.has_value());

  const std::optional<QString> fileLine = panelFileLine(item);
  _fileLine->setVisible(fileLine.has_value());
  _fileLine->setFullText(fileLine.value_or(QString()));

  _rebuildMenu();
  _renderNarrative();
  _renderDetails();
  _renderRecognisedText();
  _renderTranscript();
}

// None and an empty string are treated alike. Hiding the outer widget takes the heading away with
// the text.
void MediaDetailPanel::_renderRecognisedText() {
  const QString text = _inputs.recognisedText.value_or(QString());
  _recognisedTextBody->setText(text);
  _recognisedText->setVisible(!text.isEmpty());
}

// The entries depend on the item's source, its media type and which callbacks are set, so they are
// made afresh at each render. Clearing the menu deletes the actions it owns, and their connections
// end with them.
void MediaDetailPanel::_rebuildMenu() {
  _menu->clear();
  const bool fromPhotoLibrary = _inputs.item.source == kPhotoKitSource;
  // Returns the new entry so that a caller can still change it, as is done below to grey out "Find
  // similar photos".
  auto add = [this](const QString& text, const char* name, MediaDetailPanelAction action) {
    QAction* entry = _menu->addAction(text);
    entry->setObjectName(QString::fromLatin1(name));
    connect(entry, &QAction::triggered, this, [this, action] { handleMenuAction(action); });
    return entry;
  };
  if (fromPhotoLibrary) {
    // The same action as "Show in folder" under another text; the host's onRevealInFinder gets the
    // call in both cases.
    add(QStringLiteral("Show in Photos"), "menuShowInPhotos", MediaDetailPanelAction::revealInFinder);
  } else {
    add(QStringLiteral("Open"), "menuOpen", MediaDetailPanelAction::openInPreview);
    add(QStringLiteral("Show in folder"), "menuReveal", MediaDetailPanelAction::revealInFinder);
    add(QStringLiteral("Copy file path"), "menuCopyPath", MediaDetailPanelAction::copyFilePath);
  }
  add(QStringLiteral("Find similar photos"), "menuFindSimilar", MediaDetailPanelAction::findSimilar)
      ->setEnabled(static_cast<bool>(_inputs.onFindSimilar));
  // Both conditions are needed: a host that can rotate still gets no such entry for a video.
  if (_inputs.onRotate && _inputs.item.mediaType == QStringLiteral("image")) {
    add(QStringLiteral("Rotate photo"), "menuRotate", MediaDetailPanelAction::rotatePhoto);
  }
}

void MediaDetailPanel::handleMenuAction(MediaDetailPanelAction action) {
  // The callback is copied out before it is called. The host may answer by calling setInputs,
  // which replaces _inputs, and the function that is running must not be destroyed under it.
  std::function<void()> run;
  switch (action) {
    case MediaDetailPanelAction::openInPreview: run = _inputs.onOpenInPreview; break;
    case MediaDetailPanelAction::revealInFinder: run = _inputs.onRevealInFinder; break;
    case MediaDetailPanelAction::copyFilePath: run = _inputs.onCopyPath; break;
    case MediaDetailPanelAction::findSimilar: run = _inputs.onFindSimilar; break;
    case MediaDetailPanelAction::rotatePhoto: run = _inputs.onRotate; break;
  }
  // Only an unset callback is caught here. Whether an action suits the item is decided in
  // _rebuildMenu, so a direct call with rotatePhoto on a video still reaches the host.
  if (run) run();
}

// Shows one of three things: the caption if it has text; else a waiting note if either of the two
// settings is on; else a hint with a button to the settings. The settings are asked only when
// there is no caption, and the second only when the first is off or unset.
void MediaDetailPanel::_renderNarrative() {
  clearLayout(_narrativeLayout);
  const QString caption = _inputs.caption.value_or(QString());
  QLabel* text = nullptr;
  if (!caption.isEmpty()) {
    text = makeLabel(caption, style::kBodyMedium, _narrative);
  } else if ((_inputs.isCloudEnabled && _inputs.isCloudEnabled()) ||
             (_inputs.isAiIntegrationEnabled && _inputs.isAiIntegrationEnabled())) {
    text = makeLabel(QStringLiteral("Still working on a description for this photo."), style::kBodyMedium, _narrative,
                     style::kToneMuted);
  } else {
    text = makeLabel(QStringLiteral("Turn on photo descriptions in Settings → AI Integration to let Zentu describe "
                                    "your photos."),
                     style::kBodyMedium, _narrative);
    auto* open = new QPushButton(QStringLiteral("Open Settings"), _narrative);
    open->setObjectName(QStringLiteral("detailOpenSettingsButton"));
    open->setProperty(style::kKind, QString::fromLatin1(style::kOutlined));
    connect(open, &QPushButton::clicked, this, [this] {
      if (_inputs.onOpenAiSettings) _inputs.onOpenAiSettings();
    });
    _narrativeLayout->addWidget(text);
    _narrativeLayout->addWidget(open, 0, Qt::AlignLeft);
    text->setObjectName(QStringLiteral("detailNarrative"));
    text->setWordWrap(true);
    // Leaves early because this case has already added its text and button in order, and its hint
    // isn't made selectable.
    return;
  }
  text->setObjectName(QStringLiteral("detailNarrative"));
  text->setWordWrap(true);
  // The label is new at each render, so it needs a filter of its own each time, and a selection
  // made in the old one is lost.
  SelectableOnPress::attach(text);
  _narrativeLayout->addWidget(text);
}

void MediaDetailPanel::_renderDetails() {
  clearLayout(_detailsGrid);
  // The grid is a bare layout inside the column, with no widget of its own. Its labels therefore
  // need the column itself as parent, which is reached here as the parent of _narrative.
  QWidget* owner = _narrative->parentWidget();
  int row = 0;
  // The order of the calls sets the order of the rows: the place is put among the composed rows
  // first, then the devices go last. Each step passes the rows unchanged when its optional is
  // none.
  for (const DetailRow& detail : withDevices(withPlace(composeDetailRows(_inputs.item), _inputs.place), _inputs.otherDevices)) {
    QLabel* label = makeLabel(detail.label, style::kBodySmall, owner, style::kToneMuted);
    label->setObjectName(QStringLiteral("detailRowLabel"));
    label->setFixedWidth(kDetailLabelWidth);
    QLabel* value = makeLabel(detail.value, style::kBodySmall, owner);
    value->setObjectName(QStringLiteral("detailRowValue"));
    value->setWordWrap(true);
    SelectableOnPress::attach(value);
    // Keeps the label beside the first line of a value that wraps over several.
    _detailsGrid->addWidget(label, row, 0, Qt::AlignTop);
    _detailsGrid->addWidget(value, row, 1);
    ++row;
  }
}

bool MediaDetailPanel::isTranscriptExpanded() const {
  // A search that matched a spoken segment keeps the transcript open.
  return _inputs.highlightStartMs.has_value() || _transcriptExpanded;
}

void MediaDetailPanel::toggleTranscript() {
  // Negates what is shown, not the stored flag. While a highlight is set the shown state is always
  // open, so a toggle stores false: the list stays open now and is closed once new inputs come
  // without a highlight.
  _transcriptExpanded = !isTranscriptExpanded();
  _renderTranscript();
}

void MediaDetailPanel::activateTranscriptRow(int index) {
  // The index may come from any caller, so negative ones and those past the end are ignored; with
  // an empty transcript that is every index.
  if (index < 0 || index >= static_cast<int>(_inputs.transcript.size())) return;
  // Worked out before the host is called, since its handler may replace _inputs and with it the
  // transcript. The open callback takes no time, so the notice is what tells the user where to
  // look: a segment starting at 125000 ms gives "Spoken at 2:05".
  const QString time = formatMmSs(_inputs.transcript[static_cast<size_t>(index)].startMs);
  if (_inputs.onOpenInPreview) _inputs.onOpenInPreview();
  if (_inputs.showNotice) _inputs.showNotice(QStringLiteral("Spoken at ") + time, kSpokenAtNoticeMs);
}

// Builds the section anew: nothing for an empty transcript, the header alone when closed, the
// header and one row per segment when open. Since the rows are made only when open, a long
// transcript costs little while closed.
void MediaDetailPanel::_renderTranscript() {
  clearLayout(_transcriptLayout);
  const auto& segments = _inputs.transcript;
  _transcript->setVisible(!segments.empty());
  if (segments.empty()) return;
  const bool expanded = isTranscriptExpanded();

  auto* header = new TapRow(_transcript);
  header->setObjectName(QStringLiteral("detailTranscriptHeader"));
  header->onTap = [this] { toggleTranscript(); };
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(0, 4, 0, 4);
  auto* voice = new GlyphLabel(Glyph::mic, 18, QPalette::PlaceholderText, header);
  headerLayout->addWidget(voice);
  headerLayout->addWidget(makeLabel(QStringLiteral("Transcript"), style::kTitleSmall, header));
  QLabel* count = makeLabel(segmentCountText(static_cast<qsizetype>(segments.size())), style::kBodySmall, header,
                            style::kToneMuted);
  count->setObjectName(QStringLiteral("detailTranscriptCount"));
  headerLayout->addWidget(count);
  headerLayout->addStretch(1);
  auto* chevron = new GlyphLabel(expanded ? Glyph::expandLess : Glyph::expandMore, 18, QPalette::PlaceholderText, header);
  chevron->setObjectName(QStringLiteral("detailTranscriptChevron"));
  chevron->setProperty("expanded", expanded);
  headerLayout->addWidget(chevron);
  _transcriptLayout->addWidget(header);
  if (!expanded) return;

  for (int i = 0; i < static_cast<int>(segments.size()); ++i) {
    const TranscriptLine& segment = segments[static_cast<size_t>(i)];
    auto* row = new TapRow(_transcript);
    row->setObjectName(QStringLiteral("detailTranscriptRow"));
    // An unset highlight equals no start time, so no row is marked then. Segments that share the
    // matched start time are all marked.
    const bool highlighted = _inputs.highlightStartMs == segment.startMs;
    row->setProperty("highlighted", highlighted);
    // A QWidget subclass doesn't paint a style sheet background by itself, so the attribute has to
    // accompany the surface property.
    if (highlighted) {
      // The segment the search matched. The theme has no primary-container surface among its
      // roles yet; the high container marks it until it does.
      row->setAttribute(Qt::WA_StyledBackground);
      row->setProperty(style::kSurface, QString::fromLatin1(style::kContainerHigh));
    }
    // The index is captured by value and stays right because the rows are rebuilt whenever
    // setInputs brings another transcript.
    row->onTap = [this, i] { activateTranscriptRow(i); };
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(4, 2, 4, 2);
    QLabel* time = makeLabel(formatMmSs(segment.startMs), style::kBodySmall, row, style::kToneMuted);
    QFont tabular = time->font();
    tabular.setStyleHint(QFont::TypeWriter);  // figures of equal width
    time->setFont(tabular);
    // One width for all times, so that the texts beside them start at the same place.
    time->setFixedWidth(kTranscriptTimeWidth);
    rowLayout->addWidget(time, 0, Qt::AlignTop);
    QLabel* text = makeLabel(segment.text, style::kBodySmall, row);
    text->setWordWrap(true);
    rowLayout->addWidget(text, 1);
    _transcriptLayout->addWidget(row);
  }
}

// Ends the load before it and starts one for the current item. It changes only the panel's own
// state, so the caller must render afterwards for the ring to appear and the old picture to go.
void MediaDetailPanel::_startLoad() {
  if (_token) _token->cancel();
  // Each load has its own token, so cancelling an earlier one can't stop this one. A cancelled
  // load returns without touching the flags, which by then belong to its successor.
  _token = CancelToken();
  _loading = true;
  _loadFailed = false;
  _original = QImage();
  const MediaItem& item = _inputs.item;
  // Videos play in their own application, and photo-library items have no file here.
  if (item.mediaType == kVideoItemType || item.source == kPhotoKitSource) {
    // Neither loading nor failed, so the thumbnail stands alone without ring or chip.
    // originalLoadFinished isn't emitted on this path.
    _loading = false;
    return;
  }
  // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
  // the coroutine's frame, while captures would live in the lambda object, which is gone at the
  // end of this statement even though the load may still be waiting.
  [](MediaDetailPanel* self, QString path, CancelToken token) -> QCoro::Task<void> {
    QPointer<MediaDetailPanel> guard(self);
    // Stays null when the loader gives no bytes, when the bytes can't be decoded and when
    // something throws, so one test at the end covers every failure.
    QImage image;
    try {
      std::optional<QByteArray> bytes = co_await self->_loader.loadOriginal(path, token);
      // The panel may have been destroyed or given another path during the wait, so this check
      // follows each co_await and precedes any use of a member.
      if (!guard || token.isCancelled()) co_return;
      if (bytes) {
        // Decoding a large picture takes long enough to stall the interface, so it runs on a
        // worker. The bytes are moved into the job and belong to it. QImage, unlike QPixmap, may
        // be used outside the GUI thread.
        image = co_await runOnWorker([jpeg = std::move(*bytes)] { return QImage::fromData(jpeg); });
        if (!guard || token.isCancelled()) co_return;
      }
    } catch (const std::exception& error) {
      // Uses the coroutine's own copy of the path, as the panel may no longer exist when an error
      // arrives. The error goes no further: it ends as a null image below.
      logError(kDetailPanelTag, QStringLiteral("loading %1 failed: %2").arg(path, QString::fromUtf8(error.what())));
    } catch (...) {
      logError(kDetailPanelTag, QStringLiteral("loading %1 failed").arg(path));
    }
    // Checked once more because an exception skips the checks inside the try block.
    if (!guard || token.isCancelled()) co_return;
    guard->_loading = false;
    guard->_original = image;
    guard->_loadFailed = image.isNull();
    // The rotation is read now and not when the load began, so a turn made in the meantime is
    // applied.
    guard->_image->setState(guard->_original, static_cast<int>(guard->_inputs.item.rotationCorrection),
                            guard->_loading, guard->_loadFailed);
    // Comes last, so that listeners find the flags, the original and the picture already up to
    // date.
    emit guard->originalLoadFinished();
  }(this, item.filePath, *_token);
}

}  // namespace zentu
