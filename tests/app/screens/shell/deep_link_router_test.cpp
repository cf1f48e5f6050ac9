// SPDX-License-Identifier: GPL-3.0-or-later
// Links from the host on their way to Home: a good code opens what a pasted code opens, a code
// for photos this library lacks opens an empty result, anything else opens nothing; links wait
// while the window starts and are dropped while no shell is shown (signed out, onboarding).

#include "app/screens/shell/deep_link_router.h"

#include "app/screens/assistant/handoff_redemption.h"
#include "shared/deep_link.h"

#include "../assistant/assistant_test_support.h"

#include <memory>
#include <optional>

namespace zentu::testing {
namespace {

class DeepLinkRouterTest : public AssistantLibraryTest {
 protected:
  DeepLinkRouter router;
  std::unique_ptr<QObject> shell = std::make_unique<QObject>();
  qint64 a1 = 0;
  qint64 b1 = 0;

  void SetUp() override {
    a1 = addMedia(QStringLiteral("/p/a1.jpg"), QStringLiteral("aaaaaaaaaaaa") + QString(52, QLatin1Char('1')));
    b1 = addMedia(QStringLiteral("/p/b1.jpg"), QStringLiteral("bbbbbbbbbbbb") + QString(52, QLatin1Char('1')));
  }
  void showShell() {
    router.shellShown(shell.get(), *db, [this](const HandoffBrowseFilter& filter) { opened.push_back(filter); });
  }
};

// base64url of the prefixes aa..aa and bb..bb; of cc..cc, which this library lacks.
const std::string kBoth = "zentu://open?code=ZNTU1:qqqqqqqqu7u7u7u7";
const std::string kLacking = "zentu://open?code=ZNTU1%3AzMzMzMzM";

TEST_F(DeepLinkRouterTest, OnTheShellEachLinkOpensWhatItsCodeNamesOrNothing) {
  struct Case {
    const char* name;
    std::string link;
    std::optional<std::vector<qint64>> opens;  // absent: nothing opens
  };
  const std::vector<Case> cases{
      {"valid code", kBoth, std::vector<qint64>{a1, b1}},
      {"code for photos no longer here", kLacking, std::vector<qint64>{}},
      {"malformed code", "zentu://open?code=ZNTU1:qqqq", std::nullopt},
      {"no marker", "zentu://open?code=hello", std::nullopt},
      {"wrong path", "zentu://search?code=ZNTU1:qqqqqqqqu7u7u7u7", std::nullopt},
      {"wrong scheme", "https://open?code=ZNTU1:qqqqqqqqu7u7u7u7", std::nullopt},
      {"oversize", kBoth + std::string(kMaxDeepLinkBytes, 'u'), std::nullopt},
  };
  showShell();
  for (const Case& c : cases) {
    opened.clear();
    router.receive(c.link);
    if (!c.opens) {
      EXPECT_TRUE(opened.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(opened.size(), 1U) << c.name;
    EXPECT_EQ(opened[0], std::get<HandoffBrowseFilter>(filterForPastedCode(*db, QString::fromStdString(
                                                           std::get<std::string>(handoffCodeFromDeepLink(c.link))))))
        << c.name;
    EXPECT_EQ(opened[0].mediaIds, *c.opens) << c.name;
  }
}

TEST_F(DeepLinkRouterTest, LinksWaitForTheShellWhileTheWindowStarts) {
  router.receive(kBoth);
  router.receive("zentu://open");  // refused at once, never waits
  router.receive(kLacking);
  EXPECT_TRUE(opened.empty());
  showShell();
  ASSERT_EQ(opened.size(), 2U);
  EXPECT_EQ(opened[0].mediaIds, (std::vector<qint64>{a1, b1}));
  EXPECT_EQ(opened[1].foundCount, 0);
  // Nothing is opened twice when the shell is shown again (after private mode, say).
  showShell();
  EXPECT_EQ(opened.size(), 2U);
}

TEST_F(DeepLinkRouterTest, WithoutTheShellLinksAreDroppedNotKept) {
  // A cold start that lands on the sign-in screen: the waiting link goes, as does a later one.
  router.receive(kBoth);
  router.otherScreenShown();
  router.receive(kBoth);
  showShell();
  EXPECT_TRUE(opened.empty());
  // The shell gone (signed out): nothing reaches it.
  shell.reset();
  router.receive(kBoth);
  EXPECT_TRUE(opened.empty());
}

TEST_F(DeepLinkRouterTest, OnlyTheNewestLinksWaitWhileTheWindowStarts) {
  for (std::size_t i = 0; i < DeepLinkRouter::kMaxWaiting + 2; ++i) router.receive(i < 2 ? kBoth : kLacking);
  showShell();
  ASSERT_EQ(opened.size(), DeepLinkRouter::kMaxWaiting);
  for (const HandoffBrowseFilter& filter : opened) EXPECT_EQ(filter.foundCount, 0);
}

TEST_F(DeepLinkRouterTest, FilesToOpenWaitWithTheLinksInOrderAndGoToTheShellsOpener) {
  std::vector<QString> files;
  const auto showWithFiles = [&] {
    router.shellShown(
        shell.get(), *db, [this](const HandoffBrowseFilter& filter) { opened.push_back(filter); },
        [&files](const QString& path) { files.push_back(path); });
  };
  router.receiveFile("/home/ana/caf\xC3\xA9.jpg");
  router.receive(kBoth);
  router.receiveFile("smb://nas/x.jpg");
  EXPECT_TRUE(files.empty());
  showWithFiles();
  EXPECT_EQ(files, (std::vector<QString>{QStringLiteral("/home/ana/café.jpg"), QStringLiteral("smb://nas/x.jpg")}));
  EXPECT_EQ(opened.size(), 1U);
  router.receiveFile("/home/ana/later.jpg");
  EXPECT_EQ(files.size(), 3U);
  // Signed out: nothing is opened, and nothing waits for the next shell.
  router.otherScreenShown();
  router.receiveFile("/home/ana/dropped.jpg");
  showWithFiles();
  EXPECT_EQ(files.size(), 3U);
}

}  // namespace
}  // namespace zentu::testing
