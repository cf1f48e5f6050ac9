// SPDX-License-Identifier: GPL-3.0-or-later
// The words the first screens and the cloud texts use for the service a user signs in to. The
// service is the user's own choice ("your cloud service"), never one that belongs to Zentu, and
// Zentu has no company behind it to speak as "we". Each screen is read as a user without an
// account meets it, hidden parts included, with the question the cloud step asks before it
// turns Cloud AI Access on.

#include "entry_test_support.h"

#include "app/root_widget.h"
#include "app/screens/people/people_texts.h"
#include "app/screens/settings/account_section.h"
#include "app/screens/settings/preference_sections.h"
#include "app/screens/settings/privacy_section.h"
#include "app/screens/settings/scan_folders_section.h"
#include "app/screens/shell/auth_screen.h"
#include "app/screens/shell/onboarding_wizard.h"
#include "app/widgets/account_deletion_dialogs.h"
#include "app/widgets/app_password_dialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>

namespace zentu::testing {
namespace {

// What a user reads in a widget tree: labels as shown (rich text as plain) and button texts.
QStringList shownTexts(const QWidget& root) {
  QStringList texts;
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (!Qt::mightBeRichText(label->text())) {
      texts.append(label->text());
      continue;
    }
    QTextDocument document;
    document.setHtml(label->text());
    texts.append(document.toPlainText());
  }
  for (const QAbstractButton* button : root.findChildren<QAbstractButton*>()) texts.append(button->text());
  return texts;
}

// The texts among `texts` that break a wording rule, each with the rule it breaks.
QStringList misworded(const QStringList& texts) {
  struct Rule {
    QRegularExpression pattern;
    QString why;
  };
  static const std::vector<Rule> rules{
      {QRegularExpression(QStringLiteral("Zentu'?s? cloud"), QRegularExpression::CaseInsensitiveOption),
       QStringLiteral("the cloud service is the user's, not Zentu's")},
      {QRegularExpression(QStringLiteral("\\b(we|us|our)\\b"), QRegularExpression::CaseInsensitiveOption),
       QStringLiteral("no company speaks for Zentu")},
  };
  QStringList found;
  for (const QString& text : texts) {
    for (const Rule& rule : rules) {
      if (rule.pattern.match(text).hasMatch()) found.append(rule.why + QStringLiteral(": ") + text);
    }
  }
  return found;
}

TEST(CloudWordingTest, TheRulesCatchWhatTheyAreFor) {
  EXPECT_EQ(misworded({QStringLiteral("Stored in Zentu's cloud."), QStringLiteral("Can't reach the Zentu cloud "
                                                                                  "service."),
                       QStringLiteral("We never sell it."), QStringLiteral("Anything you store with us.")})
                .size(),
            4);
  EXPECT_TRUE(misworded({QStringLiteral("Kept by your cloud service."), QStringLiteral("Its status is trusted.")})
                  .isEmpty());
}

TEST(CloudWordingTest, TheOnboardingWizardWithoutAnAccount) {
  EntryWorld world;
  OnboardingWizard wizard(OnboardingInputs{
      .database = *world.db,
      .onFinished = [] {},
      .folderPicker = world.picker,
      .bookmarks = world.bookmarks,
      .scanFolderCandidates = []() -> QCoro::Task<QStringList> { co_return QStringList{}; },
      .indexer = *world.indexer,
      .api = world.api,
      .analytics = *world.analytics,
      .onFirstSearch = [](QString) {},
      .clock = world.clock,
  });
  QStringList texts = shownTexts(wizard);
  // The question before Cloud AI Access goes on, answered no.
  auto* enable = wizard.findChild<QPushButton*>(QStringLiteral("onboardingEnableCloud"));
  ASSERT_NE(enable, nullptr);
  enable->click();
  QDialog* question = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    question = wizard.window()->findChild<QDialog*>(QStringLiteral("onboardingCloudConfirm"));
    return question != nullptr;
  }));
  for (const char* name : {"questionTitle", "questionText"}) {
    texts << question->findChild<QLabel*>(QString::fromLatin1(name))->text();
  }
  question->reject();
  EXPECT_EQ(misworded(texts), QStringList{});
}

TEST(CloudWordingTest, TheSignUpScreen) {
  EntryWorld world;
  AuthScreen screen(*world.auth, *world.analytics, {});
  screen.controller().toggleMode();
  EXPECT_EQ(misworded(shownTexts(screen)), QStringList{});
}

TEST(CloudWordingTest, TheCloudTextsOfOtherScreens) {
  const QStringList texts{
      kCloudUnreachableNotice,
      OnboardingController::kCloudError,
      AccountSection::kNeedsAccountText,
      PrivacySection::kConsentSubtitle,
      UploadPolicySection::kManualSubtitle,
      ScanFoldersController::kMarkPrivateMessage,
      DeleteScopeDialog::kTitle,
      AppPasswordSetupDialog::kExplanation,
      people::kIntroText,
  };
  EXPECT_EQ(misworded(texts), QStringList{});
}

}  // namespace
}  // namespace zentu::testing
