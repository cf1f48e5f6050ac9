// The consent screen: both documents or neither, the selector and its scroll rule, the tick,
// declining, and accepting once.

#include "entry_test_support.h"

#include "app/screens/shell/consent_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>

namespace zentu::testing {
namespace {

QString longDocument(const QString& title) {
  QString text = QStringLiteral("# ") + title + QStringLiteral("\n\n");
  for (int i = 0; i < 200; ++i) text += QStringLiteral("Paragraph %1 of %2, with a [link](https://example.org).\n\n").arg(i).arg(title);
  return text;
}

class ConsentScreenTest : public ::testing::Test {
 protected:
  EntryWorld world;
  TermsAcceptanceState terms{*world.db};
  QTemporaryDir assets;
  int notifications = 0;

  ConsentScreenTest() {
    QObject::connect(&terms, &TermsAcceptanceState::changed, [this] { ++notifications; });
  }

  void install(const QString& relativePath, const QString& text) {
    const QString path = assets.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }
  std::unique_ptr<ConsentScreen> makeScreen() {
    auto screen = std::make_unique<ConsentScreen>(terms, defaultTextDocumentLoader(assets.path()));
    screen->resize(800, 600);
    screen->show();
    return screen;
  }
  template <typename T>
  T* child(ConsentScreen& screen, const char* name) {
    auto* found = screen.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
};

TEST_F(ConsentScreenTest, WhenEitherDocumentIsMissingNeitherIsShownAndAgreeingIsImpossible) {
  for (const QString& present : {ConsentController::kPolicyPath, ConsentController::kTermsPath}) {
    SCOPED_TRACE(present.toStdString());
    QDir(assets.path()).removeRecursively();
    QDir().mkpath(assets.path());
    install(present, QStringLiteral("# Only this one"));
    auto screen = makeScreen();
    EXPECT_TRUE(child<QLabel>(*screen, "consentLoadError")->isVisible());
    EXPECT_EQ(child<QLabel>(*screen, "consentLoadError")->text(),
              QStringLiteral("Could not load the legal documents. Please reinstall the app or contact support."));
    EXPECT_FALSE(child<QTextBrowser>(*screen, "consentDocument")->isVisible());
    auto* agree = child<QCheckBox>(*screen, "consentAgree");
    EXPECT_FALSE(agree->isEnabled());
    screen->controller().setAgreed(true);
    screen->controller().accept();
    EXPECT_FALSE(terms.accepted());
    EXPECT_FALSE(child<QPushButton>(*screen, "consentAccept")->isEnabled());
  }
}

TEST_F(ConsentScreenTest, SwitchingDocumentsStartsAtTheTopAndKeepsTheTick) {
  install(ConsentController::kPolicyPath, longDocument(QStringLiteral("Policy")));
  install(ConsentController::kTermsPath, longDocument(QStringLiteral("Terms")));
  auto screen = makeScreen();
  auto* document = child<QTextBrowser>(*screen, "consentDocument");
  ASSERT_TRUE(document->isVisible());
  EXPECT_TRUE(document->toPlainText().startsWith(QStringLiteral("Policy")));
  EXPECT_FALSE(document->openLinks()) << "links are shown, never followed";

  child<QCheckBox>(*screen, "consentAgree")->click();
  EXPECT_TRUE(screen->controller().agreed());
  EXPECT_TRUE(child<QPushButton>(*screen, "consentAccept")->isEnabled());

  QScrollBar* scroll = document->verticalScrollBar();
  ASSERT_GT(scroll->maximum(), 0);
  scroll->setValue(scroll->maximum() / 2);
  const int scrolled = scroll->value();
  child<QPushButton>(*screen, "consentPolicyTab")->click();  // already selected
  EXPECT_EQ(scroll->value(), scrolled);

  child<QPushButton>(*screen, "consentTermsTab")->click();
  EXPECT_EQ(scroll->value(), 0);
  EXPECT_TRUE(document->toPlainText().startsWith(QStringLiteral("Terms")));
  EXPECT_TRUE(child<QCheckBox>(*screen, "consentAgree")->isChecked());
  EXPECT_TRUE(screen->controller().agreed());
}

TEST_F(ConsentScreenTest, DecliningOnlyExplainsAndAcceptingRecordsOnce) {
  install(ConsentController::kPolicyPath, QStringLiteral("# Policy"));
  install(ConsentController::kTermsPath, QStringLiteral("# Terms"));
  auto screen = makeScreen();
  child<QCheckBox>(*screen, "consentAgree")->click();

  child<QPushButton>(*screen, "consentDecline")->click();
  auto* dialog = screen->findChild<QMessageBox*>(QStringLiteral("consentDeclineDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("You must accept to use Zentu"));
  EXPECT_EQ(dialog->informativeText(),
            QStringLiteral("Zentu cannot function without your consent to how it processes your photo data. You can "
                           "review the documents again before deciding."));
  ASSERT_EQ(dialog->buttons().size(), 1);
  EXPECT_EQ(dialog->buttons().front()->text(), QStringLiteral("Back to consent"));
  dialog->buttons().front()->click();
  EXPECT_TRUE(screen->controller().agreed()) << "the tick survives the dialog";
  EXPECT_FALSE(terms.accepted());
  EXPECT_EQ(notifications, 0);

  child<QPushButton>(*screen, "consentAccept")->click();
  EXPECT_TRUE(terms.accepted());
  EXPECT_EQ(world.db->getTermsAcceptedVersion(), QStringLiteral("2.3"));
  screen->controller().accept();
  EXPECT_EQ(notifications, 1) << "accepting again notifies nobody";
}

TEST_F(ConsentScreenTest, TheTickCanBeTakenBack) {
  install(ConsentController::kPolicyPath, QStringLiteral("# Policy"));
  install(ConsentController::kTermsPath, QStringLiteral("# Terms"));
  auto screen = makeScreen();
  auto* agree = child<QCheckBox>(*screen, "consentAgree");
  agree->click();
  agree->click();
  EXPECT_FALSE(child<QPushButton>(*screen, "consentAccept")->isEnabled());
  screen->controller().accept();
  EXPECT_FALSE(terms.accepted());
}

}  // namespace
}  // namespace zentu::testing
