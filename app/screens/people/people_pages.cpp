// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/people/people_pages.h"

#include "app/platform/system_shell.h"
#include "app/screens/people/people_texts.h"
#include "app/screens/people/recycled_rows.h"
#include "app/services/inference/model_load_state.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/log.h"
#include "app/widgets/back_navigation.h"
#include "app/widgets/dialog_runner.h"
#include "app/widgets/face_crop_circle.h"
#include "app/widgets/face_crop_loader.h"
#include "app/screens/home/recents_model.h"
#include "app/screens/home/search_texts.h"
#include "app/widgets/photo_grid_view.h"
#include "app/widgets/thumbnail_cache.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/toggle_switch.h"
#include "app/utils/style_roles.h"

#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <cmath>
#include <utility>

namespace zentu::people {
namespace {

constexpr int kRowFace = 56;
constexpr int kPickerFace = 40;
constexpr int kPageMargin = 24;

QLabel* textLabel(const QString& text, QWidget* parent, const char* textStyle, const char* tone = nullptr,
                  const QString& name = {}) {
  // The style and tone are dynamic properties, which the application's style rules can match on.
  // Without a tone the property stays unset, which PickerEntry relies on when it compares the
  // present tone with an invalid QVariant.
  QLabel* label = plainLabel(text, parent);
  label->setProperty(style::kTextStyle, QString::fromLatin1(textStyle));
  if (tone != nullptr) label->setProperty(style::kTone, QString::fromLatin1(tone));
  label->setWordWrap(true);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// A focus change that takes the focus away from a field within its window.
bool leftTheField(QEvent* event) {
  // A window going inactive and a popup opening, such as the field's own context menu, both send a
  // FocusOut although the user is still at the field. The cast holds for focus events alone, so
  // callers test the event type first.
  const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
  return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

// A name field that reads as the title it edits: no box around it, as in the lists and app bars.
void makeBare(QLineEdit* field) {
  field->setFrame(false);
  field->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0px; }"));
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("peopleDivider"));
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  return line;
}

QToolButton* iconButton(const QIcon& icon, const QString& tooltip, int iconSize, QWidget* parent, const QString& name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(icon);
  button->setIconSize(QSize(iconSize, iconSize));
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  return button;
}

// The app bar of a full page: a back button and the title widget.
QWidget* appBar(QWidget* page, QWidget* title, const std::function<void()>& back) {
  auto* bar = new QWidget(page);
  bar->setObjectName(QStringLiteral("peopleAppBar"));
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(12, 8, kPageMargin, 8);
  layout->setSpacing(8);
  auto* backButton = iconButton(glyphIcon(Glyph::arrowBack), QStringLiteral("Back"), 24, bar,
                                QStringLiteral("peopleBackButton"));
  markBackButton(backButton);
  // The page is the connection's context, so the callback goes with the page and may capture it.
  QObject::connect(backButton, &QToolButton::clicked, page, back);
  layout->addWidget(backButton);
  layout->addWidget(title, 1);
  return bar;
}

}  // namespace

// ---- dialogs

QCoro::Task<bool> showPeopleConfirm(QWidget* caller, ConfirmRequest request) {
  auto* dialog = new QDialog(dialogHost(caller));
  dialog->setObjectName(request.name);
  dialog->setWindowTitle(request.title);
  dialog->setMinimumWidth(440);
  dialog->setMaximumWidth(560);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 24, 24, 16);
  layout->setSpacing(16);
  layout->addWidget(textLabel(request.title, dialog, style::kHeadlineSmall, nullptr, QStringLiteral("peopleConfirmTitle")));
  auto* text = textLabel(request.text, dialog, style::kBodyMedium, style::kToneMuted, QStringLiteral("peopleConfirmText"));
  text->setTextFormat(Qt::PlainText);
  layout->addWidget(text);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(request.cancelText, dialog);
  cancel->setObjectName(QStringLiteral("peopleConfirmCancel"));
  cancel->setProperty(style::kKind, QString::fromLatin1(style::kText));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  auto* accept = new QPushButton(request.confirmText, dialog);
  accept->setObjectName(QStringLiteral("peopleConfirmAccept"));
  accept->setProperty(style::kKind, QString::fromLatin1(style::kFilled));
  QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then press
  // one of them. With this off, a stray Return does not answer the question.
  for (QPushButton* button : {cancel, accept}) {
    button->setAutoDefault(false);
    actions->addWidget(button);
  }
  layout->addLayout(actions);
  const bool yes = co_await runDialog(dialog, OutsideClick::closes);
  co_return yes;
}

namespace {

// The crops a list of people paints, loaded at the size painted.
FaceCropCache* faceCropsFor(DatabaseService& database, int diameter, QWidget* owner) {
  return new FaceCropCache(
      [&database, diameter, owner](std::vector<qint64> faceIds) {
        // The crop is loaded in device pixels, rounded up so that it is never stretched: 56 at a
        // ratio of 1.25 gives 70, and at 1.1 gives 62 rather than 61. The ratio is read at every
        // load, so a window moved to another screen gets crops for that screen. The database and
        // the owner are held without ownership and must outlive the cache.
        const int side = static_cast<int>(std::ceil(diameter * owner->devicePixelRatioF()));
        return loadFaceCrops(database, std::move(faceIds), side);
      },
      FaceCropCache::kCapacity, owner);
}

}  // namespace

// A person's face in a row, from the list's crops: asked for when painted, the placeholder until
// it comes.
class CachedFaceCircle final : public QWidget {
 public:
  CachedFaceCircle(FaceCropCache& faces, int diameter, QWidget* parent) : QWidget(parent), _faces(faces) {
    setFixedSize(diameter, diameter);
    // The cache is shared by the whole list and announces each crop to every circle, so a circle
    // repaints just for the face it shows now. A crop that comes after the row went to another
    // person is ignored here.
    connect(&faces, &FaceCropCache::cropReady, this, [this](qint64 faceId) {
      if (_faceId == faceId) update();
    });
  }
  // Rows are given their person again at every render; an unchanged face costs no repaint.
  void setFaceId(std::optional<qint64> faceId) {
    if (faceId == _faceId) return;
    _faceId = faceId;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    std::optional<QImage> crop;
    // A person without a representative face asks the cache for nothing and is painted with the
    // null image, as is a face whose crop has not come yet.
    if (_faceId) crop = _faces.crop(*_faceId);
    paintFaceCircle(painter, QRectF(rect()), crop.value_or(QImage()), palette());
  }

 private:
  FaceCropCache& _faces;
  std::optional<qint64> _faceId;
};

namespace {

// One candidate of the merge picker; a tap chooses it. Entries are given to the candidates in view.
class PickerEntry final : public QFrame {
 public:
  PickerEntry(FaceCropCache& faces, MergePickerDialog* dialog, QWidget* parent) : QFrame(parent), _dialog(dialog) {
    setObjectName(QStringLiteral("mergePickerEntry"));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    _face = new CachedFaceCircle(faces, kPickerFace, this);
    layout->addWidget(_face);
    _name = textLabel(QString(), this, style::kBodyMedium, nullptr, QStringLiteral("mergePickerName"));
    layout->addWidget(_name, 1);
    _count = textLabel(QString(), this, style::kBodySmall, style::kToneMuted, QStringLiteral("mergePickerCount"));
    layout->addWidget(_count);
  }

