// SPDX-License-Identifier: GPL-3.0-or-later
// What building three widgets costs the UI thread the first time a process builds them: Home's
// search field, the Assistant page and the detail panel, each beside a plain widget of the same
// shape (a QLineEdit with the same hint and height; a scroll area holding the same number of
// labels, fields and buttons; a panel of the same labels, none of them selectable). Every build
// runs in a fresh child process of this bench, with the application's theme applied and a first
// window already drawn, as in the program: the costs paid once per process (the style sheet's
// rules met for the first time, a font looked up, a text document's first layout) fall on the
// first build, which is the one the user waits for. Three figures per build: making the widget,
// its first layout and paint, and the longest of the later turns of the event loop that it
// queued (a page filled in a step a turn), each a slice of the UI thread of its own.
//
// Usage: widget_build_bench [runs]   (default 5; the median of the runs is printed)
// A child: widget_build_bench --case NAME
//
// Figures are printed, never checked: a slow machine must not fail a build.

#include "app/models/media_item.h"
#include "app/screens/assistant/assistant_controller.h"
#include "app/screens/assistant/assistant_screen.h"
#include "app/screens/home/media_detail_panel.h"
#include "app/screens/home/search_field.h"
#include "app/screens/home/search_road_controller.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/ingest/media_loader_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/style_roles.h"
#include "app/utils/text_document_loader.h"
#include "app/utils/timer_source.h"
#include "app/utils/zentu_theme.h"
#include "bench/support/bench_timing.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zentu;

const QString kAssets = QStringLiteral(ZENTU_BENCH_ASSETS_DIR);

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// What one child builds: the widget, parented to `host`.
using Build = std::function<QWidget*(QWidget& host)>;

// The collaborators the real widgets need, on a library in memory.
struct Library {
  SystemClock clock;
  QtTimerSource timers;
  std::unique_ptr<DatabaseService> database = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  AnalyticsService analytics{QString(), QStringLiteral("bench"), *database, QString(),
                             AnalyticsEnvironment{.timers = &timers, .clock = &clock}};
  PrivateModeState privateMode;
};

class NoLoader final : public MediaLoaderService {
 public:
  QCoro::Task<std::optional<QByteArray>> loadOriginal(QString, CancelToken) override { co_return std::nullopt; }
};

QLabel* label(const QString& text, const char* textStyle, QWidget* parent) {
  auto* made = new QLabel(text, parent);
  made->setProperty(style::kTextStyle, textStyle);
  return made;
}

QWidget* plainLineEdit(QWidget& host) {
  auto* field = new QLineEdit(&host);
  field->setPlaceholderText(QStringLiteral("Describe a photo to find it…"));
  field->setProperty(style::kTextStyle, style::kBodyLarge);
  field->setFixedHeight(40);
  return field;
}

QWidget* searchField(QWidget& host, Library& library) {
  auto* road = new SearchRoadController(SearchRoadInputs{.database = *library.database,
                                                         .analytics = library.analytics,
                                                         .privateMode = library.privateMode,
                                                         .timers = library.timers,
                                                         .clock = library.clock},
                                        &host);
  auto* field = new SearchField(*road, &host);
  field->setFixedHeight(40);
  return field;
}

// The Assistant page's shape: a title, a scroll area with a heading, five cards of two lines,
// a field with its button and notes.
QWidget* plainPage(QWidget& host) {
  auto* page = new QWidget(&host);
  auto* outer = new QVBoxLayout(page);
  outer->addWidget(label(QStringLiteral("Assistant"), style::kHeadlineSmall, page));
  auto* scroll = new QScrollArea(page);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->addWidget(label(QStringLiteral("From your assistant"), style::kTitleMedium, content));
  for (int i = 0; i < 5; ++i) {
    auto* card = new QFrame(content);
    card->setProperty(style::kSurface, style::kCard);
    auto* texts = new QVBoxLayout(card);
    texts->addWidget(label(QStringLiteral("a search"), style::kBodyLarge, card));
    texts->addWidget(label(QStringLiteral("1 result"), style::kBodySmall, card));
    column->addWidget(card);
  }
  column->addWidget(label(QStringLiteral("Paste a handoff code"), style::kLabelMedium, content));
  column->addWidget(new QLineEdit(content));
  column->addWidget(new QPushButton(QStringLiteral("Open"), content));
  column->addWidget(label(QStringLiteral("Codes from your assistant start with ZNTU1:"), style::kBodySmall, content));
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  return page;
}

