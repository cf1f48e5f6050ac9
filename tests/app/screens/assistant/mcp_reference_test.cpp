// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/assistant/mcp_reference.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Checks how the MCP help text is cut into an introduction and titled sections, and which section
// starts open. Each DocCase pairs a source text with the introduction and the title and body pairs
// expected from it, in order. The last test runs the same two functions on the real help file, so
// an edit to that document can fail here too.
struct DocCase {
  const char* name;
  const char* text;
  const char* introduction;
  std::vector<std::pair<const char*, const char*>> sections;
};

TEST(McpReferenceTest, SplitsAtSecondLevelHeadings) {
  // Blank edges are trimmed from titles, bodies and the introduction: "##  Next  " gives the title
  // Next. A "# " line is dropped as the title only ahead of the first section.
  const std::vector<DocCase> cases{
      {"no sections: only the introduction, its title left out", "# Title\nHello\n\nworld\n", "Hello\n\nworld", {}},
      {"leading blanks, title, blanks: introduction starts at first text",
       "\n  \n# Title\n\n \nFirst line\n\nSecond\n## A\nbody",
       "First line\n\nSecond",
       {{"A", "body"}}},
      {"a # line after the first section stays in its body", "## One\ntext\n# Not a title\nmore",
       "",
       {{"One", "text\n# Not a title\nmore"}}},
      {"empty heading makes an untitled card", "## \nbody\n##  Next  \n", "", {{"", "body"}, {"Next", ""}}},
      {"a section followed at once by the next has an empty body", "## A\n## B\nb", "", {{"A", ""}, {"B", "b"}}},
      {"third-level headings are body lines", "## A\n### Sub\nx", "", {{"A", "### Sub\nx"}}},
      {"'##' without a space is not a heading", "intro\n##Tight\n## Real\n", "intro\n##Tight", {{"Real", ""}}},
      {"empty text", "", "", {}},
  };
  for (const DocCase& c : cases) {
    const ParsedMcpDoc parsed = parseMcpDoc(QString::fromUtf8(c.text));
    EXPECT_EQ(parsed.introduction, QString::fromUtf8(c.introduction)) << c.name;
    // Comparing whole lists also catches a missing, extra or misplaced section.
    QList<McpDocSection> expected;
    for (const auto& [title, body] : c.sections) expected.append({QString::fromUtf8(title), QString::fromUtf8(body)});
    EXPECT_EQ(parsed.sections, expected) << c.name;
  }
}

TEST(McpReferenceTest, OnlyTheExposesSectionStartsOpen) {
  // Letter case and trailing spaces do not matter, but the whole title must match: one more word
  // keeps the section closed.
  const std::vector<std::pair<const char*, bool>> cases{
      {"What Zentu exposes", true},
      {"What Zentu Exposes   ", true},
      {"WHAT ZENTU EXPOSES", true},
      {"What Zentu exposes today", false},
      {"", false},
  };
  for (const auto& [title, open] : cases) {
    EXPECT_EQ(mcpSectionStartsExpanded(McpDocSection{QString::fromUtf8(title), {}}), open) << title;
  }
}

// The installed document must keep the section the page opens first.
TEST(McpReferenceTest, InstalledDocumentOpensItsExposesSection) {
  // The path is fixed at build time and points into the source tree.
  QFile file(QStringLiteral(ZENTU_SOURCE_DIR "/assets/help/mcp-server.md"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const ParsedMcpDoc parsed = parseMcpDoc(QString::fromUtf8(file.readAll()));
  EXPECT_FALSE(parsed.introduction.isEmpty());
  const auto open = std::count_if(parsed.sections.begin(), parsed.sections.end(), mcpSectionStartsExpanded);
  // Renaming the heading would give 0, and a second section with that title would give 2.
  EXPECT_EQ(open, 1);
}

}  // namespace
}  // namespace zentu
