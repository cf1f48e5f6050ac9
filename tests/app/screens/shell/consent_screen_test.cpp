// SPDX-License-Identifier: GPL-3.0-or-later
// The consent screen: both documents or neither, the selector and its scroll rule, the tick,
// declining, and accepting once.

#include "entry_test_support.h"

#include "app/screens/shell/consent_screen.h"
#include "app/utils/zentu_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>

namespace zentu::testing {
namespace {

// Builds a Markdown text of one heading and 200 paragraphs, long enough to need scrolling in the
// 600-pixel-high screen that makeScreen() shows. The title comes first, so a test can tell which
// document is on show by what the plain text starts with.
QString longDocument(const QString& title) {
  QString text = QStringLiteral("# ") + title + QStringLiteral("\n\n");
  for (int i = 0; i < 200; ++i) text += QStringLiteral("Paragraph %1 of %2, with a [link](https://example.org).\n\n").arg(i).arg(title);
  return text;
}

class ConsentScreenTest : public ::testing::Test {
 protected:
  EntryWorld world;
  // Built from the database in world, so it must be declared after world: members are constructed
  // in this order and destroyed in reverse.
  TermsAcceptanceState terms{*world.db};
  QTemporaryDir assets;
  int notifications = 0;

  ConsentScreenTest() {
    // The connection has no context object and lasts as long as terms does. Since terms is a
    // member too, the captured fixture pointer cannot outlive the fixture.
    QObject::connect(&terms, &TermsAcceptanceState::changed, [this] { ++notifications; });
  }

  // Writes one document as UTF-8 under the temporary assets folder. The parent folder is made
  // first because QFile::open() does not create folders. The ASSERT leaves only this helper, so
  // after a failed open the calling test still runs on.
  void install(const QString& relativePath, const QString& text) {
    const QString path = assets.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }
  // The screen has to be shown because isVisible() stays false for children of a hidden window,
  // and its 800-pixel width decides where text wraps. The caller owns the result, and as a local
  // of the test it is gone before terms is destroyed.
  std::unique_ptr<ConsentScreen> makeScreen() {
    auto screen = std::make_unique<ConsentScreen>(terms, defaultTextDocumentLoader(assets.path()));
    screen->resize(800, 600);
    screen->show();
    return screen;
  }
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A wrong name is
  // therefore reported here, but the null pointer still goes back to the caller.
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
    // Removes what the previous round installed. Otherwise the second round would find both
    // documents and no longer test a missing one. The folder itself goes as well, hence the
    // mkpath() after it.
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
    // Goes straight to the controller, past the disabled checkbox and button, to show that
    // acceptance is refused there and not only by the widgets.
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
  // With no scroll range, half the maximum would be 0 and the position checks below would pass
  // without proving anything.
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
  QDialog* dialog = nullptr;
  // Searches from the top-level window and waits until the dialog is visible as well as created,
  // since its texts and button are used next.
  ASSERT_TRUE(pumpUntil([&] {
    dialog = screen->window()->findChild<QDialog*>(QStringLiteral("consentDeclineDialog"));
    return dialog != nullptr && dialog->isVisible();
  }));
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("You must accept to use Zentu"));
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("questionText"))->text(),
            QStringLiteral("Zentu cannot function without your consent to how it processes your photo data. You can "
                           "review the documents again before deciding."));
  // A single button means the dialog offers no way to accept or leave from here, only the way
  // back.
  const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons.front()->text(), QStringLiteral("Back to consent"));
  buttons.front()->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(screen->controller().agreed()) << "the tick survives the dialog";
  EXPECT_FALSE(terms.accepted());
  EXPECT_EQ(notifications, 0);

  child<QPushButton>(*screen, "consentAccept")->click();
  EXPECT_TRUE(terms.accepted());
  EXPECT_EQ(world.db->getTermsAcceptedVersion(), QStringLiteral("2.4"));
  // Called on the controller so that the second attempt is made whatever state the button is in by
  // now.
  screen->controller().accept();
  EXPECT_EQ(notifications, 1) << "accepting again notifies nobody";
}

TEST_F(ConsentScreenTest, TheTickCanBeTakenBack) {
  install(ConsentController::kPolicyPath, QStringLiteral("# Policy"));
  install(ConsentController::kTermsPath, QStringLiteral("# Terms"));
  auto screen = makeScreen();
  auto* agree = child<QCheckBox>(*screen, "consentAgree");
  agree->click();
  // The second click clears the tick, so both the button and a direct accept() must refuse again.
  agree->click();
  EXPECT_FALSE(child<QPushButton>(*screen, "consentAccept")->isEnabled());
  screen->controller().accept();
  EXPECT_FALSE(terms.accepted());
}

