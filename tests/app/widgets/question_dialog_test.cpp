// SPDX-License-Identifier: GPL-3.0-or-later
// A question shows its whole title and text: in the theme's own font, the dialog gives each
// wrapped label at least the height its lines need at the width it has, so no line is cut off
// at the top or the bottom, whatever the text's length.

#include "app/utils/zentu_theme.h"
#include "app/widgets/question_dialog.h"

#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

// Runs the event loop until a visible dialog of that name is among the window's children; null if
// none shows up in time. Visibility is checked because an answered dialog of the same name may
// still be a hidden child of the window.
QDialog* shownDialog(QWidget& window, const QString& name) {
  QDialog* found = nullptr;
  pumpUntil([&] {
    for (QDialog* dialog : window.findChildren<QDialog*>(name)) {
      if (dialog->isVisible()) found = dialog;
    }
    return found != nullptr;
  });
  return found;
}

TEST(QuestionDialogTest, TitleAndTextGetTheHeightTheirLinesNeedInTheThemesFont) {
  // The fonts must be loaded before the theme is applied, or the labels would be measured in a
  // substitute font with other line heights.
  ASSERT_TRUE(ZentuTheme::loadFonts(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR "/fonts")));
  ZentuTheme::light().apply(*qApp);
  QWidget window;
  window.resize(1280, 800);
  window.show();

  // One short line, a paragraph, a text of twelve repeated sentences, and a path without spaces,
  // which tests wrapping where there is no blank to break at.
  const QString texts[] = {
      QStringLiteral("Your photos will no longer be accessible from other devices."),
      QStringLiteral("Cloud AI Access syncs your photo descriptions, search index, and 224×224 thumbnails to Zentu's "
                     "cloud so AI assistants can reach your library from any device. Your original photos never leave "
                     "this computer. You can turn it off at any time and then have the cloud data deleted immediately or "
                     "kept for 14 days."),
      QString(QStringLiteral("A long text that wraps over many lines. ")).repeated(12),
      QStringLiteral("/home/someone/Pictures/a-folder-with-a-very-long-name-that-has-no-place-to-break-at-all-2024"),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    bool answered = false;
    RunningTask asking([&]() -> QCoro::Task<void> {
      const bool yes = co_await askYesNo(&window, QStringLiteral("sizedQuestion"),
                                         QStringLiteral("Enable Cloud AI Access for every device you use?"), text,
                                         QStringLiteral("Cancel"), QStringLiteral("Enable"));
      answered = !yes;
    }());
    QDialog* dialog = shownDialog(window, QStringLiteral("sizedQuestion"));
    ASSERT_NE(dialog, nullptr);
    // Lets pending layout and resize events run, so the labels have their final geometry before
    // they are measured.
    QCoreApplication::processEvents();
    for (const char* name : {"questionTitle", "questionText"}) {
      const auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
      ASSERT_NE(label, nullptr) << name;
      // Asks for the height at the width the label really got: if its lines need 60 pixels there
      // and the layout gave it 40, the check below fails.
      const int needed = label->heightForWidth(label->width());
      EXPECT_GE(label->height(), needed) << name << " at width " << label->width();
      // Qt's pixelSize() is -1 for a font set in points, so such a font fails here as well as one
      // that is too small.
      EXPECT_GE(label->font().pixelSize(), 14) << name << ": the theme's font, not the default";
    }
    dialog->reject();
    // The question has to end within its own pass, because the next pass opens another dialog
    // under the same name.
    pumpUntil([&] { return asking.done(); });
    // The flag stores the opposite of the answer, so true means both that the question returned
    // and that rejecting the dialog counted as "no".
    EXPECT_TRUE(answered);
  }
}

}  // namespace
}  // namespace zentu::testing
