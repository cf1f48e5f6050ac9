// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/help_screen.h"

#include "app/utils/text_document_loader.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <coroutine>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace zentu {
namespace {

// An opener's answer held back until the test releases it.
struct Gate {
  // Holds a single waiter: a second coroutine awaiting the same gate before the release would
  // overwrite the first one's handle, and the first would never resume.
  std::coroutine_handle<> waiting;
  // The awaiting coroutine suspends in each case, even when release() was called earlier. A
  // release with nobody waiting isn't remembered, so the await has to come first.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { waiting = handle; }
  void await_resume() const noexcept {}
  void release() {
    // The handle is emptied before the coroutine resumes, so a second release does nothing, and a
    // coroutine that awaits the gate again while it is being resumed keeps its new handle.
    if (auto handle = std::exchange(waiting, {})) handle.resume();
  }
};

HelpSection section(const char* title, const char* body) { return HelpSection{QString::fromUtf8(title), QString::fromUtf8(body)}; }

struct ParseCase {
  const char* name;
  const char* text;
  // Filled in the order introduction, primary sections, secondary sections.
  ParsedHelp expected;
};

// The rows fix how a "---" line is read. After a section it closes the primary group, and a later
// one moves that border on: with A, split, B, split, C, both A and B are primary and only C is
// secondary. Before the first section it is ordinary introduction text. Titles and bodies are
// trimmed at their ends ("## Second  " gives "Second"), while blank lines inside a text stay.
TEST(ParseHelpDocTest, SplitsIntroductionAndSections) {
  const ParseCase cases[] = {
      {"title dropped, blank lines before the introduction skipped",
       "# Guide\n\n\nHello\n\nthere\n## Welcome\nbody one\n\n## Second  \n  text  \n",
       {QStringLiteral("Hello\n\nthere"), {section("Welcome", "body one"), section("Second", "text")}, {}}},
      {"without a split all sections are primary",
       "## A\na\n## B\nb",
       {QString(), {section("A", "a"), section("B", "b")}, {}}},
      {"a split after the sections before it",
       "## A\na\n---\n## B\nb\n## C\nc",
       {QString(), {section("A", "a")}, {section("B", "b"), section("C", "c")}}},
      {"a later split moves the split",
       "## A\na\n---\n## B\nb\n---\n## C\nc",
       {QString(), {section("A", "a"), section("B", "b")}, {section("C", "c")}}},
      {"a split before any section is introduction text",
       "Intro\n---\n## A\na",
       {QStringLiteral("Intro\n---"), {section("A", "a")}, {}}},
      {"lines after a split join the introduction",
       "## A\na\n  ---  \nbetween\n## B\nb",
       {QStringLiteral("between"), {section("A", "a")}, {section("B", "b")}}},
      {"a title line inside a section stays in the body",
       "## A\n# not a title\n### deeper",
       {QString(), {section("A", "# not a title\n### deeper")}, {}}},
      {"empty", "", {QString(), {}, {}}},
      {"a split with nothing after it",
       "## A\na\n---\n",
       {QString(), {section("A", "a")}, {}}},
  };
  for (const ParseCase& c : cases) {
    // Puts the row's name into each failure message. The checks below are EXPECT rather than
    // ASSERT, so one bad row doesn't hide the rows after it.
    SCOPED_TRACE(c.name);
    const ParsedHelp parsed = parseHelpDoc(QString::fromUtf8(c.text));
    EXPECT_EQ(parsed.introduction, c.expected.introduction);
    EXPECT_EQ(parsed.primary, c.expected.primary);
    EXPECT_EQ(parsed.secondary, c.expected.secondary);
  }
}

// Two titles match here, differing in case and trailing space. The later one, with the body
// "last", becomes the support section. The earlier one, with the body "first", is dropped
// altogether, which is why the general group holds just Welcome and Search.
TEST(HelpLayoutTest, SupportSectionIsTheLastQuestionsSectionAndLeavesItsGroup) {
  const ParsedHelp help = parseHelpDoc(QStringLiteral(
      "## Welcome\nw\n## Questions or problems?\nfirst\n## Search\ns\n---\n## Assistant\na\n## QUESTIONS OR PROBLEMS? \nlast"));
  const HelpController::Layout layout = HelpController::arrange(help);
  EXPECT_EQ(layout.general, (QList<HelpSection>{section("Welcome", "w"), section("Search", "s")}));
  EXPECT_EQ(layout.assistant, (QList<HelpSection>{section("Assistant", "a")}));
  ASSERT_TRUE(layout.support.has_value());
  EXPECT_EQ(layout.support->body, QStringLiteral("last"));

  // The whole title is compared, ignoring case and outer spaces, so a title that merely begins
  // with "Welcome" stays collapsed.
  EXPECT_TRUE(HelpController::startsExpanded(section(" WeLcOmE ", "")));
  EXPECT_FALSE(HelpController::startsExpanded(section("Welcome back", "")));
}

// The page over a guide given as text, with the links, clipboard and notices it produced.
class HelpScreenTest : public ::testing::Test {
 protected:
  // The callbacks write into the fixture through `this`, so the page must not outlive it. Tests
  // keep the page in a local variable, which goes before the fixture does.
  std::unique_ptr<HelpScreen> makeScreen(std::function<QString(const QString&)> loader) {
    return std::make_unique<HelpScreen>(
        std::move(loader), [this](const QString& notice) { notices.append(notice); }, nullptr,
        [this](const QUrl& url) { return fakeOpen(this, url); },
        [this](const QString& text) { clipboard.append(text); });
  }
  // A coroutine of its own, not a coroutine lambda: the opener's closure dies with the page while
  // a pending opening still runs.
  static QCoro::Task<void> fakeOpen(HelpScreenTest* self, QUrl url) {
    // Recorded before the wait, so a test can see that the opener was called while its answer is
    // still held back.
    self->opened.append(url);
    // Without a gate the opener finishes without suspending. The failure flag is read after the
    // gate, so its value at the time of the release decides.
    if (self->gate) co_await *self->gate;
    if (self->openerFails) throw std::runtime_error("launchUrl reported failure for " + url.toString().toStdString());
  }
  static QStringList headings(const QWidget& screen) {
    QStringList texts;
    for (const QLabel* label : screen.findChildren<QLabel*>(QStringLiteral("helpGroupHeading"))) texts.append(label->text());
    return texts;
  }