// Which document is shown must be visible on the selector itself, in both themes: the chosen
// segment is checked and filled, the other is not.
TEST_F(ConsentScreenTest, TheChosenSegmentIsCheckedAndFilled) {
  install(ConsentController::kPolicyPath, QStringLiteral("# Policy"));
  install(ConsentController::kTermsPath, QStringLiteral("# Terms"));
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    theme.apply(*qApp);
    auto screen = makeScreen();
    auto* policy = child<QPushButton>(*screen, "consentPolicyTab");
    auto* termsTab = child<QPushButton>(*screen, "consentTermsTab");
    // Away from the rounded end and from the centred label.
    auto fill = [&screen](QPushButton* tab) {
      // Grabs the screen anew on each call, so a colour read after a click shows the new state.
      const QImage image = screen->grab().toImage();
      // For a tab 160 wide and 40 high this is the point (20, 20) inside the tab, then translated
      // to the screen's coordinates.
      const QPoint at = tab->mapTo(screen.get(), QPoint(tab->width() / 8, tab->height() / 2));
      // QColor built from a QRgb ignores alpha and is opaque, so it can equal the expected colour
      // only if that is opaque too.
      return QColor(image.pixel(at));
    };
    const QColor chosen = QColor::fromRgba(theme.scheme().secondaryContainer);
    EXPECT_TRUE(policy->isChecked());
    EXPECT_FALSE(termsTab->isChecked());
    EXPECT_EQ(fill(policy), chosen);
    EXPECT_EQ(fill(termsTab), theme.pageBackground());

    termsTab->click();
    EXPECT_FALSE(policy->isChecked());
    EXPECT_TRUE(termsTab->isChecked());
    EXPECT_EQ(fill(policy), theme.pageBackground());
    EXPECT_EQ(fill(termsTab), chosen);
  }
}

// Headings stand apart from the text under them and paragraphs are read at a line height of 1.4.
TEST_F(ConsentScreenTest, TheDocumentIsSpacedForReading) {
  QString paragraph;
  // 40 sentences of 32 characters make 1280 characters, which should wrap at the screen's width.
  for (int i = 0; i < 40; ++i) paragraph += QStringLiteral("A sentence that fills the line. ");
  // The order matters: the checks below take block 1 as the long paragraph and block 2 as the
  // "Contact" heading.
  install(ConsentController::kPolicyPath, QStringLiteral("# Policy\n\n") + paragraph +
                                              QStringLiteral("\n\n## Contact\n\n- one\n- two\n\nQuestions: [mail](mailto:a@b.example)\n"));
  install(ConsentController::kTermsPath, QStringLiteral("# Terms"));
  auto screen = makeScreen();
  auto* document = child<QTextBrowser>(*screen, "consentDocument");
  // Lets pending resize and layout events run before block positions are read.
  QApplication::processEvents();
  // Every threshold is a share of this height. At 20 pixels, blocks need a gap of 5 and the
  // heading 15.
  const qreal line = QFontMetricsF(document->font()).height();

  std::vector<QTextBlock> blocks;
  for (QTextBlock b = document->document()->begin(); b.isValid(); b = b.next()) blocks.push_back(b);
  ASSERT_GE(blocks.size(), 5u);
  auto top = [](const QTextBlock& b) { return b.layout()->position().y(); };
  auto bottom = [](const QTextBlock& b) { return b.layout()->position().y() + b.layout()->boundingRect().height(); };
  // Written as i + 1 < size() because each round reads the next block too, and the last block has
  // none.
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    SCOPED_TRACE(blocks[i].text().left(20).toStdString());
    EXPECT_GE(top(blocks[i + 1]) - bottom(blocks[i]), line * 0.25) << "blocks are set apart";
  }
  EXPECT_GE(top(blocks[2]) - bottom(blocks[1]), line * 0.75) << "a heading has room above it";

  const QTextLayout* body = blocks[1].layout();
  ASSERT_GE(body->lineCount(), 2) << "the paragraph wraps";
  // With a font height of 20 the second line should start 28 below the first, and 26.5 to 29.5
  // passes.
  EXPECT_NEAR(body->lineAt(1).y() - body->lineAt(0).y(), line * 1.4, 1.5);
}

}  // namespace
}  // namespace zentu::testing
