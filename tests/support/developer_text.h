// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a user reads on a widget tree, and the marks of text written for a developer: an absolute
// path (a path under the home folder reads "~/…"), raw configuration ("{"), a program's own
// identifiers ("zentu_mcp", "search_photos"), the protocol's name in a heading, a raw tuning
// number ("0.46") and a decoder's reason ("payload size"). Technical words may wait behind an
// "Advanced" disclosure: a closed one shows nothing, so only what is visible is read.

#include "app/utils/style_roles.h"
#include "support/outside_text.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace zentu::testing {

// Every text a visible label or button of `root` shows, as "<object name>: <text>".
inline QStringList visibleTexts(const QWidget& root, bool headingsOnly = false) {
  QStringList texts;
  const auto isHeading = [](const QWidget& widget) {
    const QString role = widget.property(style::kTextStyle).toString();
    return role.startsWith(QStringLiteral("title")) || role.startsWith(QStringLiteral("headline"));
  };
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&root) || (headingsOnly && !isHeading(*widget))) continue;
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text = shownByLabel(*label);
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = shownAsButtonText(button->text());
    if (!text.trimmed().isEmpty()) texts << widget->objectName() + QStringLiteral(": ") + text;
  }
  return texts;
}

// The texts of `root` that read as a developer's, each with the mark found.
inline QStringList developerTexts(const QWidget& root) {
  struct Mark {
    const char* name;
    QRegularExpression pattern;
    bool headingsOnly;
  };
  static const Mark marks[] = {
      {"an absolute path", QRegularExpression(QStringLiteral("(^|[\\s(\"'\u201c])/[\\w.-]+/")), false},
      {"raw configuration", QRegularExpression(QStringLiteral("[{}]")), false},
      {"a program's identifier", QRegularExpression(QStringLiteral("(?<![/\\w.])[a-z]+_[a-z_]+\\b(?!\\.)")), false},
      {"a raw number", QRegularExpression(QStringLiteral("\\b0\\.\\d\\d\\b")), false},
      {"a decoder's reason", QRegularExpression(QStringLiteral("payload|multiple of|base64"),
                                                QRegularExpression::CaseInsensitiveOption),
       false},
      {"the protocol's name in a heading", QRegularExpression(QStringLiteral("\\bMCP\\b")), true},
  };
  QStringList found;
  for (const Mark& mark : marks) {
    for (const QString& text : visibleTexts(root, mark.headingsOnly)) {
      // The object name before ": " is the program's; only the text after it is the user's.
      const QString shown = text.section(QStringLiteral(": "), 1);
      if (mark.pattern.match(shown).hasMatch()) found << QString::fromLatin1(mark.name) + QStringLiteral(" in ") + text;
    }
  }
  return found;
}

}  // namespace zentu::testing
