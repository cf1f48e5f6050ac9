// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/search_suggestions.h"

#include "app/screens/home/search_road_controller.h"
#include "app/screens/home/search_texts.h"
#include "app/utils/style_roles.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu {
namespace {

// One suggestion: the search mark and its words on the popover's own colour, a tinted band under
// it while the pointer is on it or the keyboard marked it. It never takes the focus: the field
// keeps it.
class SuggestionEntry final : public QPushButton {
 public:
  static constexpr int kHeight = 40;
  static constexpr int kPadding = 16;
  static constexpr int kGlyph = 18;
  static constexpr int kGap = 12;

  SuggestionEntry(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
  }
  void setMarked(bool marked) {
    _marked = marked;
    update();
  }
  QSize sizeHint() const override {
    return {kPadding + kGlyph + kGap + fontMetrics().horizontalAdvance(text()) + kPadding, kHeight};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_marked || underMouse()) {
      QColor band = palette().color(QPalette::Highlight);
      band.setAlphaF(0.12);
      painter.setPen(Qt::NoPen);
      painter.setBrush(band);
      painter.drawRoundedRect(QRectF(rect()).adjusted(6, 1, -6, -1), 8, 8);
    }
    paintGlyph(painter, Glyph::search, QRectF(kPadding, (height() - kGlyph) / 2.0, kGlyph, kGlyph),
               palette().color(QPalette::PlaceholderText));
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(font());
    const QRect words = rect().adjusted(kPadding + kGlyph + kGap, 0, -kPadding, 0);
    painter.drawText(words, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, words.width()));
  }
  void enterEvent(QEnterEvent* event) override {
    QPushButton::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QPushButton::leaveEvent(event);
    update();
  }

 private:
  bool _marked = false;
};

}  // namespace

SearchSuggestions::SearchSuggestions(SearchRoadController& road, QLineEdit& field)
    : PopoverFrame(&field), _road(road), _field(field) {
  setObjectName(QStringLiteral("homeSearchSuggestions"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(0);
  // The list says what it is, as a section of a menu does: the entries are searches offered, not
  // searches made before.
  QLabel* heading = plainLabel(search_texts::kSuggestionsHeading, this);
  heading->setObjectName(QStringLiteral("homeSearchSuggestionsHeading"));
  heading->setProperty(style::kTextStyle, style::kLabelMedium);
  heading->setProperty(style::kTone, style::kToneMuted);
  heading->setContentsMargins(SuggestionEntry::kPadding, 6, SuggestionEntry::kPadding, 4);
  layout->addWidget(heading);
  for (const EmotionChip& chip : emotionChips()) {
    auto* entry = new SuggestionEntry(chip.label, this);
    entry->setObjectName(QStringLiteral("homeEmotionChip_") + chip.emotion);
    connect(entry, &QPushButton::clicked, this, [this, chip] {
      // Its results answer the ask; back on the idle page the field waits to be entered again.
      _dismissed = true;
      _closing = true;
      hide();
      _closing = false;
      _road.tapEmotionChip(chip);
    });
    _entries << entry;
    layout->addWidget(entry);
  }
  _field.installEventFilter(this);
  // Text in the field puts the suggestions away until the user asks for them again: emptying the
  // field by their own edit does, a query cleared by the clear button or by the program does not
  // (the user went back to their photos, not to the suggestions).
  connect(&_field, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!text.isEmpty()) _dismissed = true;
    sync();
  });
  connect(&_field, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (text.isEmpty()) _dismissed = false;
    sync();
  });
  connect(&_road, &SearchRoadController::changed, this, &SearchSuggestions::sync);
}

bool SearchSuggestions::_wanted() const {
  return _fieldFocused && !_dismissed && _field.isVisible() && _field.text().isEmpty() && _road.chipRow() == ChipRow::emotion;
}

void SearchSuggestions::keepClearOf(QWidget& area) {
  _clearOf = &area;
  area.installEventFilter(this);
}

