// SPDX-License-Identifier: GPL-3.0-or-later
// The one notice of the pages and the row that holds several: each tone painted from the theme's
// colour roles with readable text in both variants, and three notices sharing one slim line
// that opens to show them all, the most important first.

#include "app/utils/style_roles.h"
#include "app/utils/zentu_theme.h"
#include "app/widgets/notice_banner.h"
#include "app/widgets/notice_stack.h"
#include "tests/screenshots/shot_measures.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zentu {
namespace {

// Checks single notices and the row that stacks them, against real widgets in a running
// QApplication. The tone cases compare the colours a theme computes for a surface with the scheme
// roles they should come from, then a grabbed banner shows that those colours reach the screen.
// The stack fixture builds a shown page with three inactive notices; its tests switch them on or
// off, let the event loop settle, and read back which titles are visible and in what order.
// Reading before settling could see the old layout.
double noticeContrast(const QColor& a, const QColor& b) { return tour::contrastRatio(a.rgb(), b.rgb()); }

struct ToneCase {
  const char* name;
  NoticeTone tone;
  // The same key is expected as the banner's surface property and used to look up the theme's
  // container colours, so a case ties the widget to the palette entry.
  const char* surface;
  // The scheme's colour the tone is made of: the icon's colour and the fill's tint.
  QColor (*role)(const ZentuTheme&);
};

class NoticeToneTest : public ::testing::TestWithParam<ToneCase> {};

TEST_P(NoticeToneTest, PaintsFromTheThemesRolesWithReadableText) {
  const ToneCase& c = GetParam();
  NoticeBanner banner(c.tone, Glyph::info);
  EXPECT_EQ(banner.property(style::kSurface).toString(), QLatin1String(c.surface));
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    const ContainerColors colours = theme.container(QLatin1String(c.surface));
    const ContainerColors plain = theme.container(QLatin1String(style::kContainer));
    // Function pointers rather than fixed colours let one case serve both variants, as the role is
    // read from the theme under test.
    EXPECT_EQ(colours.accent, c.role(theme));
    EXPECT_EQ(colours.content, QColor::fromRgba(theme.scheme().onSurface));
    EXPECT_NE(colours.fill, plain.fill) << "tinted by its tone";
    // 4.5 is the WCAG minimum contrast for normal text, and 3.0 the one for graphics such as the
    // icon. The muted text is held to the full text limit too.
    EXPECT_GE(noticeContrast(colours.content, colours.fill), 4.5);
    EXPECT_GE(noticeContrast(colours.muted, colours.fill), 4.5);
    EXPECT_GE(noticeContrast(colours.accent, colours.fill), 3.0) << "the icon";
    // No fill glares: each is calmer than the scheme's error container, the red of old.
    EXPECT_LT(colours.fill.hsvSaturationF(), QColor::fromRgba(theme.scheme().errorContainer).hsvSaturationF());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tones, NoticeToneTest,
    ::testing::Values(
        ToneCase{"info", NoticeTone::info, style::kNoticeInfo,
                 [](const ZentuTheme& t) { return QColor::fromRgba(t.scheme().primary); }},
        ToneCase{"warning", NoticeTone::warning, style::kNoticeWarning, [](const ZentuTheme& t) { return t.link(); }},
        ToneCase{"error", NoticeTone::error, style::kNoticeError,
                 [](const ZentuTheme& t) { return QColor::fromRgba(t.scheme().error); }}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

// The style sheet really paints the fill and the icon's colour the theme names.
TEST(NoticeBannerTest, TheStyleSheetPaintsTheTone) {
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::light ? "light" : "dark");
    // The theme is set on the whole application, so it outlasts this test; the stack fixture
    // applies the light one again for itself.
    theme.apply(*qApp);
    NoticeBanner banner(NoticeTone::error, Glyph::errorOutline);
    banner.setTitle(QStringLiteral("Something failed"));
    banner.setActive(true);
    banner.resize(400, 60);
    QApplication::processEvents();
    const ContainerColors colours = theme.container(QLatin1String(style::kNoticeError));
    const QImage image = banner.grab().toImage();
    // Sampled 30 pixels in from the right edge at half height. name() gives #rrggbb without alpha,
    // so only the colour is compared.
    EXPECT_EQ(QColor(image.pixel(image.width() - 30, image.height() / 2)).name(), colours.fill.name());
    EXPECT_EQ(banner.titleLabel()->palette().color(QPalette::WindowText).name(), colours.content.name());
    QWidget* icon = nullptr;
    // The icon is found by its dynamic property among all descendants; if several carried it, the
    // last would be taken.
    for (QWidget* child : banner.findChildren<QWidget*>()) {
      if (child->property(style::kNoticeIcon).toBool()) icon = child;
    }
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->palette().color(QPalette::WindowText).name(), colours.accent.name());
  }
}