  // An entry passes from one candidate to another while the list scrolls, so whatever depends on
  // the person is set both ways here: the muted tone and the italics must also be taken off again
  // when a named person follows an unnamed one.
  void setPerson(const FaceCluster& person) {
    _person = person;
    _face->setFaceId(person.representativeFaceId);
    const bool named = isNamed(person);
    _name->setText(named ? *person.name : kPersonNameHint);
    // The hint for no name is muted and in italics.
    const QVariant tone = named ? QVariant() : QVariant(QString::fromLatin1(style::kToneMuted));
    // A style sheet does not notice a changed dynamic property by itself; unpolish and polish make
    // it match its rules again. That is costly, so it is done just when the tone differs.
    if (_name->property(style::kTone) != tone) {
      _name->setProperty(style::kTone, tone);
      _name->style()->unpolish(_name);
      _name->style()->polish(_name);
    }
    QFont font = _name->font();
    font.setItalic(!named);
    _name->setFont(font);
    // A font from a style sheet wins over setFont, so the italics are asked for in both places.
    _name->setStyleSheet(named ? QString() : QStringLiteral("font-style: italic;"));
    _count->setText(photoCountText(person.photoCount));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A press that is dragged off the entry before it is let go chooses nobody.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _dialog->choose(_person);
  }

 private:
  FaceCluster _person;
  MergePickerDialog* _dialog;
  CachedFaceCircle* _face;
  QLabel* _name;
  QLabel* _count;
};

}  // namespace

MergePickerDialog::MergePickerDialog(DatabaseService& database, const FaceCluster& source,
                                     const std::vector<FaceCluster>& candidates, QWidget* parent)
    : QDialog(parent), _faces(faceCropsFor(database, kPickerFace, this)) {
  setObjectName(QStringLiteral("mergePickerDialog"));
  setWindowTitle(mergePickerTitle(source));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 16);
  layout->setSpacing(16);
  layout->addWidget(
      textLabel(mergePickerTitle(source), this, style::kHeadlineSmall, nullptr, QStringLiteral("mergePickerTitle")));
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("mergePickerList"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget(scroll);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Only the candidates in view have an entry: there can be thousands.
  auto spare = std::make_shared<std::vector<PickerEntry*>>();
  // The two callbacks share the spare entries through the shared pointer, and acquire keeps its
  // own copy of the candidates, so the rows do not depend on the constructor's arguments once it
  // has returned.
  auto* rows = new RecycledRows(
      RecycledRows::Rows{
          .acquire = [this, list, spare, candidates](int index) {
            PickerEntry* entry = nullptr;
            if (spare->empty()) {
              entry = new PickerEntry(*_faces, this, list);
            } else {
              // An entry given back earlier is used before a new one is made, so the number of
              // entries follows the height of the view and not the number of candidates.
              entry = spare->back();
              spare->pop_back();
            }
            entry->setPerson(candidates[static_cast<size_t>(index)]);
            return entry;
          },
          .release = [spare](QWidget* entry) {
            // A spare entry stays a hidden child of the list, which deletes it with the dialog;
            // the vector owns nothing.
            entry->hide();
            spare->push_back(static_cast<PickerEntry*>(entry));
          },
          .keep = {},
      },
      static_cast<int>(candidates.size()), list);
  column->addWidget(rows);
  column->addStretch(1);
  // As tall as its rows up to the picker's height: a short list leaves no empty band.
  scroll->setFixedSize(kPickerWidth, std::min(kPickerHeight, rows->sizeHint().height()));
  scroll->setWidget(list);
  layout->addWidget(scroll);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(kCancelText, this);
  cancel->setObjectName(QStringLiteral("mergePickerCancel"));
  cancel->setProperty(style::kKind, QString::fromLatin1(style::kText));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(cancel);
  layout->addLayout(actions);
}

void MergePickerDialog::choose(const FaceCluster& person) {
  // Stored before accept, which ends the wait in showMergePicker, where the choice is then read.
  _chosen = person;
  accept();
}

QCoro::Task<std::optional<FaceCluster>> showMergePicker(QWidget* caller, DatabaseService& database, FaceCluster source,
                                                        std::vector<FaceCluster> candidates) {
  // The dialog can be deleted during the wait, for example with its parent window, so it is held
  // by a QPointer and looked at again before the choice is read. The database is a reference in a
  // coroutine and has to live until the dialog is closed.
  QPointer<MergePickerDialog> dialog = new MergePickerDialog(database, source, candidates, dialogHost(caller));
  const bool chosen = co_await runDialog(dialog, OutsideClick::closes);
  if (!chosen || !dialog) co_return std::nullopt;
  co_return dialog->chosen();
}

// ---- PersonRow

PersonRow::PersonRow(FaceCropCache& faces, const FaceCluster& person, QWidget* parent)
    : QFrame(parent), _person(person) {
  setObjectName(QStringLiteral("personRow"));
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 8, 0, 8);
  layout->setSpacing(16);
  _check = new QCheckBox(this);
  _check->setObjectName(QStringLiteral("personSelect"));
  _check->hide();
  // clicked comes from the user and not from setChecked, so setSelection can set the box without
  // toggling the person again. The box goes through _tap like the rest of the row.
  connect(_check, &QCheckBox::clicked, this, [this] { _tap(); });
  layout->addWidget(_check);
  _face = new CachedFaceCircle(faces, kRowFace, this);
  _face->setFaceId(person.representativeFaceId);
  _face->setObjectName(QStringLiteral("personFace"));
  // A tap on the face opens the person, as a tap on the row does.
  _face->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(_face);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _name = new QLineEdit(person.name.value_or(QString()), this);
  _name->setObjectName(QStringLiteral("personName"));
  _name->setPlaceholderText(kRowNameHint);
  makeBare(_name);
  _name->setProperty(style::kTextStyle, QString::fromLatin1(style::kBodyLarge));
  _name->installEventFilter(this);
  connect(_name, &QLineEdit::returnPressed, this, [this] {
    // Return submits the text as it stands, without the comparison commitName makes, and the focus
    // stays in the field.
    if (_actions.onRename) _actions.onRename(_name->text());
  });
  texts->addWidget(_name);
  _count = textLabel(photoCountText(person.photoCount), this, style::kBodySmall, style::kToneMuted,
                     QStringLiteral("personCount"));
  // In line with the name, which a line edit draws a couple of pixels in from its edge.
  _count->setContentsMargins(2, 0, 0, 0);
  texts->addWidget(_count);
  layout->addLayout(texts, 1);
  _menu = iconButton(glyphIcon(Glyph::moreVert), kMoreActions, 18, this, QStringLiteral("personMenu"));
  _menu->setPopupMode(QToolButton::InstantPopup);
  // The menu starts empty; setActions fills it with what the person of the moment allows.
  _menu->setMenu(new QMenu(_menu));
  layout->addWidget(_menu);
  _restore = iconButton(glyphIcon(Glyph::undo), kRestoreTooltip, 18, this, QStringLiteral("personRestore"));
  connect(_restore, &QToolButton::clicked, this, [this] {
    if (_actions.onRestore) _actions.onRestore();
  });
  layout->addWidget(_restore);
  // Without actions the menu button and the restore button are both hidden, so the row offers
  // nothing until its owner has said what it can do.
  setActions({});
}

// A focused field loses its focus while the row goes away; that is no rename.
PersonRow::~PersonRow() { _name->removeEventFilter(this); }

// Gives the row a person, the same one read again or another one when the row is reused. The
// actions are not touched, so a caller that changes the person must call setActions as well, or
// the row would act on the earlier one.
void PersonRow::setPerson(const FaceCluster& person) {
  _person = person;
  _count->setText(photoCountText(person.photoCount));
  _face->setFaceId(person.representativeFaceId);
  const QString name = person.name.value_or(QString());
  // Text being typed is left alone when the lists are read again. Equal text is not set either,
  // since setText moves the cursor to the end and clears the undo history.
  if (!_name->hasFocus() && _name->text() != name) _name->setText(name);
}