  QStringList notices;
  QList<QUrl> opened;
  QStringList clipboard;
  bool openerFails = false;
  std::unique_ptr<Gate> gate;
};

TEST_F(HelpScreenTest, ShowsTheInstalledGuide) {
  QStringList asked;
  // Declared before the page, like `asked`, because the loader given to the page refers to both.
  const TextDocumentLoader installed = defaultTextDocumentLoader(QStringLiteral(ZENTU_SOURCE_ASSETS_DIR));
  auto screen = makeScreen([&](const QString& path) {
    asked.append(path);
    return installed(path);
  });
  // Checked right after construction: the page asks for its guide in its constructor, once, by a
  // path relative to the assets folder.
  EXPECT_EQ(asked, QStringList{QStringLiteral("help/help.md")});
  ASSERT_TRUE(screen->controller()->document().has_value());
  // Parts otherwise arrive one per event loop turn; this puts the rest in at once, so that the
  // lookups below find them.
  screen->finishBuilding();
  EXPECT_EQ(headings(*screen), (QStringList{QStringLiteral("Connect an AI assistant"), QStringLiteral("Support")}));
  EXPECT_NE(screen->findChild<QLabel*>(QStringLiteral("helpIntroduction")), nullptr);

  // Only the welcome section is open.
  int open = 0;
  for (const QToolButton* header : screen->findChildren<QToolButton*>(QStringLiteral("helpSectionHeader"))) {
    if (header->isChecked()) {
      ++open;
      EXPECT_EQ(header->text(), QStringLiteral("Welcome"));
    }
  }
  // The check inside the loop would also pass if no section were open, so the count has to be
  // exactly one.
  EXPECT_EQ(open, 1);
}

TEST_F(HelpScreenTest, GroupsFollowTheDocument) {
  // Neither a split, a support section nor an introduction: the general group gets no heading of
  // its own, so none is expected at all.
  auto plain = makeScreen([](const QString&) { return QStringLiteral("## welcome\nhi\n## Other\nx"); });
  plain->finishBuilding();
  EXPECT_EQ(plain->findChildren<QToolButton*>(QStringLiteral("helpSectionHeader")).size(), 2);
  EXPECT_TRUE(headings(*plain).isEmpty());
  EXPECT_EQ(plain->findChild<QLabel*>(QStringLiteral("helpIntroduction")), nullptr);

  auto twoSupports = makeScreen([](const QString&) {
    return QStringLiteral("## questions or problems?\nold\n## A\na\n---\n## Questions Or Problems?\nnew");
  });
  twoSupports->finishBuilding();
  // The only section after the split is the support one. That leaves the assistant group empty,
  // and an empty group shows no heading.
  EXPECT_EQ(headings(*twoSupports), QStringList{QStringLiteral("Support")});
  const auto tiles = twoSupports->findChildren<QToolButton*>(QStringLiteral("helpSectionHeader"));
  ASSERT_EQ(tiles.size(), 2);
  EXPECT_EQ(tiles[0]->text(), QStringLiteral("A"));
  EXPECT_EQ(tiles[1]->text(), QStringLiteral("Questions Or Problems?"));

  // Collapsed sections open on a click.
  auto* body = tiles[0]->parentWidget()->findChild<QLabel*>(QStringLiteral("helpSectionBody"));
  ASSERT_NE(body, nullptr);
  QWidget* card = tiles[0]->parentWidget();
  // The page is never shown, so isVisible() would be false both before and after the click.
  // isVisibleTo() tells whether the body would show if its card did.
  EXPECT_FALSE(body->isVisibleTo(card));
  tiles[0]->click();
  EXPECT_TRUE(body->isVisibleTo(card));
}

// The guide's list shows at once and gets its parts a turn each, in the guide's order: the whole
// guide laid out in one turn held the page's first opening past 50 ms. A guide loaded anew drops
// the parts the old list still waited for.
TEST_F(HelpScreenTest, TheGuideIsLaidOutAPartATurn) {
  int loads = 0;
  auto screen = makeScreen([&](const QString&) {
    ++loads;
    return QStringLiteral("Intro\n## Welcome\nw\n## Questions or problems?\nq\n## Search\ns\n---\n## Assistant\na");
  });
  int builtSignals = 0;
  QObject::connect(screen.get(), &HelpScreen::built, screen.get(), [&] { ++builtSignals; });
  // Looks the list up afresh on each call, because the guide is loaded again midway and a pointer
  // kept from before could belong to the old list. Sections are named by their accessible name,
  // headings by their text.
  const auto parts = [&] {
    QStringList names;
    for (const QWidget* part : screen->findChild<QWidget*>(QStringLiteral("helpList"))->findChildren<QWidget*>()) {
      if (part->objectName() == QStringLiteral("helpIntroduction")) names.append(QStringLiteral("intro"));
      if (part->objectName() == QStringLiteral("helpGroupHeading")) names.append(static_cast<const QLabel*>(part)->text());
      if (part->objectName() == QStringLiteral("helpSection")) names.append(part->accessibleName());
    }
    return names;
  };
  ASSERT_NE(screen->findChild<QWidget*>(QStringLiteral("helpList")), nullptr);
  EXPECT_TRUE(parts().isEmpty());
  EXPECT_FALSE(screen->isBuilt());

  // Loaded anew while the first list waits for its parts: only the new list's come.
  screen->controller()->load();
  EXPECT_EQ(loads, 2);
  // Each row is everything present after that turn, not just what was added. A group's heading
  // comes in the same turn as its first section, so the fourth turn adds two names. Parts left
  // over from the first load would show up here as duplicates.
  const QList<QStringList> turns = {
      {QStringLiteral("intro")},
      {QStringLiteral("intro"), QStringLiteral("Welcome")},
      {QStringLiteral("intro"), QStringLiteral("Welcome"), QStringLiteral("Search")},
      {QStringLiteral("intro"), QStringLiteral("Welcome"), QStringLiteral("Search"), QStringLiteral("Connect an AI assistant"),
       QStringLiteral("Assistant")},
  };
  for (const QStringList& expected : turns) {
    // One call stands for one turn: the next part must wait for the next call.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(parts(), expected);
    EXPECT_EQ(builtSignals, 0);
  }
  // The fifth turn brings the support heading with its section, and only then is the page reported
  // as built.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(parts(), (QStringList{QStringLiteral("intro"), QStringLiteral("Welcome"), QStringLiteral("Search"),
                                  QStringLiteral("Connect an AI assistant"), QStringLiteral("Assistant"),
                                  QStringLiteral("Support"), QStringLiteral("Questions or problems?")}));
  EXPECT_TRUE(screen->isBuilt());
  EXPECT_EQ(builtSignals, 1);

  // The parts lie in the guide's order in the column, above its closing stretch.
  const auto* column =
      static_cast<QVBoxLayout*>(screen->findChild<QScrollArea*>(QStringLiteral("helpList"))->widget()->layout());
  ASSERT_NE(column, nullptr);
  // Walks the layout itself, since the order of child widgets doesn't prove where they stand in
  // the column. Items without a widget, and widgets without an accessible name, are passed over.
  QStringList laidOut;
  for (int i = 0; i < column->count(); ++i) {
    if (QWidget* part = column->itemAt(i)->widget()) {
      if (!part->accessibleName().isEmpty()) laidOut.append(part->accessibleName());
    }
  }
  EXPECT_EQ(laidOut, (QStringList{QStringLiteral("Welcome"), QStringLiteral("Search"), QStringLiteral("Assistant"),
                                  QStringLiteral("Questions or problems?")}));
  EXPECT_NE(column->itemAt(column->count() - 1)->spacerItem(), nullptr);
}