QWidget* assistantPage(QWidget& host, Library& library) {
  auto* controller = new AssistantController(AssistantInputs{
      .database = *library.database,
      .cloud = {},
      .analytics = library.analytics,
      .clock = library.clock,
      .openHandoff = {},
      .openSettingsCloud = {},
      .loader = defaultTextDocumentLoader(kAssets),
      .lifecycle = std::nullopt,
      // No account: the cloud is not asked, as at a first start.
      .account = AccountGate{.signedIn = [] { return false; }, .openSignIn = [] {}},
  });
  return new AssistantScreen(controller, &host);
}

const QString kCaption = QStringLiteral(
    "A narrow street in the old town at dusk, with washing hung between the balconies and a tram "
    "waiting at the corner under the lamps.");

// The detail panel's text part, of plain labels: a title, the description, six rows of details.
QWidget* plainPanel(QWidget& host) {
  auto* panel = new QWidget(&host);
  auto* column = new QVBoxLayout(panel);
  column->addWidget(label(QStringLiteral("IMG_0042.JPG"), style::kTitleMedium, panel));
  QLabel* text = label(kCaption, style::kBodyMedium, panel);
  text->setWordWrap(true);
  if (qEnvironmentVariableIsSet("SEL")) text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(text);
  for (int i = 0; i < 6; ++i) {
    auto* row = new QHBoxLayout;
    row->addWidget(label(QStringLiteral("Taken"), style::kBodySmall, panel));
    QLabel* value = label(QStringLiteral("Tuesday, 4 June 2024 at 19:42"), style::kBodySmall, panel);
    value->setWordWrap(true);
    if (qEnvironmentVariableIsSet("SEL")) value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(value, 1);
    column->addLayout(row);
  }
  panel->setFixedWidth(360);
  return panel;
}

QWidget* detailPanel(QWidget& host, NoLoader& loader) {
  MediaItem item;
  item.id = 42;
  item.filePath = QStringLiteral("/nowhere/IMG_0042.JPG");
  item.fileHash = QStringLiteral("42");
  item.mediaType = QStringLiteral("image");
  item.source = QStringLiteral("photokit");  // nothing to load
  item.metadata.dateTaken = 1'717'526'520;
  item.metadata.originalWidth = 4032;
  item.metadata.originalHeight = 3024;
  item.metadata.cameraMake = QStringLiteral("Fujifilm");
  item.metadata.cameraModel = QStringLiteral("X-T30");
  MediaDetailPanelInputs inputs;
  inputs.item = item;
  inputs.caption = kCaption;
  inputs.place = QStringLiteral("Lisbon");
  auto* panel = new MediaDetailPanel(loader, std::move(inputs), &host);
  panel->setFixedWidth(360);
  return panel;
}

// The two timed parts, each a function of its own, so that a profiler can be told to look at
// them alone (valgrind --tool=callgrind --toggle-collect='*timedBuild*').
[[gnu::noinline]] double timedBuild(const Build& build, QWidget& host) {
  const auto start = std::chrono::steady_clock::now();
  QWidget* widget = build(host);
  host.layout()->addWidget(widget);
  widget->show();
  return msSince(start);
}

// The widget is laid out and painted into the window's backing store, as on screen; what the
// widget left for later turns of the event loop is not run.
[[gnu::noinline]] double timedPaint(QWidget& window) {
  const auto start = std::chrono::steady_clock::now();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  window.repaint();
  return msSince(start);
}

