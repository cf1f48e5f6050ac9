// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Names from outside the program that Qt would not show as they stand, and a scan of everything
// a widget tree shows for them.
//
// Qt reads a label's text and a tooltip as rich text when they look like markup: an image tag
// becomes a picture read from the file it names (a folder named "<img src=/dev/zero>" has Qt read
// until memory runs out), "<i>" turns the rest italic and "&amp;" becomes "&". Buttons and menu
// entries take "&" as the mark of their shortcut key. Text escaped twice shows "&lt;" instead.
//
// Each name ends with a marker of its own. Wherever a marker shows, the whole name must show
// just before it; elided texts that cut the marker off show nothing to check. The names hold no
// "/", so they serve as file and folder names too, and the image tag names a file that is not
// there, so a scan that fails does not read anything first.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <array>

namespace zentu::testing {

struct OutsideName {
  QString text;
  QString marker;
};

inline const std::array<OutsideName, 4> kOutsideNames = {{
    {QStringLiteral("<img src=zq-missing.png>zqimg"), QStringLiteral("zqimg")},
    {QStringLiteral("<i>zqital"), QStringLiteral("zqital")},
    {QStringLiteral("&amp;zqamp"), QStringLiteral("zqamp")},
    {QStringLiteral("&lt;zqlt"), QStringLiteral("zqlt")},
}};

// What a scan found: every place showing a name (where it shows as it stands) or a part of one
// (where it does not), as "<where>: <what it shows>".
struct OutsideTextScan {
  QStringList literal;
  QStringList misshown;
  // Whether some place whose description contains `where` shows a name as it stands.
  bool showsLiterally(const QString& where) const {
    for (const QString& place : literal) {
      if (place.contains(where)) return true;
    }
    return false;
  }
};

// The text a user sees for rich text: what QTextDocument makes of it.
inline QString shownAsRichText(const QString& html) {
  QTextDocument document;
  document.setHtml(html);
  return document.toPlainText();
}

inline QString shownByLabel(const QLabel& label) {
  const bool rich = label.textFormat() == Qt::RichText ||
                    (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
  if (label.textFormat() == Qt::MarkdownText) {
    QTextDocument document;
    document.setMarkdown(label.text());
    return document.toPlainText();
  }
  return rich ? shownAsRichText(label.text()) : label.text();
}

// A tooltip is read as rich text whenever it looks like markup.
inline QString shownAsToolTip(const QString& tip) { return Qt::mightBeRichText(tip) ? shownAsRichText(tip) : tip; }

// "&&" shows "&"; a single "&" marks the next character as the shortcut and is not shown.
inline QString shownAsButtonText(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      shown += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == u'&') {
      shown += u'&';
      ++i;
    }
  }
  return shown;
}

// Adds `shown` to the scan when it carries a marker.
inline void checkShownText(OutsideTextScan& scan, const QString& where, const QString& shown) {
  for (const OutsideName& name : kOutsideNames) {
    if (!shown.contains(name.marker)) continue;
    (shown.contains(name.text) ? scan.literal : scan.misshown) << where + QStringLiteral(": ") + shown;
  }
}

inline QString placeName(const QObject& object) {
  QString name = object.objectName().isEmpty() ? QString::fromLatin1(object.metaObject()->className())
                                               : object.objectName();
  for (const QObject* up = object.parent(); up != nullptr; up = up->parent()) {
    if (!up->objectName().isEmpty()) return up->objectName() + u'/' + name;
  }
  return name;
}

// Every label, tooltip, button and menu entry under `root` (itself included), and the display
// and tooltip texts of the first rows of every item view.
inline OutsideTextScan scanOutsideText(const QWidget& root, int rowsPerView = 200) {
  OutsideTextScan scan;
  QList<const QWidget*> widgets{&root};
  for (const QWidget* child : root.findChildren<QWidget*>()) widgets << child;
  for (const QWidget* widget : widgets) {
    const QString where = placeName(*widget);
    if (const auto* label = qobject_cast<const QLabel*>(widget)) checkShownText(scan, where, shownByLabel(*label));
    if (!widget->toolTip().isEmpty()) checkShownText(scan, where + QStringLiteral(" tooltip"), shownAsToolTip(widget->toolTip()));
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      checkShownText(scan, where, shownAsButtonText(button->text()));
    }
    if (const auto* menu = qobject_cast<const QMenu*>(widget)) {
      for (const QAction* action : menu->actions()) checkShownText(scan, where + QStringLiteral(" entry"), shownAsButtonText(action->text()));
    }
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget); view != nullptr && view->model() != nullptr) {
      const QAbstractItemModel& model = *view->model();
      for (int row = 0; row < std::min(model.rowCount(), rowsPerView); ++row) {
        const QModelIndex index = model.index(row, 0);
        const QString at = where + QStringLiteral(" row %1").arg(row);
        checkShownText(scan, at, index.data(Qt::DisplayRole).toString());
        checkShownText(scan, at + QStringLiteral(" tooltip"), shownAsToolTip(index.data(Qt::ToolTipRole).toString()));
      }
    }
  }
  return scan;
}

}  // namespace zentu::testing
