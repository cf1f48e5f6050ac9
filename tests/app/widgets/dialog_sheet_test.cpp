// SPDX-License-Identifier: GPL-3.0-or-later
// Every dialog of the program shows as a sheet inside the window it belongs to: undecorated by
// the window manager, centred on the window and inside it, over a scrim that covers the window
// while the sheet is open and goes with it, each text whole, the focus in the sheet, and Escape
// ends it without an answer. Notices wait for the sheet to close.

#include "app/utils/zentu_theme.h"
#include "app/widgets/notice_bar.h"

#include "app/widgets/program_dialogs.h"
#include "support/await_task.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zentu::testing {
namespace {

// Opens dialogs over a host window and checks how they sit, close and share that window with
// notices. Each test starts a dialog as a running task, gets it from openSheet, which pumps events
// until a visible QDialog turns up among the window's children, then ends it and pumps until the
// task is done. openSheet drops the result of its wait and returns null when no dialog showed, so
// callers assert on the pointer before using it.
QDialog* openSheet(QWidget& window) {
  QDialog* found = nullptr;
  pumpUntil([&] {
    for (QDialog* dialog : window.findChildren<QDialog*>()) {
      if (dialog->isVisible()) found = dialog;
    }
    return found != nullptr;
  });
  // Being visible is not yet being laid out: one more round of events lets pending layout and move
  // events run before a caller reads geometry.
  QCoreApplication::processEvents();
  return found;
}

// Delivers the key synchronously to the given widget, with no window system involved. A widget
// that ignores the key passes it up through its parents, which is how it gets from a focused child
// to the dialog.
void pressEscape(QWidget* target) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

class DialogSheetTest : public ::testing::TestWithParam<program_dialogs::DialogCase> {};

TEST_P(DialogSheetTest, ShowsAsACentredSheetOverADimmedWindowAndEscapeCancels) {
  ASSERT_TRUE(ZentuTheme::loadFonts(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR "/fonts")));
  ZentuTheme::light().apply(*qApp);
  program_dialogs::World world;
  // The tour's window size, not at the screen's corner.
  QWidget window;
  window.setGeometry(40, 30, 1366, 768);
  window.show();
  // Declared after the world and the window, so the task is destroyed before the things it was
  // given.
  RunningTask running(GetParam().open(&window, world));
  QDialog* dialog = openSheet(window);
  ASSERT_NE(dialog, nullptr);
  // Stays empty until the dialog finishes, which tells "never ended" apart from QDialog::Rejected,
  // whose value is 0.
  std::optional<int> ending;
  QObject::connect(dialog, &QDialog::finished, [&ending](int result) { ending = result; });

  EXPECT_TRUE(dialog->isWindow()) << "a real window, for focus and modality";
  EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint)) << "no title bar of the window manager's";
  EXPECT_FALSE(dialog->windowTitle().isEmpty()) << "named for screen readers";
  // A top-level widget's frameGeometry is in global coordinates, so the window's rectangle is
  // mapped to them too. At (40, 30) and 1366 x 768 the centre is (722, 413); a sheet placed in
  // window coordinates would be off by 40 and 30, well past the tolerance of 2.
  const QRect host(window.mapToGlobal(QPoint(0, 0)), window.size());
  const QRect sheet = dialog->frameGeometry();
  EXPECT_TRUE(host.contains(sheet)) << "inside its window";
  EXPECT_NEAR(sheet.center().x(), host.center().x(), 2);
  EXPECT_NEAR(sheet.center().y(), host.center().y(), 2);
  const QWidget* scrim = window.findChild<QWidget*>(QStringLiteral("dialogScrim"));
  ASSERT_NE(scrim, nullptr);
  EXPECT_TRUE(scrim->isVisible());
  EXPECT_EQ(scrim->geometry(), window.rect());
  // Shrinking by 86 x 48 moves the centre by 43 and 24 pixels, so a sheet that stayed where it was
  // would fail the checks below.
  window.resize(1280, 720);
  QCoreApplication::processEvents();
  EXPECT_EQ(scrim->geometry(), window.rect()) << "follows the window";
  const QRect smaller(window.mapToGlobal(QPoint(0, 0)), window.size());
  EXPECT_NEAR(dialog->frameGeometry().center().x(), smaller.center().x(), 2) << "stays centred";
  EXPECT_NEAR(dialog->frameGeometry().center().y(), smaller.center().y(), 2) << "stays centred";

  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    // Labels that are folded away are skipped, since a hidden label need not have been given its
    // size.
    if (!label->isVisibleTo(dialog) || label->text().isEmpty()) continue;
    SCOPED_TRACE(label->text().left(40).toStdString());
    if (label->wordWrap()) {
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "at width " << label->width();
    } else {
      EXPECT_GE(label->width(), label->sizeHint().width());
    }
    EXPECT_TRUE(QRect(QPoint(0, 0), dialog->size()).contains(QRect(label->mapTo(dialog, QPoint(0, 0)), label->size())))
        << "inside the sheet";
  }

  // Focus arrives through events after the window shows, so it is waited for. The dialog itself
  // counts as well as its descendants, for a sheet without a focusable child.
  ASSERT_TRUE(pumpUntil([&] {
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && (focus == dialog || dialog->isAncestorOf(focus));
  })) << "the focus goes into the sheet";
  // Sent to the focused widget rather than the dialog, so a field that swallowed Escape would fail
  // the test.
  pressEscape(QApplication::focusWidget());
  ASSERT_TRUE(pumpUntil([&] { return running.done(); }));
  ASSERT_TRUE(ending.has_value()) << "Escape ends it";
  EXPECT_NE(*ending, QDialog::Accepted) << "as Cancel";
  // A null result means the scrim is no longer a child of the window, which is more than being
  // hidden.
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("dialogScrim")), nullptr) << "the scrim goes with it";
}