// The longest of the later turns (what the widget queued for after its first paint, each
// turn with the paint it causes).
[[gnu::noinline]] double longestLaterTurn(QWidget& window) {
  constexpr int kTurns = 40;
  double longest = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    const auto start = std::chrono::steady_clock::now();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window.repaint();
    longest = std::max(longest, msSince(start));
  }
  return longest;
}

// The child: the theme, a first window drawn, then the one build, timed.
int runCase(QApplication& application, const QString& name) {
  ZentuTheme::loadFonts(QDir(kAssets).filePath(QStringLiteral("fonts")));
  ZentuTheme::apply(application, Brightness::light);
  Library library;
  NoLoader loader;
  const std::map<QString, Build> builds{
      {QStringLiteral("line-edit"), plainLineEdit},
      {QStringLiteral("search-field"), [&](QWidget& host) { return searchField(host, library); }},
      {QStringLiteral("plain-page"), plainPage},
      {QStringLiteral("assistant-page"), [&](QWidget& host) { return assistantPage(host, library); }},
      {QStringLiteral("plain-panel"), plainPanel},
      {QStringLiteral("detail-panel"), [&](QWidget& host) { return detailPanel(host, loader); }},
  };
  const auto found = builds.find(name);
  if (found == builds.end()) return 2;

  // The window of the first frame: a label and a button, drawn.
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->addWidget(label(QStringLiteral("Zentu"), style::kTitleMedium, &window));
  column->addWidget(new QPushButton(QStringLiteral("Start scan"), &window));
  auto* host = new QWidget(&window);
  new QVBoxLayout(host);
  column->addWidget(host, 1);
  window.resize(1100, 760);
  window.show();
  QApplication::processEvents();
  window.repaint();

  const double buildMs = timedBuild(found->second, *host);
  const double paintMs = timedPaint(window);
  const double laterMs = longestLaterTurn(window);
  std::printf("%.2f %.2f %.2f\n", buildMs, paintMs, laterMs);
  return 0;
}

struct Figures {
  double buildMs = 0;
  double paintMs = 0;
  double laterMs = 0;
};

// The median of `runs` children's figures.
Figures measure(const QString& program, const QString& name, int runs) {
  std::vector<double> builds;
  std::vector<double> paints;
  std::vector<double> laters;
  for (int i = 0; i < runs; ++i) {
    QProcess child;
    child.start(program, {QStringLiteral("--case"), name});
    if (!child.waitForFinished(120'000) || child.exitCode() != 0) {
      throw std::runtime_error("the child of " + name.toStdString() + " failed: " +
                               child.readAllStandardError().toStdString());
    }
    const QStringList parts = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(u' ');
    zentu::bench::check(parts.size() == 3, "a child printed no figures");
    builds.push_back(parts[0].toDouble());
    paints.push_back(parts[1].toDouble());
    laters.push_back(parts[2].toDouble());
  }
  const auto median = [](std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return {median(builds), median(paints), median(laters)};
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() == 3 && arguments[1] == QStringLiteral("--case")) return runCase(application, arguments[2]);
  const int runs = arguments.size() > 1 ? std::max(1, arguments[1].toInt()) : 5;
  const std::pair<const char*, const char*> pairs[] = {
      {"search-field", "line-edit"}, {"assistant-page", "plain-page"}, {"detail-panel", "plain-panel"}};
  std::printf("first build in a fresh process, median of %d (ms): make; first layout and paint; longest later turn\n",
              runs);
  try {
    for (const auto& [widget, reference] : pairs) {
      const Figures real = measure(QApplication::applicationFilePath(), QString::fromLatin1(widget), runs);
      const Figures plain = measure(QApplication::applicationFilePath(), QString::fromLatin1(reference), runs);
      std::printf("  %-15s %6.2f %6.2f %6.2f   | reference %-11s %6.2f %6.2f %6.2f\n", widget, real.buildMs,
                  real.paintMs, real.laterMs, reference, plain.buildMs, plain.paintMs, plain.laterMs);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