class NoticeStackTest : public ::testing::Test {
 public:
  void SetUp() override {
    ZentuTheme::apply(*qApp, Brightness::light);
    auto* layout = new QVBoxLayout(&page);
    stack = new NoticeStack(&page);
    layout->addWidget(stack);
    // The stretch takes the page's spare height, so the stack's own height can be measured in a
    // 600 pixel page.
    layout->addStretch(1);
    // Added least important first: the row ranks by tone, not by order of arrival.
    info = add(NoticeTone::info, "Setting up search", "One-time setup. Future launches will skip this step.");
    warning = add(NoticeTone::warning, "Re-index your library", QString());
    error = add(NoticeTone::error, "Your session has expired", "Sign in again to go on.");
    page.resize(900, 600);
    page.show();
    QApplication::processEvents();
  }

  NoticeBanner* add(NoticeTone tone, const char* title, const QString& body) {
    auto* notice = new NoticeBanner(tone, Glyph::info);
    notice->setTitle(QString::fromLatin1(title));
    notice->setBody(body);
    notice->setAction(QStringLiteral("Act"));
    notice->setDismissible(true);
    stack->add(notice);
    return notice;
  }

  // Handling one layout request can post another, so a single pass may leave positions stale.
  void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }

  // The notices on screen, top to bottom, by title.
  QStringList shownTitles() const {
    std::vector<NoticeBanner*> shown;
    for (NoticeBanner* notice : {info, warning, error}) {
      // isVisible() also needs visible ancestors, which is why SetUp shows the page first.
      if (notice->isVisible()) shown.push_back(notice);
    }
    // y() is relative to the parent, so the order holds for notices sharing one.
    std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    QStringList titles;
    for (NoticeBanner* notice : shown) titles << notice->title();
    return titles;
  }

  QWidget page;
  NoticeStack* stack = nullptr;
  NoticeBanner* info = nullptr;
  NoticeBanner* warning = nullptr;
  NoticeBanner* error = nullptr;
};

TEST_F(NoticeStackTest, ThreeNoticesShareOneSlimRowThatOpensToAllBySeverity) {
  for (NoticeBanner* notice : {info, warning, error}) notice->setActive(true);
  settle();
  EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Your session has expired")});
  EXPECT_LE(stack->height(), 40);
  EXPECT_TRUE(error->compact());
  QToolButton* expander = error->expanderButton();
  ASSERT_TRUE(expander->isVisible());
  // Three active notices less the one shown leaves 2.
  EXPECT_EQ(expander->text(), QStringLiteral("+2"));

  expander->click();
  settle();
  EXPECT_EQ(shownTitles(), (QStringList{QStringLiteral("Your session has expired"), QStringLiteral("Re-index your library"),
                                        QStringLiteral("Setting up search")}));
  EXPECT_FALSE(info->compact()) << "open, each notice says all";
  EXPECT_TRUE(info->bodyLabel()->isVisible());

  // The same button closes the row again, so it must still belong to the top notice while open.
  expander->click();
  settle();
  EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Your session has expired")});
  EXPECT_LE(stack->height(), 40);
}

TEST_F(NoticeStackTest, TheNextNoticeTakesTheRowWhenTheFirstEnds) {
  for (NoticeBanner* notice : {info, warning, error}) notice->setActive(true);
  error->setActive(false);
  settle();
  EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Re-index your library")});
  // Two are still active and one is shown, hence +1.
  EXPECT_EQ(warning->expanderButton()->text(), QStringLiteral("+1"));
  warning->setActive(false);
  settle();
  EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Setting up search")});
  info->setActive(false);
  settle();
  EXPECT_FALSE(stack->isVisible()) << "nothing to say takes no room";
}

}  // namespace
}  // namespace zentu