// True while the field has the focus or holds a text that differs from the person's name: with the
// name "Ann" and "Anna" in the field, the row is still being edited after the focus has gone. A
// missing name and an empty field compare as equal. The section asks this before it gives a row to
// someone else.
bool PersonRow::editing() const {
  return _name->hasFocus() || _name->text() != _person.name.value_or(QString());
}

// Sends the field's text if it differs from the name the row was last given. The comparison is
// exact, so "Ann " counts as a change to "Ann"; the text goes out untrimmed and the trimming is
// the controller's. Without a rename action nothing is sent.
void PersonRow::commitName() {
  if (_name->text() != _person.name.value_or(QString()) && _actions.onRename) _actions.onRename(_name->text());
}

void PersonRow::setActions(Actions actions) {
  _actions = std::move(actions);
  QMenu* menu = _menu->menu();
  // The actions of the earlier person go first, or a reused row would gather a second merge and
  // hide entry. The entries look up _actions when triggered, so they use the callbacks held at
  // that time.
  menu->clear();
  if (_actions.onMerge) {
    QAction* merge = menu->addAction(glyphIcon(Glyph::merge), kMergeEntry);
    merge->setObjectName(QStringLiteral("personMergeAction"));
    connect(merge, &QAction::triggered, this, [this] {
      if (_actions.onMerge) _actions.onMerge();
    });
  }
  if (_actions.onHide) {
    QAction* hide = menu->addAction(glyphIcon(Glyph::visibilityOff), kHideEntry);
    hide->setObjectName(QStringLiteral("personHideAction"));
    connect(hide, &QAction::triggered, this, [this] {
      if (_actions.onHide) _actions.onHide();
    });
  }
  // A menu with nothing in it would still open, so the button shows only with an entry behind it.
  _menu->setVisible(static_cast<bool>(_actions.onHide) || static_cast<bool>(_actions.onMerge));
  _restore->setVisible(static_cast<bool>(_actions.onRestore));
}

// Puts the row into or out of selecting. The checkbox shows the state it is given and does not
// decide it: a tap goes to the controller, whose next render comes back here with the result.
void PersonRow::setSelection(bool selecting, bool selected) {
  _selecting = selecting;
  _check->setVisible(selecting);
  _check->setChecked(selected);
  // While selecting, the row's own controls let every tap through to the row.
  for (QWidget* control : std::initializer_list<QWidget*>{_name, _menu}) {
    control->setAttribute(Qt::WA_TransparentForMouseEvents, selecting);
  }
  // Letting the mouse through is not enough: the Tab key could still put the focus into the name
  // and start an edit.
  _name->setFocusPolicy(selecting ? Qt::NoFocus : Qt::StrongFocus);
}

bool PersonRow::eventFilter(QObject* watched, QEvent* event) {
  // Left without submitting: only a changed text is a rename. The window merely going inactive
  // is no leaving (the field keeps its focus there). The rename runs on the next turn, out of
  // the focus change, since it rebuilds the list this row sits in.
  if (watched == _name && event->type() == QEvent::FocusOut && leftTheField(event)) {
    // The row is the timer's context, so if it is deleted before the next turn the rename is
    // dropped with it. The focus is looked at again there, because it may have come back to the
    // field in the meantime.
    QTimer::singleShot(0, this, [this] {
      if (!_name->hasFocus()) commitName();
    });
  }
  return QFrame::eventFilter(watched, event);
}

void PersonRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _tap();
  QFrame::mouseReleaseEvent(event);
}

void PersonRow::_tap() {
  // While selecting, a tap never falls through to opening the person, even on a row without a
  // toggle action, such as one in the hidden group.
  if (_selecting) {
    if (_actions.onToggleSelected) _actions.onToggleSelected();
    return;
  }
  if (_actions.onOpen) _actions.onOpen();
}

// ---- PeopleEntryTile

PeopleEntryTile::PeopleEntryTile(PeopleInputs inputs, QWidget* parent) : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName(QStringLiteral("peopleEntryTile"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(divider(this));
  column->addWidget(textLabel(kEntryHeading, this, style::kTitleLarge, nullptr, QStringLiteral("peopleEntryHeading")));
  auto* tile = new QWidget(this);
  tile->setObjectName(QStringLiteral("peopleEntryRow"));
  tile->setCursor(Qt::PointingHandCursor);
  // The row lets the mouse through, so the press and the release arrive at the entry tile itself,
  // whose mouseReleaseEvent opens the page.
  tile->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(16);
  row->addWidget(new GlyphLabel(Glyph::people, 24, QPalette::WindowText, tile));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(textLabel(kEntryTitle, tile, style::kBodyLarge, nullptr, QStringLiteral("peopleEntryTitle")));
  _subtitle = textLabel(QString(), tile, style::kBodyMedium, style::kToneMuted, QStringLiteral("peopleEntrySubtitle"));
  texts->addWidget(_subtitle);
  row->addLayout(texts, 1);
  row->addWidget(new GlyphLabel(Glyph::chevronRight, 24, QPalette::PlaceholderText, tile));
  column->addWidget(tile);
  setCursor(Qt::PointingHandCursor);
  if (_inputs.faceDataVersion != nullptr) {
    connect(_inputs.faceDataVersion, &CounterNotifier::changed, this, &PeopleEntryTile::refresh);
  }
  if (_inputs.faceModelLoad != nullptr) {
    connect(_inputs.faceModelLoad, &ModelLoadState::changed, this, &PeopleEntryTile::refresh);
  }
  refresh();
}

// Shows the stored switch and the last known count at once, then starts a new count on a worker
// and shows it when it lands. It runs on every bump of the face data version, so several counts
// can be under way together.
void PeopleEntryTile::refresh() {
  _enabled = _inputs.database.isFaceClusteringEnabled();
  _subtitle->setText(subtitle());
  // Raised before the early return as well, so a count started while recognition was on cannot
  // write its result after it was turned off.
  const quint64 started = ++_counts;  // a count still running is overtaken
  if (!_enabled) return;
  // The lambda captures nothing and gets the tile and the number as arguments: a coroutine copies
  // its arguments into its frame, while captures would die with the temporary lambda at the first
  // suspension.
  [](QPointer<PeopleEntryTile> self, quint64 started) -> QCoro::Task<void> {
    qint64 people = 0;
    try {
      const qint64 read = co_await useLibraryOffThread(
          self->_inputs.database, [](DatabaseService& store) { return store.countFaceClusters(kFoundPeople); },
          OffThreadLibrary{.priority = kPromptWorkPriority});
      people = read;
    } catch (const std::exception& error) {
      logError(QStringLiteral("people"), QStringLiteral("counting people failed: ") + QString::fromUtf8(error.what()));
      // After a failure the subtitle keeps the count from before.
      co_return;
    }
    // The tile may be gone by now, or a later refresh may have started: if this count is number 1
    // and _counts is already 2, the result is dropped and the second count shows its own.
    if (!self || self->_counts != started) co_return;
    self->_count = people;
    self->_subtitle->setText(self->subtitle());
  }(this, started);
}

QString PeopleEntryTile::subtitle() const {
  return entrySubtitle(_enabled, _count, _inputs.faceModelLoad != nullptr && _inputs.faceModelLoad->hasFailed());
}

void PeopleEntryTile::open() {
  if (!_inputs.pushPage) return;
  auto* page = new PeopleSettingsPage(_inputs);
  // The person count can change while the page is open, so the tile counts again when the page is
  // destroyed, whichever way it was closed.
  connect(page, &QObject::destroyed, this, &PeopleEntryTile::refresh);
  _inputs.pushPage(page);
}

void PeopleEntryTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
  QWidget::mouseReleaseEvent(event);
}