// Takes every listed dialog, with no filter. The name becomes part of the test's name, so it has
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachDialog, DialogSheetTest, ::testing::ValuesIn(program_dialogs::dialogs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TokenSheetTest, ShowsTheWholeTokenToCopyAndTheSetupWrapped) {
  ASSERT_TRUE(ZentuTheme::loadFonts(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR "/fonts")));
  ZentuTheme::light().apply(*qApp);
  program_dialogs::World world;
  QWidget window;
  window.resize(1366, 768);
  window.show();
  const QString setup = QStringLiteral("{\n  \"mcpServers\": {\n    \"zentu-cloud\": {\n      \"headers\": {\n"
                                       "        \"Authorization\": \"Bearer ") +
                        program_dialogs::kToken + QStringLiteral("\"\n      }\n    }\n  }\n}");
  // The callback appends each copied text to the list, so the order of the copies can be checked:
  // the token first, the setup second.
  RunningTask running(showTokenOnce(&window, program_dialogs::kToken, setup,
                                    [&world](const QString& text) { world.clipboard << text; }));
  QDialog* dialog = openSheet(window);
  ASSERT_NE(dialog, nullptr);

  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("tokenShownField"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), program_dialogs::kToken);
  EXPECT_TRUE(field->isReadOnly());
  // The room the line edit leaves its text, as it lays the text out: inside its frame and padding,
  // less its text margins and the two pixels it keeps on each side.
  QStyleOptionFrame option;
  option.initFrom(field);
  option.rect = field->rect();
  option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
  const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
  const QMargins margins = field->textMargins();
  // For example, contents 400 wide with text margins of 3 on each side leave 400 - 3 - 3 - 4 = 390
  // pixels for the token.
  const int room = contents.width() - margins.left() - margins.right() - 4;
  EXPECT_LE(field->fontMetrics().horizontalAdvance(program_dialogs::kToken), room) << "the whole token in view";
  dialog->findChild<QPushButton*>(QStringLiteral("tokenShownCopy"))->click();
  // No events are pumped after the click, so the copy has to happen within it, and exactly once.
  EXPECT_EQ(world.clipboard, QStringList{program_dialogs::kToken});

  auto* snippet = dialog->findChild<QLabel*>(QStringLiteral("tokenShownSnippet"));
  ASSERT_NE(snippet, nullptr);
  EXPECT_FALSE(snippet->isVisibleTo(dialog)) << "folded away at first";
  dialog->findChild<QPushButton*>(QStringLiteral("tokenShownSetupToggle"))->click();
  // Unfolding changes the layout; the snippet's size is only worth reading once these events have
  // run.
  QCoreApplication::processEvents();
  ASSERT_TRUE(snippet->isVisibleTo(dialog));
  EXPECT_TRUE(snippet->wordWrap()) << "wrapped, not scrolled sideways";
  EXPECT_GE(snippet->height(), snippet->heightForWidth(snippet->width()));
  EXPECT_LE(snippet->mapTo(dialog, QPoint(snippet->width(), 0)).x(), dialog->width()) << "inside the sheet";
  dialog->findChild<QPushButton*>(QStringLiteral("tokenShownCopySetup"))->click();
  // value(1) gives an empty string when there was no second copy, so that case fails the
  // comparison instead of indexing out of range.
  EXPECT_EQ(world.clipboard.value(1), setup);
  dialog->findChild<QPushButton*>(QStringLiteral("tokenShownDone"))->click();
  ASSERT_TRUE(pumpUntil([&] { return running.done(); }));
}

TEST(SheetNoticeTest, NoticesWaitForTheSheetToClose) {
  struct Case {
    const char* name;
    // Empty when nothing is raised while the sheet is open; the earlier notice is then expected
    // back. Otherwise the newer text takes its place.
    std::optional<QString> raisedMeanwhile;
    QString shownAfter;
  };
  const Case cases[] = {
      {"RaisedWhileOpen", QStringLiteral("Copied"), QStringLiteral("Copied")},
      {"ShownBeforeItOpened", std::nullopt, QStringLiteral("Cloud AI Access enabled")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the window so that it outlives the notice bar, which the window owns and
    // which was given a pointer to it.
    ManualTimerSource timers;
    QWidget window;
    window.resize(1366, 768);
    window.show();
    auto* notices = new NoticeBar(&window, &timers);
    notices->showNotice(QStringLiteral("Cloud AI Access enabled"), NoticeBar::kDefaultDurationMs);
    RunningTask asking(program_dialogs::dropped(askYesNo(&window, QStringLiteral("q"), QStringLiteral("Remove device?"),
                                                         QStringLiteral("It signs out."), QStringLiteral("Cancel"),
                                                         QStringLiteral("Remove"))));
    QDialog* dialog = openSheet(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(notices->isVisible()) << "not under the scrim nor behind the sheet";
    if (c.raisedMeanwhile) notices->showNotice(*c.raisedMeanwhile, NoticeBar::kDefaultDurationMs);
    // Covers the notice just raised: showNotice must not bring the bar up while the sheet is open.
    EXPECT_FALSE(notices->isVisible());
    dialog->reject();
    ASSERT_TRUE(pumpUntil([&] { return asking.done(); }));
    // Read with no further pumping, so the bar has to be back by the time the task is done.
    EXPECT_TRUE(notices->isVisible());
    EXPECT_EQ(notices->text(), c.shownAfter);
  }
}

}  // namespace
}  // namespace zentu::testing
