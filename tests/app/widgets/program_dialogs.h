// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's dialogs, each opened as the screen that shows it opens it, over a given window:
// one table for the tests of their size and of their showing as sheets.

#include "app/screens/home/trip_rename_dialog.h"
#include "app/screens/people/people_pages.h"
#include "app/screens/settings/cloud_token_dialogs.h"
#include "app/screens/settings/legal_about_sections.h"
#include "app/screens/settings/scan_folders_section.h"
#include "app/screens/shell/account_switch_dialog.h"
#include "app/screens/shell/library_damage_notice.h"
#include "app/screens/shell/password_reset_dialog.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/app_password_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/secure_random.h"
#include "app/widgets/account_deletion_dialogs.h"
#include "app/widgets/app_password_dialog.h"
#include "app/widgets/question_dialog.h"

#include "support/manual_timer_source.h"

#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace zentu::testing::program_dialogs {

// Holds what the cases below hand to the dialogs. Members are built in the order they stand and
// destroyed in reverse, so dir and clock must come before db, and db and random before
// appPassword; the database object is then gone before its temporary folder is removed. The world
// must outlive any dialog opened with it.
struct World {
  QTemporaryDir dir;
  SystemClock clock;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  SystemSecureRandom random;
  AppPasswordService appPassword{*db, random};
  ManualTimerSource timers;
  // The host is this machine's own loopback, and the callback gives nullopt at each call, so
  // opening a dialog with this service needs no account and no network.
  ApiService api{QStringLiteral("http://127.0.0.1:9"),
                 []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
  // TokenShown's copy callback appends here instead of touching the desktop's clipboard.
  QStringList clipboard;
};

// One row of the table: a test calls open with its window and a World, and the returned task ends
// when the dialog has been answered or closed.
struct DialogCase {
  const char* name;
  // A QCoro task starts running at the call, not at the first co_await, so the dialog is on its
  // way once this returns. The caller keeps window and world alive until the task is done.
  std::function<QCoro::Task<void>(QWidget* window, World& world)> open;
  // Takes the size its content asks (dialog_fit); a document to read has a size of its own.
  bool fitted = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for a parameter,
// where it would otherwise dump the bytes of the struct.
inline void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

// Turns a task with an answer into the Task<void> that DialogCase::open returns. The inner task is
// taken by value, so this coroutine's frame owns it for as long as the dialog is open; the answer
// is thrown away.
template <typename T>
QCoro::Task<void> dropped(QCoro::Task<T> task) {
  // A QCoro task can be moved but not copied; an exception from the dialog's task passes through
  // here to whoever awaits.
  co_await std::move(task);
}

// The section is a child of the window, which deletes it. Its loader ignores the name it is asked
// for and returns a heading and a sentence repeated 60 times, so there is a long document to read
// without any file on disk.
inline QCoro::Task<void> legalDocument(QWidget* window) {
  auto* section = new LegalLinksSection(
      [](const QString&) { return QString(QStringLiteral("## A part\n\nA sentence of the terms that goes on.\n\n")).repeated(60); },
      {}, window);
  co_await section->open(LegalLinksSection::kTerms);
}

// The notice comes back as a message box, not as a task, so the box's finished signal is awaited
// to give this case the same ending as the others.
inline QCoro::Task<void> libraryDamage(QWidget* window) {
  QPointer<QMessageBox> box = showLibraryDamageNotice(window, QStringLiteral("/home/someone/.local/share/zentu/zentu.db"));
  co_await qCoro(box.data(), &QDialog::finished);
}

// Long enough to need several wrapped lines, in contrast to the three words of ShortQuestion's
// text.
inline const QString kLongText = QStringLiteral(
    "Cloud AI Access copies small previews, descriptions and the search data of the folders you include to your "
    "cloud service so AI assistants can reach your library from any device. Your original photos and videos never "
    "leave this computer. You can turn it off at any time and then have your cloud service delete its copy at once "
    "or keep it for 14 days.");

inline const QString kToken = QStringLiteral("zmcp_KsrZyXGxsgDyEMJz5IUq0wq9mTfB3pLr8aVcN2hYkE4");

// Builds a new table at each call. The open functions capture nothing, so a case can be copied and
// kept apart from the vector it came from.
inline std::vector<DialogCase> dialogs() {
  return {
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
         // The question comes from the controller's own builder, so the dialog is sized with the
         // wording the program uses for a long path and a count of 306.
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
      {"TokenLabel", [](QWidget* window, World&) { return dropped(askTokenLabel(window)); }},
      {"TokenShown",
       [](QWidget* window, World& world) {
         // This one already returns Task<void> and needs no dropped(). The second text is a JSON
         // object around the same token, closed by the two appended characters. The callback keeps
         // a reference to world and may run as long as the dialog is open.
         return showTokenOnce(window, kToken, QStringLiteral("{\"Authorization\": \"Bearer ") + kToken + u'"' + u'}',
                              [&world](const QString& text) { world.clipboard << text; });
       }},
      {"MergePicker",
       [](QWidget* window, World& world) {
         std::vector<FaceCluster> candidates;
         for (const char* name : {"Ada Lovelace", "Charles", "Grace"}) {
           // The size is read before the push, so the ids are 2, 3 and 4 and none equals the id 1
           // of the cluster being merged.
           candidates.push_back(FaceCluster{.id = static_cast<qint64>(candidates.size() + 2),
                                            .name = QString::fromLatin1(name), .photoCount = 4});
         }
         return dropped(people::showMergePicker(window, *world.db, FaceCluster{.id = 1, .photoCount = 3}, candidates));
       }},
      {"LegalDocument", [](QWidget* window, World&) { return legalDocument(window); }, false},
      {"LibraryDamage", [](QWidget* window, World&) { return libraryDamage(window); }, false},
  };
}

}  // namespace zentu::testing::program_dialogs