// ---- AdvancedGroupingSection

AdvancedGroupingSection::AdvancedGroupingSection(AdvancedGroupingController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  setObjectName(QStringLiteral("advancedGrouping"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(divider(this));
  _header = new QToolButton(this);
  _header->setObjectName(QStringLiteral("advancedHeader"));
  _header->setText(kAdvancedHeader);
  _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _header->setAutoRaise(true);
  _header->setProperty(style::kTextStyle, QString::fromLatin1(style::kTitleSmall));
  connect(_header, &QToolButton::clicked, &_controller, &AdvancedGroupingController::requestTapHeader);
  column->addWidget(_header);

  _body = new QWidget(this);
  _body->setObjectName(QStringLiteral("advancedBody"));
  auto* body = new QVBoxLayout(_body);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(12);
  body->addWidget(textLabel(kAdvancedIntro, _body, style::kBodyMedium, style::kToneMuted, QStringLiteral("advancedIntro")));
  auto* captions = new QHBoxLayout;
  captions->addWidget(textLabel(kGroupMoreCaption, _body, style::kLabelSmall, style::kToneMuted));
  captions->addStretch(1);
  auto* split = textLabel(kSplitMoreCaption, _body, style::kLabelSmall, style::kToneMuted);
  split->setAlignment(Qt::AlignRight);
  captions->addWidget(split);
  body->addLayout(captions);
  _slider = new QSlider(Qt::Horizontal, _body);
  _slider->setObjectName(QStringLiteral("advancedSlider"));
  // The slider's positions are the indexes into kStops, so the first is 0 and the last is one less
  // than the number of stops.
  _slider->setRange(0, static_cast<int>(kStops.size()) - 1);
  _slider->setPageStep(1);
  _slider->setTickPosition(QSlider::TicksBelow);
  _slider->setTickInterval(1);
  connect(_slider, &QSlider::valueChanged, &_controller, [this](int value) {
    // Passes on what the user moved; a value the controller already holds is not stored a second
    // time.
    if (value != _controller.stop()) _controller.setSliderValue(value);
  });
  body->addWidget(_slider);
  _stopLabel = textLabel(QString(), _body, style::kTitleSmall, nullptr, QStringLiteral("advancedStopLabel"));
  _stopLabel->setAlignment(Qt::AlignHCenter);
  body->addWidget(_stopLabel);

  auto actionRow = [this, body](QPushButton* button, const QString& caption) {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(button, 0, Qt::AlignTop);
    row->addWidget(textLabel(caption, _body, style::kBodySmall, style::kToneMuted), 1);
    body->addLayout(row);
  };
  _regroup = new QPushButton(_body);
  _regroup->setObjectName(QStringLiteral("advancedRegroup"));
  _regroup->setProperty(style::kKind, QString::fromLatin1(style::kFilled));
  connect(_regroup, &QPushButton::clicked, &_controller, &AdvancedGroupingController::requestRegroup);
  actionRow(_regroup, kRegroupCaption);
  _clear = new QPushButton(_body);
  _clear->setObjectName(QStringLiteral("advancedClearNames"));
  _clear->setProperty(style::kKind, QString::fromLatin1(style::kOutlined));
  connect(_clear, &QPushButton::clicked, &_controller, &AdvancedGroupingController::requestClearNames);
  actionRow(_clear, kClearCaption);
  _status = textLabel(QString(), _body, style::kBodySmall, style::kToneMuted, QStringLiteral("advancedStatus"));
  body->addWidget(_status);
  column->addWidget(_body);
  connect(&_controller, &AdvancedGroupingController::changed, this, &AdvancedGroupingSection::render);
  render();
}

// Writes the controller's whole state into the widgets after every change. The section keeps no
// state of its own, so a new piece of state has to be shown here to be seen.
void AdvancedGroupingSection::render() {
  const AdvancedGroupingController& c = _controller;
  _header->setIcon(glyphIcon(c.expanded() ? Glyph::expandLess : Glyph::expandMore));
  _body->setVisible(c.expanded());
  {
    // Setting the slider from the controller must not come back as a move by the user. The blocker
    // has its own scope, so signals work again straight after.
    const QSignalBlocker quiet(_slider);
    _slider->setValue(c.stop());
  }
  // The threshold must not move under a re-grouping that is running; clearing the names leaves the
  // slider usable.
  _slider->setEnabled(!c.regrouping());
  _slider->setToolTip(stopLabel(c.stop()));
  _stopLabel->setText(stopLabel(c.stop()));
  // The number is for a screen reader that asks; the page itself speaks in words.
  _slider->setAccessibleName(kAdvancedIntro);
  _slider->setAccessibleDescription(stopLabel(c.stop()) + QStringLiteral(", ") + thresholdText(c.stop()));
  // The running step shows in the button's own words; no spinner widget of its own.
  _regroup->setText(c.regrouping() ? kRegroupingButton : kRegroupButton);
  _regroup->setIcon(c.regrouping() ? QIcon() : glyphIcon(Glyph::refresh, false, QPalette::HighlightedText));
  // While either of the two actions runs, canRegroup and canClear are both false, so neither can
  // be started on top of the other.
  _regroup->setEnabled(c.canRegroup());
  _clear->setText(c.clearing() ? kClearingButton : kClearButton);
  _clear->setIcon(c.clearing() ? QIcon() : glyphIcon(Glyph::labelOff, false, QPalette::Highlight));
  _clear->setEnabled(c.canClear());
  _status->setText(c.status().value_or(QString()));
  _status->setVisible(c.status().has_value());
}

// ---- FaceClusteringSection

FaceClusteringSection::FaceClusteringSection(const PeopleInputs& inputs, PeopleDialogs dialogs, QWidget* parent)
    : QWidget(parent), _faces(faceCropsFor(inputs.database, kRowFace, this)) {
  setObjectName(QStringLiteral("faceClusteringSection"));
  // Copied before dialogs is moved into the section's controller below; the advanced grouping asks
  // its questions through the same function.
  auto confirm = dialogs.confirm;
  _controller = new FaceClusteringController(
      FaceClusteringController::Inputs{.database = inputs.database,
                                       .faceDataVersion = inputs.faceDataVersion,
                                       .ensureFaceModelsAndDrain = inputs.ensureFaceModelsAndDrain,
                                       .onLibraryChanged = inputs.onLibraryChanged,
                                       .faceModelLoad = inputs.faceModelLoad},
      std::move(dialogs), this);
  // Made after the section's controller, whose line of writes it is given: a stop or a clearing of
  // names then takes its turn behind the renames and merges asked before it. Its reload goes to
  // that controller too, since the lists belong to the section.
  _advanced = new AdvancedGroupingController(
      AdvancedGroupingController::Inputs{.database = inputs.database,
                                         .writes = _controller->writes(),
                                         .regroup = inputs.regroup,
                                         .onLibraryChanged = inputs.onLibraryChanged,
                                         .reloadSection = [this] { _controller->reload(); },
                                         .confirm = confirm},
      this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(textLabel(kIntroText, this, style::kBodyMedium, style::kToneMuted, QStringLiteral("peopleIntro")));
  auto* switchRow = new QHBoxLayout;
  auto* switchTexts = new QVBoxLayout;
  switchTexts->setSpacing(2);
  switchTexts->addWidget(textLabel(kSwitchTitle, this, style::kBodyLarge, nullptr, QStringLiteral("peopleSwitchTitle")));
  switchTexts->addWidget(textLabel(kSwitchSubtitle, this, style::kBodyMedium, style::kToneMuted));
  switchRow->addLayout(switchTexts, 1);
  _switch = new ToggleSwitch(kSwitchTitle, this);
  _switch->setObjectName(QStringLiteral("peopleSwitch"));
  connect(_switch, &ToggleSwitch::clicked, _controller,
          [this](bool on) { _controller->requestSetEnabled(on); });
  switchRow->addWidget(_switch, 0, Qt::AlignVCenter);
  column->addLayout(switchRow);
  // The part that render takes down and builds again. The switch above it and the advanced section
  // below stay the same widgets throughout, so a render does not lose a slider drag or the focus
  // there.
  auto* body = new QWidget(this);
  _body = new QVBoxLayout(body);
  _body->setContentsMargins(0, 0, 0, 0);
  _body->setSpacing(0);
  column->addWidget(body);
  _advancedSection = new AdvancedGroupingSection(*_advanced, this);
  column->addWidget(_advancedSection);

  // Made and filled here, but not put into this section's layout: the page fetches it through
  // selectionBar and places it below the scroll area.
  _selectionBar = new QFrame(this);
  _selectionBar->setObjectName(QStringLiteral("peopleSelectionBar"));
  _selectionBar->setProperty(style::kSurface, QString::fromLatin1(style::kContainerHigh));
  auto* selectionRow = new QHBoxLayout(_selectionBar);
  selectionRow->setContentsMargins(16, 8, 16, 8);
  selectionRow->setSpacing(8);
  _selectedCount = textLabel(QString(), _selectionBar, style::kTitleSmall, nullptr, QStringLiteral("peopleSelectedCount"));
  selectionRow->addWidget(_selectedCount, 1);
  _combine = new QPushButton(_selectionBar);
  _combine->setObjectName(QStringLiteral("peopleCombine"));
  _combine->setProperty(style::kKind, QString::fromLatin1(style::kFilled));
  connect(_combine, &QPushButton::clicked, _controller, &FaceClusteringController::requestCombine);
  selectionRow->addWidget(_combine);
  auto* cancel = new QPushButton(kCancelText, _selectionBar);
  cancel->setObjectName(QStringLiteral("peopleCancelSelect"));
  cancel->setProperty(style::kKind, QString::fromLatin1(style::kText));
  connect(cancel, &QPushButton::clicked, _controller, &FaceClusteringController::cancelSelecting);
  selectionRow->addWidget(cancel);
  _selectionBar->hide();

  connect(_controller, &FaceClusteringController::changed, this, &FaceClusteringSection::render);
  render();
}

void FaceClusteringSection::commitNameEdits() {
  // The lists a rename reads again are drawn on the next turn, not now: the page may be leaving
  // (hidden as its window closes), when no widget may be made in it.
  _holdRender = true;
  // Holding the render also protects this loop: render swaps _rows for an empty map, which must
  // not happen while it is being walked.
  for (const auto& [id, row] : _rows) {
    if (row) row->commitName();
  }
  _holdRender = false;
  // However many renames were sent, one render follows. The section is the target of the queued
  // call, so it is dropped if the section is deleted first.
  if (std::exchange(_renderHeld, false)) {
    QMetaObject::invokeMethod(this, &FaceClusteringSection::render, Qt::QueuedConnection);
  }
}

// Null for a person who has no row at the moment, which is the normal case for anyone out of view,
// in a collapsed group or no longer in the lists.
PersonRow* FaceClusteringSection::row(qint64 id) const {
  const auto it = _rows.find(id);
  return it == _rows.end() ? nullptr : it->second.data();
}

// Scrolls to a person and returns the row made for them. Collapsed groups are not in _groups, so
// their people give null, as does an unknown id.
PersonRow* FaceClusteringSection::reveal(qint64 id) {
  for (const std::shared_ptr<Group>& group : _groups) {
    const auto found = std::find_if(group->people.begin(), group->people.end(),
                                     [id](const FaceCluster& person) { return person.id == id; });
    if (found != group->people.end()) {
      group->rows->reveal(static_cast<int>(found - group->people.begin()));
      return row(id);
    }
  }
  return nullptr;
}

QWidget* FaceClusteringSection::_divider() { return divider(_body->parentWidget()); }

PersonRow* FaceClusteringSection::_rowFor(const FaceCluster& person, bool hiddenGroup) {
  // The person must have an id: the rows are found by it and the actions carry it. An optional
  // without a value may not be read this way.
  const qint64 id = *person.id;
  QPointer<PersonRow>& slot = _rows[id];
  if (!slot) {
    // The same person's row from before the render comes first. It still holds the text, the
    // cursor and the focus of a name being typed, which a row from the spares would lose. Taking
    // it out of _previous keeps render from giving it back at the end.
    if (const auto kept = _previous.find(id); kept != _previous.end()) {
      slot = kept->second;
      _previous.erase(kept);
    }
    // Any spare row will do, since the person, the actions and the selection are all set anew
    // below. A spare that has been deleted meanwhile reads as null and is passed over.
    while (!slot && !_spare.empty()) {
      slot = _spare.back();
      _spare.pop_back();
    }
  }
  if (!slot) {
    slot = new PersonRow(*_faces, person, _body->parentWidget());
  } else {
    slot->setPerson(person);
  }
  FaceClusteringController* c = _controller;
  // The callbacks hold the controller and the person by value and nothing of the row. Since a row
  // moves between people, replacing all of them together with the person is what keeps a rename or
  // a hide from reaching the one it showed before.
  PersonRow::Actions actions{
      .onRename = [c, id](const QString& text) { c->rename(id, text); },
      .onHide = {},
      .onRestore = {},
      .onMerge = {},
      .onOpen = [c, person] { c->requestOpen(person); },
      .onToggleSelected = {},
  };
  // A hidden person can be opened, renamed and restored, but not merged, hidden again or selected.
  // With no toggle action and selecting passed as false below, a hidden row behaves as usual while
  // the other groups are being selected from.
  if (hiddenGroup) {
    actions.onRestore = [c, id] { c->restore(id); };
  } else {
    actions.onHide = [c, id] { c->hide(id); };
    actions.onMerge = [c, person] { c->requestMerge(person); };
    actions.onToggleSelected = [c, id] { c->toggleSelected(id); };
  }
  slot->setActions(std::move(actions));
  slot->setSelection(!hiddenGroup && c->selecting(), c->isSelected(id));
  return slot;
}

// Takes a row out of use and keeps it for the next person. It is hidden but stays a child of the
// body, so it lives until it is reused or the section goes.
void FaceClusteringSection::_releaseRow(QWidget* widget) {
  auto* row = static_cast<PersonRow*>(widget);
  // The id may have been given another row by now, and that entry must stay: it is erased just
  // when it still points at this row.
  if (const auto it = _rows.find(*row->person().id); it != _rows.end() && it->second == row) _rows.erase(it);
  row->hide();
  _spare.emplace_back(row);
}

// Builds the section again from the controller's state: the fixed parts are set, the layout is
// emptied, and headings and groups are added in order. Rows survive by passing through _previous,
// where _rowFor picks them up by id; those nobody claimed go to the spares at the end.
void FaceClusteringSection::render() {
  if (_holdRender) {
    _renderHeld = true;
    return;
  }
  const FaceClusteringController& c = *_controller;
  _switch->setChecked(c.enabled());
  _advancedSection->setVisible(c.enabled());
  const auto selected = static_cast<qint64>(c.selected().size());
  _selectionBar->setVisible(c.enabled() && c.selecting());
  _selectedCount->setText(selectedCountText(selected));
  _combine->setText(combineButtonText(selected));
  // With one person selected there is nobody to combine them with.
  _combine->setEnabled(selected >= 2);
  // Rows are kept by id across renders (they are not in the layout); everything else is built
  // again.
  while (QLayoutItem* item = _body->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Out of the tree at once, so that nothing finds the old headers until they are deleted.
      widget->hide();
      widget->setParent(nullptr);
      // Deleted later and not at once, since a click on one of these very buttons may be what led
      // to this render, and its signal is then still being delivered.
      widget->deleteLater();
    }
    // takeAt hands the layout item over to the caller; deleting it does not delete the widget.
    delete item;
  }
  _groups.clear();
  // From here _rows is empty and fills up again as the groups ask for rows, while _previous holds
  // the rows of the last render until they are claimed or given back.
  _previous = std::exchange(_rows, {});
  QWidget* host = _body->parentWidget();
  auto addRows = [&](const std::vector<FaceCluster>& people, bool hiddenGroup) {
    // The group keeps its own copy of the people. Its callbacks run later, as the list scrolls,
    // when the controller may already have read its lists anew; an index must still mean the
    // person it meant when the column was made.
    auto group = std::make_shared<Group>(Group{.people = people, .hidden = hiddenGroup, .rows = nullptr});
    // The column holds its group: the group only points at the column, which Qt deletes.
    group->rows = new RecycledRows(
        RecycledRows::Rows{
            .acquire = [this, shown = group](int index) -> QWidget* {
              return _rowFor(shown->people[static_cast<size_t>(index)], shown->hidden);
            },
            .release = [this](QWidget* row) { _releaseRow(row); },
            .keep = [](QWidget* row) { return static_cast<PersonRow*>(row)->editing(); },
        },
        static_cast<int>(people.size()), host);
    _body->addWidget(group->rows);
    _groups.push_back(std::move(group));
  };
  auto groupHeader = [&](const QString& text, bool expanded, const QString& name, auto toggle) {
    auto* header = new QToolButton(host);
    header->setObjectName(name);
    header->setText(text);
    header->setIcon(glyphIcon(expanded ? Glyph::expandLess : Glyph::expandMore));
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setLayoutDirection(Qt::RightToLeft);
    header->setAutoRaise(true);
    header->setProperty(style::kTextStyle, QString::fromLatin1(style::kTitleSmall));
    connect(header, &QToolButton::clicked, _controller, toggle);
    // Absolute: the header's own right-to-left direction (icon after the text) must not move it.
    _body->addWidget(header, 0, Qt::AlignLeft | Qt::AlignAbsolute);
  };
  auto heading = [&](const QString& text, const QString& name) {
    auto* label = textLabel(text, host, style::kLabelLarge, style::kToneMuted, name);
    label->setContentsMargins(0, 12, 0, 4);
    _body->addWidget(label);
  };

  if (c.enabled()) {
    // Counts all three lists: if every person found is hidden, the page must still show the found
    // line and the header that leads to them.
    const bool none = c.mainList().empty() && c.seenOnceList().empty() && c.hiddenList().empty();
    if (c.modelFailed()) {
      auto* failed = textLabel(kModelFailedText, host, style::kBodyMedium, nullptr, QStringLiteral("peopleModelFailed"));
      failed->setWordWrap(true);
      // The failure is told above the lists and does not replace them: people found earlier are
      // still shown and can be edited.
      _body->addWidget(failed);
    }
    // No promise of a scan that cannot run, and no word of the people before they are read.
    if (none && !c.modelFailed() && c.listsRead()) {
      _body->addWidget(textLabel(kNoPeopleText, host, style::kBodyMedium, style::kToneMuted, QStringLiteral("peopleNone")));
    } else if (!none) {
      auto* bar = new QWidget(host);
      bar->setObjectName(QStringLiteral("peopleFoundBar"));
      auto* barLayout = new QHBoxLayout(bar);
      barLayout->setContentsMargins(0, 0, 0, 8);
      barLayout->setSpacing(8);
      // The number is that of the main list: with 5 people there, 3 seen once and 1 hidden, the
      // line says 5, and the other two groups give their own numbers in their headers.
      barLayout->addWidget(textLabel(foundLine(static_cast<qint64>(c.mainList().size())), bar, style::kTitleSmall,
                                     nullptr, QStringLiteral("peopleFoundLine")),
                           1);
      // While selecting, the selection bar with its cancel button takes over from this one.
      if (!c.selecting()) {
        auto* select = new QPushButton(kSelectText, bar);
        select->setObjectName(QStringLiteral("peopleSelect"));
        select->setProperty(style::kKind, QString::fromLatin1(style::kText));
        connect(select, &QPushButton::clicked, _controller, &FaceClusteringController::startSelecting);
        barLayout->addWidget(select);
      }
      _body->addWidget(bar);

      const std::vector<FaceCluster> named = c.namedPeople();
      // The headings appear once somebody has a name. With 12 people of whom 4 are named, there is
      // a heading for 4 with its rows and one for 8 with its rows; with nobody named, the 12 stand
      // in one group without a heading, and with all named the second heading is left out.
      if (named.empty()) {
        addRows(c.mainList(), false);
      } else {
        heading(namedHeading(static_cast<qint64>(named.size())), QStringLiteral("peopleNamedHeading"));
        addRows(named, false);
        const std::vector<FaceCluster> unnamed = c.unnamedPeople();
        if (!unnamed.empty()) {
          heading(unnamedHeading(static_cast<qint64>(unnamed.size())), QStringLiteral("peopleUnnamedHeading"));
          addRows(unnamed, false);
        }
      }
      if (!c.seenOnceList().empty()) {
        groupHeader(seenOnceHeader(static_cast<qint64>(c.seenOnceList().size())), c.seenOnceExpanded(),
                    QStringLiteral("peopleSeenOnceHeader"), &FaceClusteringController::toggleSeenOnce);
        // A collapsed group gets its header but no column, so it makes no rows and reveal does not
        // find its people.
        if (c.seenOnceExpanded()) addRows(c.seenOnceList(), false);
      }
      if (!c.hiddenList().empty()) {
        _body->addWidget(_divider());
        groupHeader(hiddenHeader(static_cast<qint64>(c.hiddenList().size())), c.hiddenExpanded(),
                    QStringLiteral("peopleHiddenHeader"), &FaceClusteringController::toggleHidden);
        // The flag marks the group as hidden, which makes _rowFor give its rows the restore button
        // instead of the menu.
        if (c.hiddenExpanded()) addRows(c.hiddenList(), true);
      }
    }
  }
  // Shown where the layout puts them, so that each makes the rows of its part of the view only.
  _body->activate();
  for (const std::shared_ptr<Group>& group : _groups) group->rows->show();
  // A name being typed stays in its row wherever its person went; the other rows of people out
  // of view are given back.
  for (auto& [id, row] : std::exchange(_previous, {})) {
    if (!row) continue;
    if (row->editing()) {
      // Put back under its id, where _rowFor looks for a person's row before it takes a spare. The
      // map was emptied by the exchange above, so it holds nothing but rows being edited at this
      // point.
      _previous.emplace(id, row);
      for (const std::shared_ptr<Group>& group : _groups) {
        const auto found = std::find_if(group->people.begin(), group->people.end(),
                                        [id](const FaceCluster& person) { return person.id == id; });
        // The column is told the person's place in its own list, which can differ from the one
        // before: a name just given can move someone from the unnamed group to the named one.
        if (found != group->people.end()) group->rows->hold(static_cast<int>(found - group->people.begin()));
      }
    }
  }
  // What is left was claimed by no group, for instance because the person has been merged away or
  // the group is collapsed. These rows are given back even if they were being edited.
  for (auto& [id, row] : std::exchange(_previous, {})) {
    if (row) _releaseRow(row);
  }
}

// ---- ActionNotice

ActionNotice::ActionNotice(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("peopleActionNotice"));
  setProperty(style::kSurface, QString::fromLatin1(style::kContainerHigh));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 6, 8, 6);
  layout->setSpacing(8);
  _text = textLabel(QString(), this, style::kBodyMedium, nullptr, QStringLiteral("peopleActionNoticeText"));
  layout->addWidget(_text, 1);
  _action = new QPushButton(this);
  _action->setObjectName(QStringLiteral("peopleActionNoticeAction"));
  _action->setProperty(style::kKind, QString::fromLatin1(style::kText));
  connect(_action, &QPushButton::clicked, this, [this] {
    // Taken out before anything else happens, so the action runs once at most. Hiding comes before
    // the call, because the action may itself show a new notice, which must then stay visible.
    auto action = std::exchange(_onAction, {});
    hide();
    if (action) action();
  });
  layout->addWidget(_action);
  auto* close = iconButton(glyphIcon(Glyph::close), QStringLiteral("Dismiss"), 18, this,
                           QStringLiteral("peopleActionNoticeClose"));
  connect(close, &QToolButton::clicked, this, [this] {
    // Dropped along with the notice, so that nothing captured by an unused action is kept.
    _onAction = {};
    hide();
  });
  layout->addWidget(close);
  // The notice starts out hidden. The base class is named here and in show because this class has
  // a show with other parameters, which hides the inherited one.
  QFrame::hide();
}

