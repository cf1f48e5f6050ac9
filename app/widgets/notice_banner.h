// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one look of a notice on a page: an icon centred on the text, a title, an optional body, at
// most one action and an optional dismiss cross, on the fill of one of three tones (info,
// warning, error) that the theme paints from its colour roles. A notice either stands on its own
// (shown while active) or sits in a NoticeStack, which decides which of its notices show and
// whether they show whole or as one slim line.

#include "app/widgets/glyph_icon.h"

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace zentu {


// In rising order of importance: a stack shows errors before warnings before information.
enum class NoticeTone { info, warning, error };

// The style_roles surface that paints a tone.
const char* noticeSurface(NoticeTone tone);

class NoticeBanner : public QFrame {
  Q_OBJECT
 public:
  NoticeBanner(NoticeTone tone, Glyph glyph, QWidget* parent = nullptr);

  NoticeTone tone() const { return _tone; }
  void setTone(NoticeTone tone);
  Glyph glyph() const;

  void setTitle(const QString& title);
  QString title() const;
  // Empty: no body.
  void setBody(const QString& body);
  QString body() const;
  // Empty: no action.
  void setAction(const QString& text);
  void setDismissible(bool dismissible);
  // A thin line along the bottom edge for work whose share done is known; none hides it.
  void setProgress(std::optional<double> fraction);

  // Whether the notice has something to say. On its own it shows while active; in a stack the
  // stack decides.
  void setActive(bool active);
  bool active() const { return _active; }
  // Set by the stack that holds it.
  void setManaged(bool managed) { _managed = managed; }

  // One line: the title with the body after it, cut to the room, the whole text as the tooltip.
  void setCompact(bool compact);
  bool compact() const { return _compact; }
  // The stack's control on its first notice: "+N" more notices and a chevron that expands or
  // collapses the stack. Shown when `others` > 0 or the notice has more to say than one line.
  void setExpander(int others, bool expanded, bool shown);

  QLabel* titleLabel() const { return _title; }
  QLabel* bodyLabel() const { return _body; }
  QPushButton* actionButton() const { return _action; }
  QToolButton* dismissButton() const { return _dismiss; }
  QToolButton* expanderButton() const { return _expander; }
  QProgressBar* progressBar() const { return _progress; }

 Q_SIGNALS:
  void actionClicked();
  void dismissClicked();
  void expanderClicked();
  void activeChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _repolish();
  void _layOut();
  void _placeProgress();

  NoticeTone _tone;
  bool _active = false;
  bool _managed = false;
  bool _compact = false;
  QWidget* _icon;
  QLabel* _title;
  QLabel* _body;
  // The collapsed row's text: title and body on one line, wrapped rather than cut, so that what
  // the notice says still works is never lost to an ellipsis.
  QLabel* _line;
  QPushButton* _action;
  QToolButton* _expander;
  QToolButton* _dismiss;
  QProgressBar* _progress;
};

}  // namespace zentu
