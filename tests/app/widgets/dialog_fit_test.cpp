// SPDX-License-Identifier: GPL-3.0-or-later
// Every dialog takes the size its content needs in the theme's own font: each label shows its
// whole text (a wrapped one gets the lines it needs at its width), the dialog is no wider than its
// content asks or its minimum, and no taller than its content at that width.

#include "app/utils/zentu_theme.h"

#include "app/widgets/program_dialogs.h"
#include "support/await_task.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace zentu::testing {
namespace {

// The narrowest any of these dialogs asks to be.
constexpr int kLargestMinimum = 420;

using program_dialogs::DialogCase;
using program_dialogs::World;

class DialogFitTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DialogFitTest, TakesTheSizeItsContentNeedsInTheThemesFont) {
  ASSERT_TRUE(ZentuTheme::loadFonts(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR "/fonts")));
  ZentuTheme::light().apply(*qApp);
  World world;
  QWidget window;
  window.resize(1280, 800);
  window.show();
  RunningTask running(GetParam().open(&window, world));
  QDialog* dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    for (QDialog* candidate : window.findChildren<QDialog*>()) {
      if (candidate->isVisible()) dialog = candidate;
    }
    return dialog != nullptr;
  }));
  QCoreApplication::processEvents();

  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    SCOPED_TRACE(label->text().left(40).toStdString());
    EXPECT_GE(label->font().pixelSize(), 12) << "the theme's font, not the default";
    if (label->wordWrap()) {
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "at width " << label->width();
    } else {
      EXPECT_GE(label->width(), label->sizeHint().width());
      EXPECT_GE(label->height(), label->sizeHint().height());
    }
  }
  // A list as tall as its rows where they all fit: no empty band under them.
  for (QScrollArea* area : dialog->findChildren<QScrollArea*>()) {
    if (!area->isVisibleTo(dialog) || area->widget() == nullptr) continue;
    EXPECT_LE(area->viewport()->height(), area->widget()->sizeHint().height()) << area->objectName().toStdString();
  }
  QLayout* layout = dialog->layout();
  ASSERT_NE(layout, nullptr);
  EXPECT_LE(dialog->width(), std::max(layout->totalSizeHint().width(), kLargestMinimum)) << "no wider than needed";
  const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(dialog->width())
                                                 : layout->totalSizeHint().height();
  EXPECT_LE(dialog->height(), needed + 2) << "no empty band under the content";
  EXPECT_GE(dialog->height(), layout->totalMinimumSize().height());
  dialog->reject();
  ASSERT_TRUE(pumpUntil([&] { return running.done(); }));
}

// A field that says what it takes only by the hint inside it loses that once the user types:
// every field a dialog shows has a label of its own over it, naming it for screen readers too.
TEST_P(DialogFitTest, EveryFieldHasAVisibleLabel) {
  ASSERT_TRUE(ZentuTheme::loadFonts(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR "/fonts")));
  ZentuTheme::light().apply(*qApp);
  World world;
  QWidget window;
  window.resize(1280, 800);
  window.show();
  RunningTask running(GetParam().open(&window, world));
  QDialog* dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    for (QDialog* candidate : window.findChildren<QDialog*>()) {
      if (candidate->isVisible()) dialog = candidate;
    }
    return dialog != nullptr;
  }));
  QCoreApplication::processEvents();
  for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
    if (!field->isVisible() || field->isReadOnly()) continue;
    SCOPED_TRACE(field->objectName().toStdString());
    QLabel* named = nullptr;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->buddy() == field && label->isVisible() && !label->text().isEmpty()) named = label;
    }
    ASSERT_NE(named, nullptr) << "a field without a visible label";
    EXPECT_LE(named->geometry().bottom(), field->mapTo(named->parentWidget(), QPoint(0, 0)).y()) << "over its field";
    EXPECT_EQ(field->accessibleName(), named->text());
  }
  dialog->reject();
  ASSERT_TRUE(pumpUntil([&] { return running.done(); }));
}

std::vector<DialogCase> fittedDialogs() {
  std::vector<DialogCase> fitted;
  for (const DialogCase& dialog : program_dialogs::dialogs()) {
    if (dialog.fitted) fitted.push_back(dialog);
  }
  return fitted;
}

INSTANTIATE_TEST_SUITE_P(EachDialog, DialogFitTest, ::testing::ValuesIn(fittedDialogs()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