// There is one notice at a time: a new one replaces the text, the label and the action of the one
// on view, whose action can then no longer be used.
void ActionNotice::show(const QString& text, const QString& action, std::function<void()> onAction) {
  _text->setText(text);
  _action->setText(action);
  _onAction = std::move(onAction);
  QFrame::show();
}

// Empty while the notice is not on view, which includes the time its page is hidden, even though
// the label keeps its last text.
QString ActionNotice::text() const { return isVisible() ? _text->text() : QString(); }

// ---- PeopleSettingsPage

PeopleSettingsPage::PeopleSettingsPage(PeopleInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName(QStringLiteral("peopleSettingsPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* title = textLabel(kPageTitle, this, style::kTitleLarge, nullptr, QStringLiteral("peoplePageTitle"));
  outer->addWidget(appBar(this, title, [this] {
    // The back button takes no focus, so a typed name never saw its field left.
    _section->commitNameEdits();
    // Deferred, since the click of a button inside this page is still being handled. The entry
    // tile waits for the page's destruction to count the people again.
    deleteLater();
  }));
  // The title stays while the list scrolls: a line under it shows where the list is cut.
  outer->addWidget(divider(this));
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("peopleScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(kPageMargin, 8, kPageMargin, kPageMargin);
  column->setSpacing(32);
  _notice = new ActionNotice(this);
  // The section is made after the back button's callback was set up, which is fine because that
  // callback reads _section when it is clicked and not before.
  _section = new FaceClusteringSection(_inputs, dialogs(), content);
  column->addWidget(_section);
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  // Out of the scrolling list: the actions on the people selected stay in sight wherever they are.
  auto* selectionRow = new QHBoxLayout;
  selectionRow->setContentsMargins(kPageMargin, 0, kPageMargin, 0);
  // Adding it to this layout makes the page its parent in place of the section. The section still
  // fills it and shows or hides it.
  selectionRow->addWidget(_section->selectionBar());
  outer->addLayout(selectionRow);
  auto* noticeRow = new QHBoxLayout;
  noticeRow->setContentsMargins(kPageMargin, 8, kPageMargin, 16);
  noticeRow->addWidget(_notice);
  outer->addLayout(noticeRow);
}

// The other ways of leaving, such as the window closing or another page covering this one, do not
// pass the back button, so the names still being typed are sent from here.
void PeopleSettingsPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _section->commitNameEdits();
}

PeopleDialogs PeopleSettingsPage::dialogs() {
  // These functions are kept by the controller and can be called when a wait ends after the page
  // has gone, so the page is held by a QPointer that turns null. The database is captured by
  // reference and must outlive whatever is still waiting.
  QPointer<PeopleSettingsPage> self(this);
  DatabaseService& database = _inputs.database;
  return PeopleDialogs{
      .confirm = [self](ConfirmRequest request) { return showPeopleConfirm(self, std::move(request)); },
      .pickMergeTarget = [self, &database](FaceCluster source, std::vector<FaceCluster> candidates) {
        return showMergePicker(self, database, std::move(source), std::move(candidates));
      },
      .openPerson = [push = _inputs.pushPage, &database, shell = _inputs.systemShell, notices = _inputs.showNotice](
                        FaceCluster person, std::vector<FaceCluster> candidates, const OrderedLibraryWrites& writes) {
        // The person page is handed the section's own line of writes, so a rename made there lands
        // before a merge or a hide asked afterwards in the list. This function does not use the
        // page itself, just copies of its inputs.
        return showPersonPage(push, PersonPage::Inputs{.database = database, .writes = writes, .systemShell = shell,
                                                       .showNotice = notices},
                              std::move(person), std::move(candidates));
      },
      .showNotice = _inputs.showNotice,
      .showActionNotice = [self](const QString& text, const QString& action, std::function<void()> onAction) {
        if (self) self->_notice->show(text, action, std::move(onAction));
      },
  };
}

// ---- PersonPage

PersonPage::PersonPage(const Inputs& inputs, const FaceCluster& person, std::vector<FaceCluster> candidates,
                       QWidget* parent)
    : QWidget(parent),
      _database(inputs.database),
      _systemShell(inputs.systemShell),
      _thumbnails(std::make_unique<ThumbnailCache>()) {
  setObjectName(QStringLiteral("personPage"));
  QPointer<PersonPage> self(this);
  DatabaseService& database = inputs.database;
  // openPerson and showActionNotice are left empty for this controller, which therefore must not
  // call them: calling an empty std::function throws std::bad_function_call.
  _controller = new PersonPageController(
      database, inputs.writes, person, std::move(candidates),
      PeopleDialogs{
          .confirm = [self](ConfirmRequest request) { return showPeopleConfirm(self, std::move(request)); },
          .pickMergeTarget = [self, &database](FaceCluster source, std::vector<FaceCluster> list) {
            return showMergePicker(self, database, std::move(source), std::move(list));
          },
          .openPerson = {},
          .showNotice = inputs.showNotice,
          .showActionNotice = {},
      },
      this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* titleRow = new QWidget(this);
  auto* titleLayout = new QHBoxLayout(titleRow);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  _name = new QLineEdit(person.name.value_or(QString()), titleRow);
  _name->setObjectName(QStringLiteral("personPageName"));
  _name->setPlaceholderText(kPersonNameHint);
  makeBare(_name);
  _name->setProperty(style::kTextStyle, QString::fromLatin1(style::kTitleLarge));
  _name->installEventFilter(this);
  connect(_name, &QLineEdit::returnPressed, this, [this] { _controller->saveName(_name->text()); });
  titleLayout->addWidget(_name, 1);
  _menu = iconButton(glyphIcon(Glyph::moreVert), kMoreActions, 24, titleRow, QStringLiteral("personPageMenu"));
  _menu->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(_menu);
  // Decided once, when the page is made: without anybody to merge into, the menu has no merge
  // entry at all.
  if (!_controller->mergeCandidates().empty()) {
    QAction* merge = menu->addAction(glyphIcon(Glyph::merge), kMergeEntry);
    merge->setObjectName(QStringLiteral("personPageMergeAction"));
    // Before the picker: the merge hands the name on to an unnamed target.
    connect(merge, &QAction::triggered, this, [this] {
      _commitName();
      _controller->requestMerge();
    });
  }
  QAction* hide = menu->addAction(glyphIcon(Glyph::visibilityOff), kHideEntry);
  hide->setObjectName(QStringLiteral("personPageHideAction"));
  connect(hide, &QAction::triggered, this, [this] {
    // Before the hide, because the page closes once it is done, and after closing _commitName
    // sends nothing more.
    _commitName();
    _controller->hide();
  });
  _menu->setMenu(menu);
  titleLayout->addWidget(_menu);
  outer->addWidget(appBar(this, titleRow, [this] { goBack(); }));

  // Under the header the person's photos fill the page: the grid scrolls itself.
  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(kPageMargin, 8, kPageMargin, 0);
  bodyLayout->setSpacing(12);
  _count = textLabel(QString(), body, style::kBodyMedium, style::kToneMuted, QStringLiteral("personPhotoCount"));
  _none = textLabel(QString(), body, style::kBodyMedium, style::kToneMuted, QStringLiteral("personNoPhotos"));
  _none->setAlignment(Qt::AlignCenter);
  _photos = new RecentsModel(*_thumbnails, QTimeZone::systemTimeZone(), this);
  _grid = new PhotoGridView(*_thumbnails, body);
  _grid->setObjectName(QStringLiteral("personPhotoGrid"));
  _grid->setAccessibleName(kPersonPhotosName);
  _grid->setModel(_photos);
  bodyLayout->addWidget(_count);
  bodyLayout->addWidget(_none, 1);
  bodyLayout->addWidget(_grid, 1);
  outer->addWidget(body, 1);
  connect(_grid, &PhotoGridView::activated, this, [this](const QModelIndex& index) {
    // Without a system shell a tap does nothing. The row is checked against the model's present
    // items, as the index may come from before they were replaced.
    if (_systemShell != nullptr && index.row() < static_cast<int>(_photos->items().size())) {
      _systemShell->openFile(_photos->items()[static_cast<size_t>(index.row())].filePath);
    }
  });
  connect(_grid, &PhotoGridView::menuRequested, this, &PersonPage::_showPhotoMenu);

  connect(_controller, &PersonPageController::finished, this,
          [this](PeopleClusterResult result) { _close(result); });
  connect(_controller, &PersonPageController::changed, this, [this] {
    // The stored name comes back trimmed and replaces what the field shows, but not under the
    // cursor of someone who is typing.
    if (!_name->hasFocus()) _name->setText(_controller->cluster().name.value_or(QString()));
  });
  connect(_controller, &PersonPageController::photosChanged, this, &PersonPage::_renderPhotos);
  // Drawn once before the reading starts, so the page says that it is loading instead of standing
  // empty.
  _renderPhotos();
  // As an argument the controller's pointer lives in the coroutine's frame, which a capture of
  // this temporary lambda would not. The constructor does not wait: the task runs on by itself,
  // and photosChanged brings the photos in.
  auto running = [](QPointer<PersonPageController> controller) -> QCoro::Task<void> {
    try {
      co_await controller->loadPhotos();
    } catch (const std::exception& error) {
      logError(QStringLiteral("people"), QStringLiteral("reading a person's photos failed: ") + QString::fromUtf8(error.what()));
    }
  }(_controller);
  (void)running;
}

void PersonPage::_renderPhotos() {
  const std::vector<MediaItem>& photos = _controller->photos();
  // There are three states: still reading and read without a photo both show the line of text,
  // each with its own words, and photos show the count and the grid. The line and the grid are
  // never visible together.
  const bool shown = _controller->photosLoaded() && !photos.empty();
  _none->setText(_controller->photosLoaded() ? kNoPhotosText : kLoadingPhotosText);
  _none->setVisible(!shown);
  _count->setText(photoCountText(static_cast<qint64>(photos.size())));
  _count->setVisible(shown);
  _grid->setVisible(shown);
  _photos->setItems(shown ? photos : std::vector<MediaItem>{});
}

// "Show in Folder" for the tile, or for the selected tiles when it is one of them.
void PersonPage::_showPhotoMenu(const QModelIndex& index, const QPoint& globalPos) {
  const std::vector<int> rows = _grid->menuRows(index);
  // Without a parent, since it lives on the stack: a parent deleted while the menu is open would
  // try to delete it too.
  QMenu menu;
  menu.setObjectName(QStringLiteral("personPhotoMenu"));
  QAction* reveal = menu.addAction(search_texts::showInFolderText(rows.size()));
  reveal->setObjectName(QStringLiteral("personPhotoRevealAction"));
  QPointer<PersonPage> guard(this);
  // exec runs its own event loop, in which the page can be closed and deleted, so the guard is
  // tested before any member is read; the order of these conditions matters. A menu dismissed
  // without a choice returns null, which is not the reveal action.
  if (menu.exec(globalPos) != reveal || !guard || _systemShell == nullptr) return;
  const std::vector<MediaItem>& items = _photos->items();
  QStringList paths;
  for (int row : rows) {
    // The rows were noted before the menu opened, and the photos may have been replaced since, so
    // each is checked against the present list and skipped if it is out of range.
    if (row >= 0 && row < static_cast<int>(items.size())) paths << items[static_cast<size_t>(row)].filePath;
  }
  revealFiles(*_systemShell, paths);
}

bool PersonPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _name && event->type() == QEvent::FocusOut && !_closed && leftTheField(event)) {
    // The name is saved on the next turn, once the focus has settled, and not at all if it has
    // come back to the field. A page closed in between is caught by _commitName.
    QTimer::singleShot(0, this, [this] {
      if (!_name->hasFocus()) _commitName();
    });
  }
  return QWidget::eventFilter(watched, event);
}

void PersonPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _commitName();
}

