// Every dialog takes the size its content needs in the theme's own font: each label shows its
// whole text (a wrapped one gets the lines it needs at its width), the dialog is no wider than its
// content asks or its minimum, and no taller than its content at that width.

#include "app/screens/home/trip_rename_dialog.h"
#include "app/screens/settings/scan_folders_section.h"
#include "app/screens/shell/account_switch_dialog.h"
#include "app/screens/shell/password_reset_dialog.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/app_password_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/secure_random.h"
#include "app/utils/zentu_theme.h"
#include "app/widgets/account_deletion_dialogs.h"
#include "app/widgets/app_password_dialog.h"
#include "app/widgets/question_dialog.h"

#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace zentu::testing {
namespace {

// The narrowest any of these dialogs asks to be.
constexpr int kLargestMinimum = 420;

struct World {
  QTemporaryDir dir;
  SystemClock clock;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  SystemSecureRandom random;
  AppPasswordService appPassword{*db, random};
  ManualTimerSource timers;
  ApiService api{QStringLiteral("http://127.0.0.1:9"),
                 []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
};

struct DialogCase {
  const char* name;
  std::function<QCoro::Task<void>(QWidget* window, World& world)> open;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

template <typename T>
QCoro::Task<void> dropped(QCoro::Task<T> task) {
  co_await std::move(task);
}

const QString kLongText = QStringLiteral(
    "Cloud AI Access copies small previews, descriptions and the search data of the folders you include to your "
    "cloud service so AI assistants can reach your library from any device. Your original photos and videos never "
    "leave this computer. You can turn it off at any time and then have your cloud service delete its copy at once "
    "or keep it for 14 days.");

const DialogCase kDialogs[] = {
    {"ShortQuestion",
     [](QWidget* window, World&) {
       return dropped(askYesNo(window, QStringLiteral("q"), QStringLiteral("Remove device?"),
                               QStringLiteral("It signs out."), QStringLiteral("Cancel"), QStringLiteral("Remove")));
     }},
    {"LongQuestion",
     [](QWidget* window, World&) {
       return dropped(askYesNo(window, QStringLiteral("q"), QStringLiteral("Enable Cloud AI Access?"), kLongText,
                               QStringLiteral("Cancel"), QStringLiteral("Enable")));
     }},
    {"RemoveFolder",
     [](QWidget* window, World&) {
       return dropped(ask(window, ScanFoldersController::removalQuestion(
                                      QStringLiteral("/home/someone/Pictures/Holidays in the mountains 2024"), 306)));
     }},
    {"TripRename",
     [](QWidget* window, World&) { return dropped(askTripName(window, QStringLiteral("Trip Sep 15, 2024"))); }},
    {"DeleteScope", [](QWidget* window, World& world) { return dropped(askDeleteScope(window, world.timers)); }},
    {"TypedDelete", [](QWidget* window, World&) { return dropped(askTypedDeleteConfirmation(window)); }},
    {"AppPasswordSetup",
     [](QWidget* window, World& world) { return dropped(showAppPasswordSetupDialog(window, world.appPassword)); }},
    {"AppPasswordPrompt",
     [](QWidget* window, World& world) {
       return dropped(showAppPasswordPromptDialog(
           window, QStringLiteral("Enter your app password to view private folders."), world.appPassword));
     }},
    {"AccountSwitch",
     [](QWidget* window, World&) {
       return dropped(showAccountSwitchDialog(window, QStringLiteral("new.person@example.org"),
                                              QStringLiteral("someone.else@example.org")));
     }},
    {"PasswordReset",
     [](QWidget* window, World& world) {
       return dropped(showPasswordResetDialog(window, world.api, QStringLiteral("ana@example.org")));
     }},
};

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

INSTANTIATE_TEST_SUITE_P(EachDialog, DialogFitTest, ::testing::ValuesIn(kDialogs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