TEST_F(HelpScreenTest, ALoadFailureShowsTheErrorView) {
  // The loader throws while the page is being constructed. The page has to catch that and show the
  // exception's message below its own sentence, with neither a list nor a progress bar left.
  auto screen = makeScreen([](const QString&) -> QString { throw TextDocumentError("document not found: help/help.md"); });
  auto* error = screen->findChild<QLabel*>(QStringLiteral("helpError"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("Sorry, we couldn't load the help content.\n\ndocument not found: help/help.md"));
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("helpList")), nullptr);
  EXPECT_EQ(screen->findChild<QProgressBar*>(), nullptr);
}

struct LinkCase {
  const char* name;
  const char* target;
  bool openerFails;
  // Counts calls to the opener, including those that fail.
  int opens;
  QStringList clipboard;
  QStringList notices;
};

TEST_F(HelpScreenTest, LinksOpenAndEmailAddressesAreCopied) {
  const LinkCase cases[] = {
      {"web link opened", "https://example.org/guide", false, 1, {}, {}},
      {"web link that cannot be opened", "https://example.org/guide", true, 1, {}, {QStringLiteral("Could not open that link")}},
      {"e-mail link copied though a mail program opened", "mailto:help@example.org", false, 1,
       {QStringLiteral("help@example.org")}, {QStringLiteral("help@example.org copied to your clipboard")}},
      {"e-mail link copied when nothing opened", "mailto:%20help@example.org%20", true, 1, {QStringLiteral("help@example.org")},
       {QStringLiteral("help@example.org copied to your clipboard")}},
      {"e-mail link without an address", "mailto:", true, 1, {}, {QStringLiteral("Could not open that link")}},
      {"empty target", "", false, 0, {}, {}},
      {"not a URL", "http://[::1", false, 0, {}, {}},
  };
  auto screen = makeScreen([](const QString&) { return QStringLiteral("## A\na"); });
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one page, so the records of the previous row must be cleared first.
    opened.clear();
    clipboard.clear();
    notices.clear();
    // Must be set before openLink(), which calls the opener.
    openerFails = c.openerFails;
    QCoro::Task<void> handling = screen->controller()->openLink(QString::fromUtf8(c.target));
    QCoro::waitFor(handling);
    EXPECT_EQ(opened.size(), c.opens);
    EXPECT_EQ(clipboard, c.clipboard);
    EXPECT_EQ(notices, c.notices);
  }
}

TEST_F(HelpScreenTest, NothingHappensWhenThePageWentAwayWhileOpening) {
  // Must exist before openLink(), or the opener would answer at once and the page would still be
  // there.
  gate = std::make_unique<Gate>();
  // With the page alive, a failed e-mail opening still copies the address and gives a notice, so
  // the empty lists at the end show that the page's absence stopped both.
  openerFails = true;
  auto screen = makeScreen([](const QString&) { return QStringLiteral("## A\na"); });
  QCoro::Task<void> handling = screen->controller()->openLink(QStringLiteral("mailto:help@example.org"));
  EXPECT_EQ(opened.size(), 1);
  screen.reset();
  gate->release();  // the opener answers now, after the page is gone
  // Returns only because the gate was released; the opening has to run to its end without touching
  // the destroyed page.
  QCoro::waitFor(handling);
  EXPECT_TRUE(clipboard.isEmpty());
  EXPECT_TRUE(notices.isEmpty());
}

}  // namespace
}  // namespace zentu