void PersonPage::_commitName() {
  // May be called from as many places as needed: an unchanged name is not stored again, and once
  // the page has closed nothing is written, so the text of a merged or hidden person cannot be
  // sent late.
  if (!_closed) _controller->saveName(_name->text());
}

PersonPage::~PersonPage() {
  // Gone with its window rather than closed: whoever waits for it still gets its answer.
  _name->removeEventFilter(this);
  // showPersonPage resumes on the closed signal, so a page destroyed without it would leave its
  // caller suspended for good. After _close the flag is already set and the signal is not sent
  // twice.
  if (!_closed) {
    _closed = true;
    emit closed(std::nullopt);
  }
}

void PersonPage::goBack() {
  // The back button takes no focus, so a typed name never saw its field left.
  _commitName();
  // After the name was sent, since closing sets the flag that stops further saving.
  _close(std::nullopt);
}

// Ends the page once, with the first result given; later calls are ignored. The flag is set before
// the signal, so a listener that leads back here, or the destructor, does not announce a second
// result.
void PersonPage::_close(std::optional<PeopleClusterResult> result) {
  if (_closed) return;
  _closed = true;
  _name->removeEventFilter(this);
  emit closed(result);
  // Deferred because the close is usually asked for from a signal of the page's own button or
  // controller, which must still exist when the call returns.
  deleteLater();
}

QCoro::Task<std::optional<PeopleClusterResult>> showPersonPage(const PushPage& push, PersonPage::Inputs inputs,
                                                               FaceCluster person, std::vector<FaceCluster> candidates) {
  // With no way to show a page the answer is the same as for going back, and no page is made.
  if (!push) co_return std::nullopt;
  QPointer<PersonPage> page = new PersonPage(inputs, person, std::move(candidates));
  push(page);
  // The caller sleeps here until the page says it is closed, and the result is the signal's
  // argument: none for going back or for a page destroyed with its window. The page deletes
  // itself, so it is not touched after this.
  std::optional<PeopleClusterResult> result = co_await qCoro(page.data(), &PersonPage::closed);
  co_return result;
}

}  // namespace zentu::people