void SearchSuggestions::sync() {
  const bool wanted = _wanted();
  if (wanted && !isVisible()) {
    _mark(-1);
    const QMargins shadow = contentsMargins();
    setFixedWidth(_field.width() + shadow.left() + shadow.right());
    popUnder(&_field);
    _place();
  } else if (!wanted && isVisible()) {
    _closing = true;
    hide();
    _closing = false;
  }
}

void SearchSuggestions::_place() {
  placeUnder(&_field);
  if (_clearOf == nullptr || !_clearOf->isVisible()) return;
  const QRect panel(mapToGlobal(panelRect().topLeft()), panelRect().size());
  const QRect area(_clearOf->mapToGlobal(QPoint(0, 0)), _clearOf->size());
  if (panel.intersects(area)) move(pos() + QPoint(0, area.bottom() + 1 + kGap - panel.top()));
}

bool SearchSuggestions::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _clearOf && isVisible() &&
      (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Resize ||
       event->type() == QEvent::Move)) {
    // A banner came or went while the list shows: the list moves with the room it leaves.
    _place();
  }
  if (watched == &_field) {
    // The popover's own opening and closing move the focus to it and back: they change nothing.
    // Nor does the window's coming back to the front, or the program's handing the field the
    // focus, open it: only the user's entering the field by a click or a shortcut. (Qt gives the
    // focus "by Tab" also when the focused button hides, so from the keyboard Down opens them.)
    const auto reason = [event] { return static_cast<QFocusEvent*>(event)->reason(); };
    if (event->type() == QEvent::FocusIn && reason() != Qt::PopupFocusReason) {
      _fieldFocused = true;
      if (reason() == Qt::MouseFocusReason || reason() == Qt::ShortcutFocusReason) _dismissed = false;
      sync();
    } else if (event->type() == QEvent::MouseButtonPress && _fieldFocused && !isVisible()) {
      // A click in the field that already has the focus asks for them too.
      _dismissed = false;
      sync();
    } else if (event->type() == QEvent::FocusOut && reason() != Qt::PopupFocusReason) {
      _fieldFocused = false;
      sync();
    } else if (event->type() == QEvent::Hide) {
      sync();
    } else if (event->type() == QEvent::KeyPress && !isVisible() &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && _field.text().isEmpty()) {
      // Down in the empty field opens them from the keyboard.
      _dismissed = false;
      sync();
      if (isVisible()) return true;
    } else if (event->type() == QEvent::KeyPress && isVisible()) {
      // Where the window system hands the keys to the field rather than to the open popover, the
      // field's own keys for the suggestions are still theirs.
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up || key->key() == Qt::Key_Escape ||
          ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && _marked >= 0)) {
        keyPressEvent(key);
        return true;
      }
    }
  }
  return PopoverFrame::eventFilter(watched, event);
}

void SearchSuggestions::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Down:
      _mark(std::min(_marked + 1, static_cast<int>(_entries.size()) - 1));
      return;
    case Qt::Key_Up:
      _mark(_marked - 1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (_marked >= 0) {
        _entries[_marked]->click();
        return;
      }
      break;
    case Qt::Key_Escape:
      hide();  // a close by the user: it stays closed
      return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      // The focus moves on from the field, once the popover has given it back.
      hide();
      break;
    default:
      break;
  }
  // Everything else is the field's: typing, moving its cursor, pasting.
  QCoreApplication::sendEvent(&_field, event);
}

void SearchSuggestions::hideEvent(QHideEvent* event) {
  if (!_closing) _dismissed = true;
  _mark(-1);
  PopoverFrame::hideEvent(event);
}

void SearchSuggestions::_mark(int index) {
  _marked = std::max(-1, index);
  for (int i = 0; i < _entries.size(); ++i) static_cast<SuggestionEntry*>(_entries[i])->setMarked(i == _marked);
}

}  // namespace zentu
