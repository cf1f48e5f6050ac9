// SPDX-License-Identifier: GPL-3.0-or-later
// The eliding label: given the width it asks for, it shows its whole text, whatever the text and
// the font's fractional advances.

#include "app/widgets/elided_label.h"

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

// Fault: a headline given exactly its asked width read "No folders configure…": the width was the
// text's advance rounded, and the text is cut when its exact advance is wider.
TEST(ElidedLabelTest, AtTheWidthItAsksForItShowsItsWholeText) {
  const QStringList texts{QStringLiteral("No folders configured."), QStringLiteral("No private folders."),
                          QStringLiteral("306 photos and videos indexed across 1 folder"),
                          QStringLiteral("Filtered Results: People (Ada Lovelace)"), QStringLiteral("iiiiilllll.,;:")};
  QWidget window;
  auto* label = new ElidedLabel(&window);
  window.show();
  for (const double points : {9.25, 10.5, 11.0, 12.75, 13.3}) {
    for (const bool bold : {false, true}) {
      QFont font = QApplication::font();
      font.setPointSizeF(points);
      font.setBold(bold);
      label->setFont(font);
      for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString() + " at " + std::to_string(points) + (bold ? " bold" : ""));
        label->setFullText(text);
        label->resize(label->sizeHint());
        QApplication::processEvents();
        EXPECT_EQ(label->text(), text);
      }
    }
  }
}

}  // namespace
}  // namespace zentu::testing
