// SPDX-License-Identifier: GPL-3.0-or-later
// zentu-screen-tour: the real composition root and root widget in a window of this program's own,
// walked through every screen a new user meets (the new library's first open, consent, sign-in,
// onboarding, Home while the first scan runs and when it is done, Home without its picture model,
// the search engine's start, search before any upload, the detail panel, search with its chips,
// results and similar photos, the Assistant page, browsing,
// Home's notices, Help, Settings and its People pages, the account's deletion and the library
// without an account), with a PNG of the screen at each stop in the light and the dark theme:
// read from the X server's root window, so that what a user would see (the window manager's
// frame, dialogs and menus over the window, paint and focus faults) is what is shot. For people
// reviewing the screens: scripts/screenshots starts it under Xvfb and a window manager with the
// cloud stand-in and a made-up library.
//
// Each shot is checked as it is taken: a shot with the same pixels as an earlier one, a notice or
// passing page showing at a stop that is not about it, or a window that shows anything but the
// one root the application gave last, is a fault; the tour goes on, names the faults and fails at
// the end. The tour's desktop has no keyring: the session is kept in the owner-only file.
//
// Each stop names the title its shots must show; the tour writes it, with the notices the stop is
// about, the texts of every notice, the areas of disabled controls (and of a page under a
// sheet's scrim) and, where Home's photos show, their grid's area and where the window's content
// starts, to a manifest beside the shots, from which zentu-shot-check reads the shots' pixels.
//
//   zentu-screen-tour --out <folder> --data <folder> --cloud <url> --assets <folder> --library <folder>
//   zentu-screen-tour --dark-first-open --out <folder> --data <folder> --cloud <url> --assets <folder> --library <folder>
//
// The second form shoots only the first open of the new library, on a desktop dark from the start.
//
// The library folder is what the onboarding adds; the tour answers the folder dialog with it.
// Exit code 0 when every stop was shot without a fault; otherwise the stops that failed and the
// faults are named on standard error and the shots taken so far stay.

#include "app/app_root.h"
#include "app/models/location_record.h"
#include "app/screens/home/home_controller.h"
#include "app/screens/home/insights_card.h"
#include "app/screens/home/recents_model.h"
#include "app/screens/home/search_road_controller.h"
#include "app/root_widget.h"
#include "app/screens/people/people_pages.h"
#include "app/screens/shots/similar_shots_page.h"
#include "app/screens/settings/ai_integration_section.h"
#include "app/screens/settings/cloud_ai_access_section.h"
#include "app/screens/settings/settings_screen.h"
#include "app/screens/shell/help_screen.h"
#include "app/screens/shell/library_update_page.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/desktop_secure_storage.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/widgets/dialog_sheet.h"
#include "app/widgets/notice_stack.h"
#include "app/widgets/notice_bar.h"
#include "app/utils/zentu_theme.h"
#include "shared/trip_names.h"
#include "tests/screenshots/root_window_capture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRegion>
#include <QAbstractItemView>
#include <QListView>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSaveFile>
#include <QTextDocument>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace zentu::tour {
namespace {

// The host window's first size: the common laptop screen's, where Home's first photos must
// start near the window's top.
constexpr QSize kWindowSize{1366, 768};

// The banners, notes and passing pages that only the stops about them may show, known from the
// start: a notice that came up unasked (a banner left on Home, say) is a fault from the first
// shot that shows it, whether or not the stop about it has come yet. The window's brief notice
// is not among them: it goes by itself, and the stops that make one wait for it to go.
const QStringList kNotices = {
    QStringLiteral("libraryUpdatePage"),      QStringLiteral("homeScanProgress"),
    QStringLiteral("homeSearchEngineBanner"), QStringLiteral("homeResyncNotice"),
    QStringLiteral("homePrivateModeStrip"),   QStringLiteral("homeEmptyLibraryHint"),
    QStringLiteral("homeReindexBanner"),      QStringLiteral("homeSessionExpiredBanner"),
    QStringLiteral("authError"),              QStringLiteral("assistantPasteError"),
    QStringLiteral("homeNothingIndexedCard"), QStringLiteral("homeErrorBanner"),
};

// The titles of Home's stops, as its layout shows them: the heading over the recent photos when
// no search runs, and the one over a search's results.
const QString kHomeIdleTitle = QStringLiteral("Most Recent");
const QString kSearchResultsTitle = QStringLiteral("Search Results");

class NoChannels final : public engine::BinaryMessenger {
 public:
  void send(const std::string&, const engine::Bytes&, engine::BinaryReply reply) override {
    if (reply) reply({});
  }
  void setMessageHandler(const std::string&, engine::BinaryMessageHandler) override {}
};

// The engine's part for the tour: one window holding the root widget, the first frame right
// after it shows, and a desktop brightness the tour flips.
class TourHost final : public engine::AppHost {
 public:
  explicit TourHost(QString assets) : _assets(std::move(assets)) {
    _window.setWindowTitle(QStringLiteral("Zentu"));
    _window.resize(kWindowSize);
    auto* layout = new QVBoxLayout(&_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }

  engine::BinaryMessenger& messenger() override { return _messenger; }
  QString assetsFolder() const override { return _assets; }
  // As the engine does: the new root takes the place of the one before, which goes.
  void runApp(QWidget* root) override {
    if (_root != nullptr && _root != root) delete _root.data();
    _root = root;
    _given.emplace_back(root);
    _window.layout()->addWidget(root);
    _window.show();
    QTimer::singleShot(0, &_window, [this] {
      auto callbacks = std::exchange(_firstFrame, {});
      for (auto& callback : callbacks) callback();
      for (auto& [id, observer] : _observers) observer(engine::LifecycleState::resumed);
    });
  }
  void addFirstFrameCallback(std::function<void()> callback) override { _firstFrame.push_back(std::move(callback)); }
  int addLifecycleObserver(std::function<void(engine::LifecycleState)> observer) override {
    _observers.emplace(++_nextId, std::move(observer));
    return _nextId;
  }
  void removeLifecycleObserver(int id) override { _observers.erase(id); }
  bool platformPrefersDark() const override { return _dark; }
  void setPlatformBrightnessObserver(std::function<void(bool)> observer) override {
    _brightness = std::move(observer);
  }

  void setDark(bool dark) {
    if (_dark == dark) return;
    _dark = dark;
    if (_brightness) _brightness(dark);
  }
  bool dark() const { return _dark; }
  QWidget& window() { return _window; }
  // The root the application gave last.
  QWidget* root() const { return _root; }
  // Every root the application gave that is still there.
  std::vector<QWidget*> rootsAlive() const {
    std::vector<QWidget*> alive;
    for (const QPointer<QWidget>& root : _given) {
      if (root != nullptr) alive.push_back(root);
    }
    return alive;
  }

 private:
  QString _assets;
  NoChannels _messenger;
  QWidget _window;
  QPointer<QWidget> _root;
  std::vector<QPointer<QWidget>> _given;
  std::vector<std::function<void()>> _firstFrame;
  std::map<int, std::function<void(engine::LifecycleState)>> _observers;
  int _nextId = 0;
  bool _dark = false;
  std::function<void(bool)> _brightness;
};

struct Settings {
  QString out;
  QString data;
  QString cloud;
  QString assets;
  QString library;
  // Only the first open of the new library, on a desktop dark from the start: its page keeps the
  // theme it was made in, so its dark shot takes a start of its own.
  bool darkFirstOpen = false;
};

// Holds the new library's first open on its worker until the tour has shot the page that tells
// of it (at the latest a minute on, so that a tour that failed before cannot hang).
class FirstOpenHold {
 public:
  std::function<void()> hook() {
    return [released = _released] { (void)released.wait_for(std::chrono::minutes(1)); };
  }
  void release() {
    if (!std::exchange(_done, true)) _release.set_value();
  }

 private:
  std::promise<void> _release;
  std::shared_future<void> _released = _release.get_future().share();
  bool _done = false;
};

class Tour {
 public:
  Tour(TourHost& host, AppRoot& root, Settings settings) : _host(host), _root(root), _settings(std::move(settings)) {}

  // Runs every stop in order; a stop that cannot be reached ends the tour there.
  // The first stop, during the start: the first open of the new library, held until it is shot,
  // in the theme the desktop has (the page keeps the one it was made in).
  bool libraryPreparing(FirstOpenHold& hold) {
    const QString page = QStringLiteral("libraryUpdatePage");
    const bool shownNow = waitFor("the page of the library's first open", [&] { return shown(page) != nullptr; });
    if (shownNow) {
      const QString base = _beginStop(QStringLiteral("library-preparing"), QStringLiteral("Preparing your library\u2026"), {page});
      settle();
      bool titled = false;
      for (const QLabel* label : shown(page)->findChildren<QLabel*>()) {
        titled = titled || label->text() == libraryUpdateTitle(LibraryWork::firstOpen);
      }
      if (!titled) _fault(base + QStringLiteral(": the page does not say that the library is being prepared"));
      _shot(base);
      _endStop(base);
    }
    hold.release();
    return shownNow;
  }

  // The end of a tour that was only the first open.
  bool firstOpenOnly(bool preparingShot) {
    std::printf("screen tour: %d shots in %s\n", _shots, qPrintable(_settings.out));
    if (!_faults.isEmpty()) std::fprintf(stderr, "screen tour: %lld faults, named above\n", qlonglong{_faults.size()});
    std::fflush(stdout);
    return preparingShot && _faults.isEmpty();
  }

  bool run() {
    window().activateWindow();
    const bool done = _consent() && _signIn() && _onboarding() && _home() && _detail() && _search() &&
                      _assistantAndBrowse() && _homeNotices() && _homeScanning() && _sessionExpired() && _help() &&
                      _settingsPage() && _settingsSections() && _people() && _similarShots() && _cloudAndAccount() &&
                      _withoutAccount();
    std::printf("screen tour: %d shots in %s\n", _shots, qPrintable(_settings.out));
    if (!_faults.isEmpty()) std::fprintf(stderr, "screen tour: %lld faults, named above\n", qlonglong{_faults.size()});
    std::fflush(stdout);
    return done && _faults.isEmpty();
  }

 private:
  QWidget& window() { return _host.window(); }

  template <typename T = QWidget>
  T* find(const QString& name) {
    return window().findChild<T*>(name);
  }
  // A widget of that name that is shown on screen now.
  template <typename T = QWidget>
  T* shown(const QString& name) {
    for (T* widget : window().findChildren<T*>(name)) {
      if (widget->isVisible()) return widget;
    }
    return nullptr;
  }

  // Home's "Add a folder", in its empty state's block while it has no folders.
  QWidget* _homeAddFolder() {
    QWidget* state = shown(QStringLiteral("homeNoFoldersState"));
    auto* button = state != nullptr ? state->findChild<QWidget*>(QStringLiteral("homeEmptyStateAction")) : nullptr;
    return button != nullptr && button->isVisible() ? button : nullptr;
  }

  // The window's brief notice shows a text that starts so.
  bool _noticeStarts(const QString& start) {
    auto* bar = shown<NoticeBar>(QStringLiteral("noticeBar"));
    return bar != nullptr && bar->text().startsWith(start);
  }
  // A run's result goes by itself after a few seconds; the next stops are shot without it.
  void _waitForTheNoticeToGo() {
    (void)waitFor("the notice to go", [this] { return shown(QStringLiteral("noticeBar")) == nullptr; });
  }

  bool waitFor(const char* what, const std::function<bool()>& condition, int timeoutMs = 30'000) {
    if (QTest::qWaitFor(condition, timeoutMs)) return true;
    std::fprintf(stderr, "screen tour: gave up waiting for %s\n", what);
    const QString path = QDir(_settings.out).filePath(QStringLiteral("%1-failed.png").arg(_stop + 1, 2, 10, QLatin1Char('0')));
    readRootWindow(_windowsArea()).save(path);
    return false;
  }

  // Lets the loop draw and the animations (page fades, theme cross-fade) end.
  void settle(int ms = 400) {
    QTest::qWait(ms);
    (void)QTest::qWaitFor([this] { return find<QLabel>(ZentuTheme::kCrossFadeName) == nullptr; }, 3000);
    QTest::qWait(50);
  }

  void click(QWidget* widget) {
    // A control the tour expected and did not find is the tour's fault to report, not a crash
    // that loses every later stop.
    if (widget == nullptr) return _fault(QStringLiteral("a control to click is not on the screen"));
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      button->click();
    } else {
      QTest::mouseClick(widget, Qt::LeftButton);
    }
  }

  // The program's windows shown now (the main window, a dialog, a menu) with their frames.
  QRect _windowsArea() {
    QRect area = window().frameGeometry();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->windowType() != Qt::ToolTip) area |= top->frameGeometry();
    }
    return area;
  }

  // Starts the next stop: its file name's stem, the title its shots must show (the page's or the
  // dialog's heading as the user reads it) and the notices it is about.
  QString _beginStop(const QString& name, const QString& title, const QStringList& notices) {
    ++_stop;
    _stopName = name;
    _title = title;
    _notices = notices;
    return QStringLiteral("%1-%2").arg(_stop, 2, 10, QLatin1Char('0')).arg(name);
  }

  void _endStop(const QString& base) {
    _notices.clear();
    _host.setDark(false);
    settle(250);
    std::printf("screen tour: %s\n", qPrintable(base));
    std::fflush(stdout);
  }

  void _fault(const QString& fault) {
    std::fprintf(stderr, "screen tour: fault: %s\n", qPrintable(fault));
    _faults << fault;
  }

  // Of the roots the application gave, only the last is still there, and every point of the
  // window shows it or what the program laid over it (a dialog's barrier): a root left from
  // before (the page of the library's update over Home, say) would take part of the window, and
  // a root that does not fill it would leave the bare window showing. Asked of Qt, which knows
  // whose each point is; the pixels read from the screen do not tell.
  void _checkRoot(const QString& file) {
    const std::vector<QWidget*> roots = _host.rootsAlive();
    if (roots.size() != 1 || roots.front() != _host.root()) {
      QStringList names;
      for (QWidget* alive : roots) names << (alive->objectName().isEmpty() ? QStringLiteral("(unnamed)") : alive->objectName());
      return _fault(QStringLiteral("%1: the window holds %2 roots (%3)").arg(file).arg(roots.size()).arg(names.join(u", ")));
    }
    const QRect area = window().rect();
    constexpr int kSteps = 8;
    for (int row = 0; row < kSteps; ++row) {
      for (int column = 0; column < kSteps; ++column) {
        const QPoint point(area.left() + (2 * column + 1) * area.width() / (2 * kSteps),
                           area.top() + (2 * row + 1) * area.height() / (2 * kSteps));
        QWidget* under = window().childAt(point);
        if (under == nullptr) {
          return _fault(QStringLiteral("%1: the point (%2, %3) of the window shows no root").arg(file).arg(point.x()).arg(point.y()));
        }
      }
    }
  }

  // The screen under the program's windows as <base>-light.png or -dark.png, checked: the same
  // pixels as an earlier shot, a notice or page that this stop is not about, or a window that
  // does not show the application's one root, is a fault.
  void _shot(const QString& base) {
    const QString file = base + (_host.dark() ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
    ++_shots;
    const QRect area = _windowsArea();
    const QImage image = readRootWindow(area);
    if (image.isNull()) return _fault(file + QStringLiteral(": the screen could not be read"));
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    digest.addData(QByteArray::number(image.width()));
    const auto [same, first] = _digests.try_emplace(digest.result(), file);
    if (!first) _fault(QStringLiteral("%1 shows the same pixels as %2").arg(file, same->second));
    for (const QString& notice : kNotices) {
      if (!_notices.contains(notice) && shown(notice) != nullptr) {
        _fault(QStringLiteral("%1 shows %2, which this stop is not about").arg(file, notice));
      }
    }
    _checkRoot(file);
    if (!image.save(QDir(_settings.out).filePath(file))) return _fault(QStringLiteral("could not write ") + file);
    _noteNoticeTexts();
    _addToManifest(file, area.topLeft());
  }

  // The texts of the notices shown now, kept for the whole tour: zentu-shot-check looks for
  // each on the shots of the stops that are not about it.
  void _noteNoticeTexts() {
    for (const QString& notice : kNotices) {
      QWidget* widget = shown(notice);
      if (widget == nullptr) continue;
      QList<QLabel*> labels = widget->findChildren<QLabel*>();
      if (auto* label = qobject_cast<QLabel*>(widget)) labels.prepend(label);
      for (const QLabel* label : labels) {
        if (!label->isVisible() || label->text().trimmed().isEmpty()) continue;
        QString text = label->text();
        if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
          QTextDocument document;
          document.setHtml(text);
          text = document.toPlainText();
        }
        QStringList& texts = _noticeTexts[notice];
        if (!texts.contains(text)) texts << text;
      }
    }
  }

  // One line for each shot in <out>/manifest.jsonl (the first open's own run writes
  // manifest-first-open.jsonl): its title, the notices its stop is about, every notice's texts
  // seen so far and where disabled controls show text, in the shot's pixels. Written whole at
  // each shot, so that a tour that ends early leaves the manifest of the shots it took.
  void _addToManifest(const QString& file, QPoint origin) {
    origin = QPoint(std::max(0, origin.x()), std::max(0, origin.y()));  // the shot is cut to the screen
    QJsonObject line{{QStringLiteral("file"), file},
                     {QStringLiteral("title"), _title},
                     {QStringLiteral("about"), QJsonArray::fromStringList(_notices)},
                     {QStringLiteral("scale"), window().devicePixelRatioF()}};
    // WCAG asks no contrast of the text of inactive controls (a disabled button, a greyed-out
    // field): the checker leaves the words in these areas out.
    QJsonArray disabled;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      for (QWidget* widget : top->findChildren<QWidget*>()) {
        if (widget->isEnabled() || !widget->isVisible() || !_showsText(*widget)) continue;
        const QRect rect(widget->mapToGlobal(QPoint(0, 0)) - origin, widget->size());
        disabled.append(QJsonArray{rect.x(), rect.y(), rect.width(), rect.height()});
      }
    }
    // Nor of a page under a sheet's scrim: it is inactive until the sheet closes. The sheets and
    // menus over it are read as ever.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      for (DialogScrim* scrim : top->findChildren<DialogScrim*>()) {
        if (!scrim->isVisible()) continue;
        QRegion inactive(QRect(scrim->mapToGlobal(QPoint(0, 0)) - origin, scrim->size()));
        for (QWidget* over : QApplication::topLevelWidgets()) {
          if (over != top && over->isVisible()) inactive -= over->frameGeometry().translated(-origin);
        }
        for (const QRect& rect : inactive) disabled.append(QJsonArray{rect.x(), rect.y(), rect.width(), rect.height()});
      }
    }
    line.insert(QStringLiteral("disabled"), disabled);
    if (const std::optional<QJsonObject> first = _firstPhotoRow(origin)) {
      line.insert(QStringLiteral("firstPhotoRow"), *first);
    } else if (_plainGridStop(_stopName)) {
      // A stop held to the measure that shows no photos to measure (an empty answer, a popover
      // left open) would pass unmeasured.
      _fault(QStringLiteral("%1 shows no grid of photos alone to measure its first row").arg(file));
    }
    _manifest.push_back(line);

    QJsonObject notices;
    for (const auto& [notice, texts] : _noticeTexts) notices.insert(notice, QJsonArray::fromStringList(texts));
    QSaveFile out(QDir(_settings.out).filePath(_settings.darkFirstOpen ? QStringLiteral("manifest-first-open.jsonl")
                                                                        : QStringLiteral("manifest.jsonl")));
    if (!out.open(QIODevice::WriteOnly)) return _fault(QStringLiteral("could not write the manifest"));
    for (QJsonObject entry : _manifest) {
      entry.insert(QStringLiteral("notices"), notices);
      out.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }
    if (!out.commit()) _fault(QStringLiteral("could not write the manifest"));
  }

  // The photos of a grid start within this many pixels of the window's top (under the window
  // manager's frame): a first row lower leaves a laptop's screen to the page's chrome. Held at the
  // stops of Home's recents, of results shown by rank, of a filter's photos shown by day (a place,
  // a country, a person, a trip, opened from the library's chips) and of a person's photos: a
  // banner or a notice over the page takes room of its own.
  static constexpr int kFirstPhotoRowMost = 200;
  static bool _plainGridStop(const QString& stop) {
    static const QStringList stops{QStringLiteral("home-recents"), QStringLiteral("home-search-typed-results"),
                                   QStringLiteral("home-search-chip-results"), QStringLiteral("home-find-similar"),
                                   QStringLiteral("home-from-collection"), QStringLiteral("home-browse-people"),
                                   QStringLiteral("home-browse-locations"), QStringLiteral("home-browse-countries"),
                                   QStringLiteral("home-browse-trips"), QStringLiteral("home-browse-trip-without-places"),
                                   QStringLiteral("person-page")};
    return stops.contains(stop);
  }

  // Where one of the plain grids shows photos with nothing over them (no dialog, menu or
  // popover): the grid's area in the shot's pixels, the row where the window's content starts,
  // and how far under it the first photos may start.
  std::optional<QJsonObject> _firstPhotoRow(QPoint origin) {
    if (!_plainGridStop(_stopName)) return std::nullopt;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top != &window() && top->isVisible() && top->windowType() != Qt::ToolTip) return std::nullopt;
    }
    for (const QString& name :
         {QStringLiteral("homeRecentGrid"), QStringLiteral("homeResultsGrid"), QStringLiteral("personPhotoGrid")}) {
      auto* grid = shown<QAbstractItemView>(name);
      if (grid == nullptr || grid->model() == nullptr || grid->model()->rowCount() == 0) continue;
      const QRect area(grid->viewport()->mapToGlobal(QPoint(0, 0)) - origin, grid->viewport()->size());
      return QJsonObject{{QStringLiteral("grid"), QJsonArray{area.x(), area.y(), area.width(), area.height()}},
                         {QStringLiteral("windowTop"), window().mapToGlobal(QPoint(0, 0)).y() - origin.y()},
                         {QStringLiteral("most"), kFirstPhotoRowMost}};
    }
    return std::nullopt;
  }

  static bool _showsText(const QWidget& widget) {
    if (auto* label = qobject_cast<const QLabel*>(&widget)) return !label->text().isEmpty();
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) return !button->text().isEmpty();
    return qobject_cast<const QLineEdit*>(&widget) != nullptr || qobject_cast<const QComboBox*>(&widget) != nullptr;
  }

  // The screen as it is now, in the light and the dark theme; `notices`: the banners and notes
  // this stop is about, which later stops must not show unless they are about them too.
  // `title`: the heading the shots must show.
  void shoot(const QString& name, const QString& title, const QStringList& notices = {}) {
    const QString base = _beginStop(name, title, notices);
    for (bool dark : {false, true}) {
      _host.setDark(dark);
      settle();
      _shot(base);
    }
    _endStop(base);
  }

  // A passing state, in each theme while it lasts: the light shot at once, the dark one only if
  // the state is still there once the theme has changed.
  void shootWhile(const QString& name, const QString& title, const std::function<bool()>& lasting,
                  const QStringList& notices = {}) {
    const QString base = _beginStop(name, title, notices);
    QTest::qWait(100);
    _shot(base);
    _host.setDark(true);
    settle(150);
    if (lasting()) {
      _shot(base);
    } else {
      std::fprintf(stderr, "screen tour: %s was over before the dark shot\n", qPrintable(base));
    }
    _endStop(base);
  }

  bool _consent() {
    if (!waitFor("the consent screen", [this] {
          auto* agree = shown<QAbstractButton>(QStringLiteral("consentAgree"));
          return agree != nullptr && agree->isEnabled();
        })) {
      return false;
    }
    shoot(QStringLiteral("consent"), QStringLiteral("Privacy and Terms"));
    click(find(QStringLiteral("consentTermsTab")));
    shoot(QStringLiteral("consent-terms"), QStringLiteral("Privacy and Terms"));
    click(find(QStringLiteral("consentAgree")));
    click(find(QStringLiteral("consentAccept")));
    return true;
  }

  bool _signIn() {
    if (!waitFor("the sign-in screen", [this] { return shown(QStringLiteral("authScreen")) != nullptr; })) return false;
    shoot(QStringLiteral("sign-in"), QStringLiteral("Don\u2019t have an account?"));
    click(find(QStringLiteral("authToggleMode")));
    const std::pair<const char*, QString> fields[] = {
        {"authFirstName", QStringLiteral("Ada")},
        {"authLastName", QStringLiteral("Lovelace")},
        {"authEmail", QStringLiteral("ada@example.com")},
        {"authPassword", QStringLiteral("correct horse battery")},
    };
    for (const auto& [name, text] : fields) {
      auto* edit = find<QLineEdit>(QString::fromLatin1(name));
      if (edit == nullptr) return waitFor(name, [] { return false; }, 0);
      edit->setText(text);
    }
    shoot(QStringLiteral("create-account"), QStringLiteral("Already have an account?"));
    click(find(QStringLiteral("authSubmit")));
    return waitFor("the onboarding after creating the account", [this] {
      return shown(QStringLiteral("onboardingWizard")) != nullptr;
    });
  }

  // Answers the next folder dialog with `folder`, as a user would choose it.
  void _answerFolderDialogs(const QString& folder) {
    auto* timer = new QTimer(&window());
    QObject::connect(timer, &QTimer::timeout, timer, [folder, timer] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(top);
        if (dialog == nullptr || !dialog->isVisible()) continue;
        dialog->setDirectory(folder);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own accept is not public
        timer->deleteLater();
        return;
      }
    });
    timer->start(100);
  }

  bool _onboarding() {
    const QString library = QFileInfo(_settings.library).canonicalFilePath();
    const QString chipName = QStringLiteral("onboardingSuggestion:") + library;
    // The suggestions come in a moment after the wizard shows.
    if (!waitFor("the library among the suggested folders", [&] { return shown(chipName) != nullptr; })) return false;
    shoot(QStringLiteral("onboarding-folders"), QStringLiteral("Welcome to Zentu"));
    auto* next = find<QAbstractButton>(QStringLiteral("onboardingNextOrFinish"));
    auto* back = find<QAbstractButton>(QStringLiteral("onboardingSkipOrBack"));
    // The later steps first, while nothing is indexing yet, so that Home still finds the
    // first scan running when the wizard ends.
    click(next);
    shoot(QStringLiteral("onboarding-cloud"), QStringLiteral("Bring your AI assistant"));
    click(next);
    shoot(QStringLiteral("onboarding-search"), QStringLiteral("Try your first search"));
    click(back);
    click(back);
    settle();
    _answerFolderDialogs(_settings.library);
    click(shown(chipName));
    if (!waitFor("the library in the added folders", [this] {
          return shown(QStringLiteral("onboardingAdded")) != nullptr;
        })) {
      return false;
    }
    // Quickly, in both themes: the first scan has begun, and Home is to show it running.
    shootWhile(QStringLiteral("onboarding-folder-added"), QStringLiteral("Welcome to Zentu"), [] { return true; });
    click(next);
    click(next);
    click(next);
    return waitFor("Home", [this] { return shown(QStringLiteral("homeScreen")) != nullptr; });
  }

  bool _home() {
    // The wizard's first scan runs in the background; Home shows the library growing.
    if (_indexer().isRunning()) {
      shoot(QStringLiteral("home-first-scan"), kHomeIdleTitle, {QStringLiteral("homeScanProgress")});
    } else {
      std::fprintf(stderr, "screen tour: the first scan ended before Home showed; no home-first-scan shot\n");
    }
    if (!waitFor("the end of the first scan", [this] { return !_indexer().isRunning(); }, 300'000)) return false;
    if (!_withoutPictureModel()) return false;
    // The download again: the search engine's banner shows while the query model is fetched and
    // the index loaded.
    if (QTest::qWaitFor([this] { return shown(QStringLiteral("homeSearchEngineBanner")) != nullptr; }, 10'000)) {
      shootWhile(QStringLiteral("home-search-engine-setup"), kHomeIdleTitle,
                 [this] { return shown(QStringLiteral("homeSearchEngineBanner")) != nullptr; },
                 {QStringLiteral("homeSearchEngineBanner")});
    } else {
      std::fprintf(stderr, "screen tour: the search engine's banner did not show; no shot of it\n");
    }
    if (!_searchBeforeUpload()) return false;
    // A library this large is not uploaded on its own: the user asks for it, as Home offers. The
    // picture search works once the index holds the photos' vectors.
    // (The offer comes once the indexer has decided not to upload by itself.)
    (void)QTest::qWaitFor([this] { return shown(QStringLiteral("homeUploadPendingButton")) != nullptr; }, 30'000);
    if (auto* upload = shown<QAbstractButton>(QStringLiteral("homeUploadPendingButton")); upload != nullptr) {
      click(upload);
      if (!waitFor("the end of the upload", [this] {
            return shown(QStringLiteral("homeUploadProgress")) == nullptr &&
                   shown(QStringLiteral("homeUploadPendingButton")) == nullptr;
          }, 300'000)) {
        return false;
      }
    }
    if (!waitFor("the search field", [this] { return shown(QStringLiteral("homeSearchField")) != nullptr; }, 120'000)) {
      return false;
    }
    if (!waitFor("the recents", [this] {
          auto* grid = shown<QAbstractItemView>(QStringLiteral("homeRecentGrid"));
          // The first rows are read on a worker once their count is known.
          return grid != nullptr && grid->model() != nullptr && grid->model()->rowCount() > 0 &&
                 !grid->model()->index(0, 0).data(RecentsModel::PlaceholderRole).toBool();
        })) {
      return false;
    }
    settle(1500);  // thumbnails are decoded off the loop
    if (_noticeStarts(QStringLiteral("Upload "))) {
      shoot(QStringLiteral("home-upload-done"), kHomeIdleTitle, {QStringLiteral("noticeBar")});
      _waitForTheNoticeToGo();
    }
    shoot(QStringLiteral("home-recents"), kHomeIdleTitle);
    return true;
  }

  // Home starts the search engine once the first scan is over, and the first fetch of its query
  // model fails (the stand-in refuses it until the download has used up its attempts): Home
  // without the picture model, where a search runs on the library's own fields alone and one for
  // what is in a photo cannot be answered yet. The scan's result may still show in the window's
  // notice; it goes by itself, and the user asks for the download again.
  bool _withoutPictureModel() {
    if (!waitFor("the search engine's Retry", [this] {
          return shown(QStringLiteral("homeSearchEngineRetryButton")) != nullptr;
        }, 60'000)) {
      return false;
    }
    if (!_searchFor(QStringLiteral("children building a sandcastle on the beach"))) return false;
    settle(1500);  // thumbnails are decoded off the loop
    shoot(QStringLiteral("home-no-picture-model"), kSearchResultsTitle,
          {QStringLiteral("homeSearchEngineBanner"), QStringLiteral("noticeBar")});
    _clearField();
    _waitForTheNoticeToGo();
    click(shown(QStringLiteral("homeSearchEngineRetryButton")));
    return waitFor("the download again", [this] {
      return shown(QStringLiteral("homeSearchEngineRetryButton")) == nullptr;
    });
  }

  // Search before any upload: dates, places and cameras are searchable from the first indexed
  // item, and the results say which words wait for the picture index, or that the whole query does.
  bool _searchBeforeUpload() {
    // The search engine's start swaps the road's engine; the shots are of the one that stays.
    (void)QTest::qWaitFor([this] { return shown(QStringLiteral("homeSearchEngineBanner")) == nullptr; }, 60'000);
    // The place job names the library's positions soon after the scan; the second query needs its town.
    if (!QTest::qWaitFor([this] { return _hasPlace(QStringLiteral("Lisbon")); }, 60'000)) {
      std::fprintf(stderr, "screen tour: no place was named Lisbon before the upload\n");
    }
    const std::pair<const char*, const char*> searches[] = {
        {"photos from Lisbon in 2023", "home-search-before-upload"},
        {"sunset in Lisbon", "home-search-before-upload-picture-words"},
        {"a dog on a skateboard", "home-search-before-upload-whole-query"},
    };
    for (const auto& [query, name] : searches) {
      if (!_searchFor(QString::fromUtf8(query))) return false;
      settle(1500);  // thumbnails are decoded off the loop
      shoot(QString::fromLatin1(name), kSearchResultsTitle);
    }
    _clearField();
    // The suggestions with the readiness banner under the field: they open under the banner.
    auto* field = shown<QLineEdit>(QStringLiteral("homeSearchField"));
    if (field == nullptr) return waitFor("the search field", [] { return false; }, 0);
    field->clearFocus();
    field->setFocus(Qt::MouseFocusReason);
    if (!waitFor("the suggestions under the banner", [this] {
          return shown(QStringLiteral("homeEmotionChip_peaceful")) != nullptr;
        })) {
      return false;
    }
    shoot(QStringLiteral("home-search-chips-under-banner"), QStringLiteral("Peaceful moments"));
    field->clearFocus();
    return waitFor("the suggestions to close", [this] { return shown(QStringLiteral("homeSearchSuggestions")) == nullptr; });
  }

  bool _hasPlace(const QString& name) {
    for (const LocationRecord& place : _root.services()->store.getAllLocations()) {
      if (place.name == name) return true;
    }
    return false;
  }

  // Types the query into an empty field and waits for its answer.
  bool _searchFor(const QString& query) {
    auto* home = window().findChild<HomeController*>();
    auto* field = shown<QLineEdit>(QStringLiteral("homeSearchField"));
    if (home == nullptr || field == nullptr) return waitFor("the search field", [] { return false; }, 0);
    _clearField();
    field->setFocus();
    QTest::keyClicks(field, query);
    const SearchRoadController& road = home->searchRoad();
    return waitFor(qPrintable(QStringLiteral("the answer to \u201c%1\u201d").arg(query)), [&] {
      return road.queryText() == query && !road.isSearching() && road.lastSearchDurationMs().has_value();
    }, 60'000);
  }

  // Home's own scan, with its progress, in each theme: a scan of a library that is up to date
  // is over quickly, so each theme gets a scan of its own and the shot is taken as soon as the
  // progress shows. Then the result it tells in the window's notice.
  bool _homeScanning() {
    click(find(QStringLiteral("railHome")));
    const QString base = _beginStop(QStringLiteral("home-scanning"), kHomeIdleTitle, {QStringLiteral("homeScanProgress")});
    for (bool dark : {false, true}) {
      _host.setDark(dark);
      settle();
      click(find(QStringLiteral("homeStartScanButton")));
      if (!waitFor("Home's scan progress", [this] { return shown(QStringLiteral("homeScanProgress")) != nullptr; })) {
        return false;
      }
      QTest::qWait(100);
      _shot(base);
      if (!waitFor("the end of Home's scan", [this] { return shown(QStringLiteral("homeScanProgress")) == nullptr; },
                   300'000)) {
        return false;
      }
    }
    _endStop(base);
    if (waitFor("the scan's result", [this] {
          return _noticeStarts(QStringLiteral("Nothing new")) || _noticeStarts(QStringLiteral("Scan "));
        })) {
      shoot(QStringLiteral("home-scan-done"), kHomeIdleTitle, {QStringLiteral("noticeBar")});
      _waitForTheNoticeToGo();
    }
    return true;
  }

  bool _detail() {
    auto* grid = shown<QAbstractItemView>(QStringLiteral("homeRecentGrid"));
    _describeAndPlace(grid->model()->index(0, 0).data(RecentsModel::MediaIdRole).toLongLong());
    const QRect tile = grid->visualRect(grid->model()->index(0, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tile.center());
    if (!waitFor("the detail panel", [this] {
          return shown(QStringLiteral("mediaDetailPanel")) != nullptr &&
                 shown(QStringLiteral("detailLoadingRing")) == nullptr;
        })) {
      return false;
    }
    settle(800);
    shoot(QStringLiteral("detail-panel"), QStringLiteral("About this photo"));
    click(find(QStringLiteral("detailCloseButton")));
    return waitFor("the detail panel to close", [this] { return shown(QStringLiteral("mediaDetailPanel")) == nullptr; });
  }

  // Search on Home: the emotion chips of the idle page, a typed query with its reading line and
  // notices, a chip's results and the photos similar to a result.
  bool _search() {
    auto* field = shown<QLineEdit>(QStringLiteral("homeSearchField"));
    if (field == nullptr) return waitFor("the search field", [] { return false; }, 0);
    // The feelings are offered under the empty field once it has the focus.
    field->activateWindow();
    field->setFocus(Qt::MouseFocusReason);
    if (!waitFor("the emotion chips", [this] { return shown(QStringLiteral("homeEmotionChip_peaceful")) != nullptr; })) return false;
    // The suggestions lie over the section's title: the stop is about them.
    shoot(QStringLiteral("home-search-chips"), QStringLiteral("Peaceful moments"));

    // A year the parser reads, and a person and a place the library does not know: each of the
    // two gets its notice under the reading line.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("sunsets in 2023 with Marta in Atlantis"));
    if (!waitForResults("the typed query's results")) return false;
    settle(1500);  // thumbnails are decoded off the loop
    shoot(QStringLiteral("home-search-results"), kSearchResultsTitle);

    // A typed query that the library answers: its photos in rank order, under the field.
    if (!_searchFor(QStringLiteral("photos from Lisbon"))) return false;
    if (!waitForResults("the typed query's photos")) return false;
    settle(1500);
    shoot(QStringLiteral("home-search-typed-results"), kSearchResultsTitle);

    _clearField();
    // A cleared search shows the photos: the user enters the field again for the suggestions.
    field->clearFocus();
    field->setFocus(Qt::MouseFocusReason);
    if (!waitFor("the emotion chips again", [this] { return shown(QStringLiteral("homeEmotionChip_peaceful")) != nullptr; })) {
      return false;
    }
    click(shown(QStringLiteral("homeEmotionChip_peaceful")));
    if (!waitForResults("the chip's results")) return false;
    settle(1500);
    shoot(QStringLiteral("home-search-chip-results"), kSearchResultsTitle);

    // Find similar from a result's detail panel.
    auto* grid = shown<QAbstractItemView>(QStringLiteral("homeResultsGrid"));
    const QRect tile = grid->visualRect(grid->model()->index(0, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tile.center());
    if (!waitFor("the result's detail panel", [this] { return shown(QStringLiteral("mediaDetailPanel")) != nullptr; })) {
      return false;
    }
    auto* similar = window().findChild<QAction*>(QStringLiteral("menuFindSimilar"));
    if (similar == nullptr || !similar->isEnabled()) return waitFor("a find similar that can run", [] { return false; }, 0);
    similar->trigger();
    if (!waitFor("the similar photos", [this] {
          return shown(QStringLiteral("homeSimilarClose")) != nullptr && shown(QStringLiteral("homeResultsGrid")) != nullptr &&
                 shown(QStringLiteral("mediaDetailPanel")) == nullptr;
        })) {
      return false;
    }
    settle(1500);
    shoot(QStringLiteral("home-find-similar"), QStringLiteral("Similar to"));
    click(find(QStringLiteral("homeSimilarClose")));
    _clearField();
    // The idle page again is the page of the emotion chips' shot.
    return waitFor("the idle page", [this] { return shown(QStringLiteral("homeSearchResults")) == nullptr; });
  }

  // The search has ended with its tiles or its empty line.
  bool waitForResults(const char* what) {
    return waitFor(what, [this] {
      auto* grid = shown<QAbstractItemView>(QStringLiteral("homeResultsGrid"));
      return (grid != nullptr && grid->model()->rowCount() > 0) || shown(QStringLiteral("homeResultsEmpty")) != nullptr;
    }, 60'000);
  }

  void _clearField() {
    auto* field = find<QLineEdit>(QStringLiteral("homeSearchField"));
    if (auto* clear = field->findChild<QAction*>(QStringLiteral("homeSearchClear")); clear != nullptr && clear->isVisible()) {
      clear->trigger();
    }
    settle(250);
  }

  // Home's notices, each alone: the cloud copy being rebuilt, private mode without private
  // folders, and an index that holds another model's vectors.
  bool _homeNotices() {
    AppServices& services = *_root.services();
    auto* home = window().findChild<HomeController*>();
    if (home == nullptr) return waitFor("the Home controller", [] { return false; }, 0);
    click(find(QStringLiteral("railHome")));
    services.store.setCloudResyncPending(true);
    home->reload();
    if (!waitFor("the resync notice", [this] { return shown(QStringLiteral("homeResyncNotice")) != nullptr; })) {
      return false;
    }
    settle(800);
    shoot(QStringLiteral("home-cloud-resync"), kHomeIdleTitle, {QStringLiteral("homeResyncNotice")});
    services.store.setCloudResyncPending(false);
    click(shown(QStringLiteral("homeResyncDismiss")));

    services.privateMode.enter();
    if (!waitFor("private mode", [this] { return shown(QStringLiteral("homePrivateModeStrip")) != nullptr; })) return false;
    settle(800);
    shoot(QStringLiteral("home-private-mode-no-private-folders"), QStringLiteral("No private folders."),
          {QStringLiteral("homePrivateModeStrip"), QStringLiteral("homeEmptyLibraryHint")});
    services.privateMode.exit();

    // Vectors of a model this build no longer searches with, as an older build left them.
    const QString older = QStringLiteral("an-older-model");
    services.store.rawSelect(QStringLiteral("INSERT INTO embeddings (media_id, model_id, embedding, created_at) "
                                            "SELECT id, ?, X'00000000', 1 FROM media LIMIT 1"),
                             {older});
    home->reload();
    if (!waitFor("the re-index banner", [this] { return shown(QStringLiteral("homeReindexBanner")) != nullptr; })) {
      return false;
    }
    settle(800);
    shoot(QStringLiteral("home-reindex"), kHomeIdleTitle, {QStringLiteral("homeReindexBanner")});
    services.store.rawSelect(QStringLiteral("DELETE FROM embeddings WHERE model_id = ?"), {older});
    home->reload();
    return waitFor("the re-index banner to go", [this] { return shown(QStringLiteral("homeReindexBanner")) == nullptr; });
  }

  // The session ends under the user: Home's banner, then signing in again from it (a wrong
  // password first), which opens a new Home.
  bool _sessionExpired() {
    emit _root.services()->api.authExpired();
    if (!waitFor("the session banner", [this] { return shown(QStringLiteral("homeSessionExpiredBanner")) != nullptr; })) {
      return false;
    }
    settle(800);
    shoot(QStringLiteral("home-session-expired"), kHomeIdleTitle, {QStringLiteral("homeSessionExpiredBanner")});
    click(shown(QStringLiteral("homeSessionExpiredSignIn")));
    if (!waitFor("the sign-in screen", [this] { return shown(QStringLiteral("authScreen")) != nullptr; })) return false;
    auto* password = shown<QLineEdit>(QStringLiteral("authPassword"));
    if (password == nullptr) return waitFor("the password field", [] { return false; }, 0);
    password->setText(QStringLiteral("not the password"));
    click(shown(QStringLiteral("authSubmit")));
    if (!waitFor("the wrong password's error", [this] { return shown(QStringLiteral("authError")) != nullptr; })) {
      return false;
    }
    shoot(QStringLiteral("sign-in-wrong-password"), QStringLiteral("Don\u2019t have an account?"), {QStringLiteral("authError")});
    password->setText(QStringLiteral("correct horse battery"));
    click(shown(QStringLiteral("authSubmit")));
    return waitFor("Home after signing in again", [this] { return shown(QStringLiteral("homeScreen")) != nullptr; });
  }

  bool _help() {
    click(find(QStringLiteral("railHelp")));
    if (!waitFor("the help page", [this] { return shown(QStringLiteral("helpSection")) != nullptr; })) return false;
    // Its sections come a turn each; the shot is of the whole guide.
    find<HelpScreen>(QStringLiteral("helpScreen"))->finishBuilding();
    shoot(QStringLiteral("help"), QStringLiteral("Help"));
    return true;
  }

  bool _settingsPage() {
    click(find(QStringLiteral("railSettings")));
    if (!waitFor("the folders in Settings", [this] { return shown(QStringLiteral("folderRow")) != nullptr; })) {
      return false;
    }
    shoot(QStringLiteral("settings-folders"), QStringLiteral("Scan folders"));
    return true;
  }

  // Each section of the Settings column, scrolled to its top, and a legal document.
  bool _settingsSections() {
    auto* settings = find<SettingsScreen>(QStringLiteral("settingsPage"));
    if (settings == nullptr) return waitFor("the Settings screen", [] { return false; }, 0);
    settings->finishBuilding();
    using Section = SettingsScreen::Section;
    const std::tuple<Section, const char*, const char*> stops[] = {
        {Section::uploadPolicy, "settings-indexing-search", "Indexing and uploads"},
        {Section::appearance, "settings-appearance-startup", "Appearance"},
        {Section::aiIntegration, "settings-ai-integration", "AI Integration"},
        // The tour's desktop has no keyring: the section says where the session is kept.
        {Section::privacy, "settings-privacy-no-keyring", "Privacy"},
        {Section::legal, "settings-legal-about", "About Zentu"},
    };
    for (const auto& [section, name, title] : stops) {
      settings->scrollToSection(section);
      settle(800);
      if (section == Section::privacy && shown(QStringLiteral("signInStorageNote")) == nullptr) {
        _fault(QStringLiteral("%1: Privacy does not say that the session is kept in a file").arg(QLatin1String(name)));
      }
      shoot(QString::fromLatin1(name), QString::fromUtf8(title));
      if (section == Section::aiIntegration) {
        // The local MCP program is built beside the tour: the switch turns the snippet on.
        auto* ai = window().findChild<AiIntegrationSection*>();
        if (ai == nullptr) return waitFor("the AI Integration section", [] { return false; }, 0);
        ai->setIntegrationEnabled(true);
        if (!waitFor("the copy button", [this] { return shown(QStringLiteral("aiIntegrationCopy")) != nullptr; })) {
          return false;
        }
        settings->scrollToSection(section);
        settle(800);
        shoot(QStringLiteral("settings-ai-integration-on"), QStringLiteral("AI Integration"));
      }
    }
    click(find(QStringLiteral("legalTerms")));
    if (!waitFor("the terms", [this] { return shown(QStringLiteral("legalDocumentDialog")) != nullptr; })) return false;
    settle(500);
    shoot(QStringLiteral("settings-legal-terms"), QStringLiteral("Terms of Service"));
    click(shown(QStringLiteral("legalDocumentClose")));
    settle();
    return true;
  }

  // The tour's start is signed out, so no caption run or place job reaches its library: the
  // photo the panel opens on is given a description and a town in the store, as those jobs
  // would store them, so that the panel shows both.
  void _describeAndPlace(qint64 mediaId) {
    DatabaseService& store = _root.services()->store;
    store.updateCaption(mediaId, QStringLiteral("A narrow cobbled street climbing between tiled houses, with laundry "
                                                "hanging from the balconies and a yellow tram in the distance"));
    LocationRecord place;
    place.name = QStringLiteral("Lisbon");
    place.country = QStringLiteral("Portugal");
    place.countryCode = QStringLiteral("PT");
    place.latitude = 38.71667;
    place.longitude = -9.13333;
    place.createdAt = QDateTime::currentSecsSinceEpoch();
    const qint64 placeId = store.insertLocation(place);
    store.linkMediaLocation(mediaId, placeId);
    store.refreshLocationCount(placeId);
  }

  // The face work is not part of the tour's library: a few people are made up in the store from
  // the library's own photos (their faces boxed in the middle of each picture), so that the
  // People pages have something to list.
  void _seedPeople() {
    DatabaseService& store = _root.services()->store;
    store.setFaceClusteringEnabled(true);
    store.setFaceClusteringAdvancedAcknowledged();
    std::vector<qint64> photos;
    for (const MediaItem& item : store.getMediaUnderFolder(QFileInfo(_settings.library).canonicalFilePath())) {
      if (item.id && item.mediaType == QStringLiteral("image") && item.thumbnailPath) photos.push_back(*item.id);
    }
    const std::pair<const char*, int> people[] = {{"Ada Lovelace", 14}, {"Charles", 9}, {"", 6},  {"", 4},
                                                  {"Grace", 1},         {"", 1},        {"", 1}, {"Mallory", 3}};
    size_t next = 0;
    for (const auto& [name, count] : people) {
      FaceCluster cluster;
      if (*name != '\0') cluster.name = QString::fromUtf8(name);
      cluster.createdAt = 1;
      const qint64 id = store.insertFaceCluster(cluster);
      for (int i = 0; i < count && next < photos.size(); ++i, ++next) {
        FaceRecord face;
        face.mediaId = photos[next];
        face.bboxX = 0.35;
        face.bboxY = 0.3;
        face.bboxW = face.bboxH = 0.3;
        face.clusterId = id;
        const qint64 faceId = store.insertFace(face);
        if (i == 0) store.setRepresentativeFace(id, faceId);
      }
      store.refreshFaceClusterCount(id);
      if (QByteArray(name) == "Mallory") store.setFaceClusterHidden(id, true);
    }
    // One photo the sideways probe took for a quarter turn, so the section lists a suspect.
    if (photos.size() > 60) store.setRotationProbeState(photos[60], 2);
  }

  bool _people() {
    auto* settings = find<SettingsScreen>(QStringLiteral("settingsPage"));
    if (settings == nullptr) return waitFor("the Settings screen", [] { return false; }, 0);
    auto* tile = find<people::PeopleEntryTile>(QStringLiteral("peopleEntryTile"));
    if (tile == nullptr) return waitFor("the People entry", [] { return false; }, 0);
    tile->refresh();
    settings->scrollToSection(SettingsScreen::Section::people);
    settle(800);
    shoot(QStringLiteral("settings-people-entry"), QStringLiteral("People in your photos"));
    tile->open();
    if (!waitFor("the People page", [this] { return shown(QStringLiteral("peopleSettingsPage")) != nullptr; })) {
      return false;
    }
    auto* page = shown<people::PeopleSettingsPage>(QStringLiteral("peopleSettingsPage"));
    people::FaceClusteringController& section = page->section().controller();
    if (!waitFor("the people's lists", [&section] { return !section.reading(); })) return false;
    settle(1000);  // the face crops are decoded off the loop
    shoot(QStringLiteral("people"), QStringLiteral("People"));
    section.toggleSeenOnce();
    section.toggleHidden();
    section.startSelecting();
    for (const FaceCluster& person : section.mainList()) {
      if (person.photoCount < 9) section.toggleSelected(*person.id);
    }
    settle(800);
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("peopleScroll"));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 3);
    shoot(QStringLiteral("people-select"), QStringLiteral("People"));
    section.cancelSelecting();
    people::AdvancedGroupingController& advanced = page->section().advanced();
    advanced.requestTapHeader();
    settle();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    shoot(QStringLiteral("people-advanced"), QStringLiteral("Advanced"));
    // The merge picker of the largest unnamed person.
    section.requestMerge(section.unnamedPeople().front());
    if (!waitFor("the merge picker", [this] { return shown(QStringLiteral("mergePickerDialog")) != nullptr; })) {
      return false;
    }
    settle(800);
    shoot(QStringLiteral("people-merge-picker"), QStringLiteral("Merge \"Unnamed\" into\u2026"));
    click(shown(QStringLiteral("mergePickerCancel")));
    settle();
    section.requestOpen(section.namedPeople().front());
    if (!waitFor("the person page", [this] { return shown(QStringLiteral("personPage")) != nullptr; })) return false;
    settle(1500);
    shoot(QStringLiteral("person-page"), QStringLiteral("Ada Lovelace"));
    shown<people::PersonPage>(QStringLiteral("personPage"))->goBack();
    return true;
  }

  // The Similar shots entry under People, and its page.
  bool _similarShots() {
    auto* settings = find<SettingsScreen>(QStringLiteral("settingsPage"));
    if (settings == nullptr) return waitFor("the Settings screen", [] { return false; }, 0);
    for (int page = 0; page < 3 && shown(QStringLiteral("peopleBackButton")) != nullptr; ++page) {
      click(shown(QStringLiteral("peopleBackButton")));
      settle();
    }
    auto* tile = find<shots::SimilarShotsEntryTile>(QStringLiteral("similarShotsEntryTile"));
    if (tile == nullptr) return waitFor("the Similar shots entry", [] { return false; }, 0);
    settings->scrollToSection(SettingsScreen::Section::similarShots);
    settle(800);
    shoot(QStringLiteral("settings-similar-shots-entry"), QStringLiteral("Near-duplicates and bursts"));
    tile->open();
    if (!waitFor("the Similar shots page", [this] { return shown(QStringLiteral("similarShotsPage")) != nullptr; })) {
      return false;
    }
    auto* page = shown<shots::SimilarShotsPage>(QStringLiteral("similarShotsPage"));
    if (!waitFor("the similar shots", [page] { return !page->controller().loading(); })) return false;
    settle(1000);  // the thumbnails are decoded off the loop
    shoot(QStringLiteral("similar-shots"), QStringLiteral("Similar shots"));
    click(shown(QStringLiteral("similarShotsBackButton")));
    settle();
    return true;
  }

  // The cloud sections and the account: the cloud mode off, its question, on with a token and
  // the folder switches, the token shown once; the account section, its devices, the two
  // deletion questions and the sign-in screen after the deletion.
  bool _cloudAndAccount() {
    auto* settings = find<SettingsScreen>(QStringLiteral("settingsPage"));
    auto* cloud = find<CloudAiAccessSection>(QStringLiteral("cloudAiAccessSection"));
    if (settings == nullptr || cloud == nullptr) return waitFor("the Cloud AI Access section", [] { return false; }, 0);
    // Back to the settings column, from wherever the tour stands.
    click(find(QStringLiteral("railSettings")));
    settle();
    for (int page = 0; page < 3 && shown(QStringLiteral("peopleBackButton")) != nullptr; ++page) {
      click(shown(QStringLiteral("peopleBackButton")));
      settle();
    }
    if (!waitFor("the cloud status", [this] { return shown(QStringLiteral("cloudEnable")) != nullptr; })) return false;
    settings->scrollToSection(SettingsScreen::Section::cloudAiAccess);
    settle(800);
    shoot(QStringLiteral("settings-cloud-off"), QStringLiteral("Cloud AI Access"));
    click(shown(QStringLiteral("cloudEnable")));
    if (!waitFor("the enable question", [this] { return shown(QStringLiteral("enableCloudDialog")) != nullptr; })) {
      return false;
    }
    shoot(QStringLiteral("settings-cloud-enable-question"), QStringLiteral("Enable Cloud AI Access?"));
    click(shown(QStringLiteral("questionConfirm")));
    if (!waitFor("the cloud mode on", [this] {
          auto* off = shown<QAbstractButton>(QStringLiteral("cloudTurnOff"));
          return off != nullptr && off->isEnabled();
        })) {
      return false;
    }
    click(shown(QStringLiteral("cloudGenerateToken")));
    if (!waitFor("the token name", [this] { return shown(QStringLiteral("tokenLabelDialog")) != nullptr; })) return false;
    shown<QLineEdit>(QStringLiteral("tokenLabelField"))->setText(QStringLiteral("Claude web"));
    shoot(QStringLiteral("settings-cloud-token-name"), QStringLiteral("Name this device"));
    click(shown(QStringLiteral("tokenLabelGenerate")));
    if (!waitFor("the token", [this] { return shown(QStringLiteral("tokenShownDialog")) != nullptr; })) return false;
    shoot(QStringLiteral("settings-cloud-token-once"), QStringLiteral("Your AI app token"));
    click(shown(QStringLiteral("tokenShownDone")));
    if (!waitFor("the token list", [this] { return shown(QStringLiteral("tokenRow")) != nullptr; })) return false;
    settings->scrollToSection(SettingsScreen::Section::cloudAiAccess);
    settle(800);
    shoot(QStringLiteral("settings-cloud-on"), QStringLiteral("Cloud AI Access"));
    settings->scrollToSection(SettingsScreen::Section::cloudFolderAccess);
    settle(800);
    shoot(QStringLiteral("settings-folder-access"), QStringLiteral("Folder access"));
    settings->scrollToSection(SettingsScreen::Section::account);
    settle(800);
    shoot(QStringLiteral("settings-account"), QStringLiteral("Account"));
    // The user's phone and another computer, as they would have registered themselves.
    ApiService& api = _root.services()->api;
    (void)QCoro::waitFor(api.registerDevice(QStringLiteral("tour-phone"), QStringLiteral("Ada's iPhone"), QStringLiteral("ios")));
    (void)QCoro::waitFor(api.registerDevice(QStringLiteral("tour-laptop"), std::nullopt, QStringLiteral("macos")));
    click(shown(QStringLiteral("accountDevices")));
    if (!waitFor("the devices", [this] { return shown(QStringLiteral("deviceRow")) != nullptr; })) return false;
    shoot(QStringLiteral("settings-devices"), QStringLiteral("Devices"));
    shown(QStringLiteral("devicesPage"))->deleteLater();
    settle();
    click(shown(QStringLiteral("accountDelete")));
    if (!waitFor("the deletion question", [this] { return shown(QStringLiteral("deleteScopeDialog")) != nullptr; })) {
      return false;
    }
    shoot(QStringLiteral("settings-delete-scope-waiting"), QStringLiteral("Delete your account?"));
    if (!waitFor("the armed deletion question", [this] {
          auto* confirm = shown<QAbstractButton>(QStringLiteral("deleteScopeConfirm"));
          return confirm != nullptr && confirm->isEnabled();
        })) {
      return false;
    }
    shoot(QStringLiteral("settings-delete-scope-armed"), QStringLiteral("Delete your account?"));
    click(shown(QStringLiteral("deleteScopeConfirm")));
    if (!waitFor("the typed confirmation", [this] { return shown(QStringLiteral("typedDeleteDialog")) != nullptr; })) {
      return false;
    }
    shown<QLineEdit>(QStringLiteral("typedDeleteField"))->setText(QStringLiteral("DELETE"));
    shoot(QStringLiteral("settings-delete-typed"), QStringLiteral("Type DELETE to confirm"));
    // The last stop: the account is deleted and the window goes back to signing in.
    click(shown(QStringLiteral("typedDeleteConfirm")));
    if (!waitFor("the sign-in screen after the deletion",
                 [this] { return shown(QStringLiteral("authScreen")) != nullptr; })) {
      return false;
    }
    // Not shot: the account's address goes with it, so the screen is the first sign-in's
    // (03-sign-in), which the tour would take for a stale shot. The library kept shows next.
    return true;
  }

  // The library without an account: the notes on the cloud features; then the folder removed,
  // Home with no folder, with a folder in which nothing was found, and the error of adding that
  // folder again.
  bool _withoutAccount() {
    click(shown(QStringLiteral("authWithoutAccount")));
    if (!waitFor("Home without an account", [this] { return shown(QStringLiteral("homeScreen")) != nullptr; })) {
      return false;
    }
    settle(1500);
    shoot(QStringLiteral("home-without-account"), kHomeIdleTitle);
    click(find(QStringLiteral("railAssistant")));
    if (!waitFor("the assistant's note", [this] { return shown(QStringLiteral("needsAccountNote")) != nullptr; })) {
      return false;
    }
    settle(600);
    shoot(QStringLiteral("assistant-without-account"), QStringLiteral("From your assistant"));
    click(find(QStringLiteral("railSettings")));
    if (!waitFor("Settings", [this] { return shown(QStringLiteral("settingsPage")) != nullptr; })) return false;
    auto* settings = shown<SettingsScreen>(QStringLiteral("settingsPage"));
    using Section = SettingsScreen::Section;
    const std::tuple<Section, const char*, const char*> stops[] = {
        {Section::cloudAiAccess, "settings-cloud-without-account", "Cloud AI Access"},
        {Section::account, "settings-account-without-account", "Account"}};
    for (const auto& [section, name, title] : stops) {
      settings->scrollToSection(section);
      settle(800);
      shoot(QString::fromLatin1(name), QString::fromUtf8(title));
    }
    settings->scrollToSection(Section::scanFolders);
    settle(800);
    if (auto* remove = shown(QStringLiteral("removeFolderButton")); remove != nullptr) {
      click(remove);
      if (!waitFor("the removal question", [this] { return shown(QStringLiteral("questionConfirm")) != nullptr; })) {
        return false;
      }
      settle(400);
      shoot(QStringLiteral("settings-remove-folder-question"), QStringLiteral("Remove \u201cPictures\u201d?"));
      click(shown(QStringLiteral("questionConfirm")));
      if (!waitFor("no folder", [this] { return shown(QStringLiteral("foldersEmptyState")) != nullptr; }, 60'000)) {
        return false;
      }
      settle(800);
      shoot(QStringLiteral("settings-no-folders"), QStringLiteral("No folders yet."));
      click(find(QStringLiteral("railHome")));
      if (!waitFor("Home's Add a folder", [this] { return _homeAddFolder() != nullptr; })) {
        return false;
      }
      settle(800);
      shoot(QStringLiteral("home-no-folders"), QStringLiteral("No folders configured."));
    }
    // (A deletion that took the library with it leaves Home without folders: its shot is the first.)
    click(find(QStringLiteral("railHome")));
    if (!waitFor("Home's Add a folder", [this] { return _homeAddFolder() != nullptr; })) {
      return false;
    }

    const QString empty = QDir(QDir::homePath()).filePath(QStringLiteral("Empty album"));
    QDir().mkpath(empty);
    _answerFolderDialogs(empty);
    click(_homeAddFolder());
    if (!waitFor("the nothing-indexed card", [this] { return shown(QStringLiteral("homeNothingIndexedCard")) != nullptr; },
                 60'000)) {
      return false;
    }
    settle(800);
    shoot(QStringLiteral("home-nothing-indexed"), QStringLiteral("didn't find any photos or videos yet"), {QStringLiteral("homeNothingIndexedCard")});
    auto* home = window().findChild<HomeController*>();
    if (home == nullptr) return waitFor("the Home controller", [] { return false; }, 0);
    _answerFolderDialogs(empty);
    home->addFolder();
    if (!waitFor("Home's error", [this] { return shown(QStringLiteral("homeErrorBanner")) != nullptr; })) return false;
    // The error takes the notice row; opened, the row shows the notice under it as well.
    auto* notices = window().findChild<NoticeStack*>();
    if (notices != nullptr) notices->setExpanded(true);
    settle(800);
    shoot(QStringLiteral("home-folder-error"), QStringLiteral("didn't find any photos or videos yet"), {QStringLiteral("homeErrorBanner"), QStringLiteral("homeNothingIndexedCard")});
    if (notices != nullptr) notices->setExpanded(false);
    return true;
  }

  // Places, trips and searches that an assistant on this computer ran, written to the store as
  // the place job, the trip job and the local MCP program would write them.
  void _seedAssistantAndPlaces() {
    DatabaseService& store = _root.services()->store;
    std::vector<MediaItem> photos;
    for (const MediaItem& item : store.getMediaUnderFolder(QFileInfo(_settings.library).canonicalFilePath())) {
      if (item.id && item.mediaType == QStringLiteral("image")) photos.push_back(item);
    }
    if (photos.size() < 60) return;
    const std::tuple<const char*, const char*, const char*, int> places[] = {
        {"Porto", "Portugal", "PT", 12}, {"Paris", "France", "FR", 9}, {"Lyon", "France", "FR", 5}, {"Nara", "Japan", "JP", 7}};
    size_t next = 20;
    for (const auto& [name, country, code, count] : places) {
      LocationRecord place;
      place.name = QString::fromUtf8(name);
      place.country = QString::fromUtf8(country);
      place.countryCode = QString::fromUtf8(code);
      place.createdAt = 1;
      const qint64 id = store.insertLocation(place);
      for (int i = 0; i < count; ++i) store.linkMediaLocation(*photos[next++].id, id);
      store.refreshLocationCount(id);
    }
    constexpr qint64 kPortoStart = 1'680'000'000;
    const qint64 porto = store.insertTrip(QStringLiteral("Weekend in Porto"), kPortoStart, kPortoStart + 3 * 86'400,
                                          std::nullopt, 8, 1);
    for (int i = 0; i < 8; ++i) store.linkMediaTrip(*photos[next++].id, porto);
    // A trip as the trip job makes one with no place to name it after: its photos carry no
    // position, so no place job names one either, and it is named after its dates.
    std::vector<const MediaItem*> unplaced;
    for (; unplaced.size() < 6 && next < photos.size(); ++next) {
      if (!photos[next].metadata.latitude && photos[next].metadata.dateTaken) unplaced.push_back(&photos[next]);
    }
    if (!unplaced.empty()) {
      const auto [first, last] = std::minmax_element(unplaced.begin(), unplaced.end(), [](const MediaItem* a, const MediaItem* b) {
        return *a->metadata.dateTaken < *b->metadata.dateTaken;
      });
      const qint64 start = *(*first)->metadata.dateTaken;
      const qint64 end = *(*last)->metadata.dateTaken;
      const qint64 id = store.insertTrip(QString::fromStdString(composeTripName(start, end, std::nullopt, std::nullopt)),
                                         start, end, std::nullopt, qint64(unplaced.size()), 1);
      for (const MediaItem* photo : unplaced) store.linkMediaTrip(*photo->id, id);
      _tripWithoutPlaces = {id, int(unplaced.size())};
    }
    const std::tuple<const char*, const char*, int, int> searches[] = {
        {"search_photos", "sunset over the river", 6, 0},
        {"find_similar", "", 4, 3600},
        {"query_media", "photos from Porto last spring", 12, 7200},
        {"list_recent_photos", "", 20, 86'400},
        {"some_new_tool", "", 1, 90'000}};
    // More than the page lists at once, so that it offers them all.
    const char* more[] = {"boats in the harbour", "my sister's wedding", "snow in the mountains", "the red bicycle",
                          "breakfast on the terrace", "fireworks", "the old lighthouse", "a cat asleep on a chair",
                          "tram in the rain", "market stalls", "the beach at low tide", "graduation day"};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    size_t first = 0;
    for (const auto& [tool, query, count, age] : searches) {
      QStringList hashes;
      for (int i = 0; i < count && first < photos.size(); ++i) hashes << photos[first++].fileHash;
      hashes << QString(64, QLatin1Char('f'));  // one this library does not hold
      store.rawSelect(QStringLiteral("INSERT INTO local_assistant_searches (tool_name, query_text, file_hashes, "
                                     "result_count, created_at) VALUES (?, ?, ?, ?, ?)"),
                      {QString::fromUtf8(tool), *query ? SqlValue(QString::fromUtf8(query)) : SqlValue(),
                       QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(hashes)).toJson(QJsonDocument::Compact)),
                       qint64{count}, now - age});
    }
    qint64 age = 100'000;
    for (const char* query : more) {
      const QString hash = photos[(first++) % photos.size()].fileHash;
      store.rawSelect(QStringLiteral("INSERT INTO local_assistant_searches (tool_name, query_text, file_hashes, "
                                     "result_count, created_at) VALUES ('search_photos', ?, ?, 1, ?)"),
                      {QString::fromUtf8(query), QStringLiteral("[\"%1\"]").arg(hash), now - (age += 40'000)});
    }
  }

  // Favourites and collections an assistant made, as the library keeps its copy of the cloud's
  // (the copy the screen shows while the cloud mode is off, as it is here).
  void _seedOrganization() {
    DatabaseService& store = _root.services()->store;
    std::vector<QString> hashes;
    for (const MediaItem& item : store.getMediaUnderFolder(QFileInfo(_settings.library).canonicalFilePath())) {
      if (item.mediaType == QStringLiteral("image")) hashes.push_back(item.fileHash);
    }
    if (hashes.size() < 20) return;
    AssistantOrganization organization;
    for (size_t i = 0; i < 7; ++i) organization.favorites.push_back({hashes[i], QStringLiteral("2026-03-01T10:00:00Z")});
    AssistantCollection walks{2, QStringLiteral("Harbour walks"), QStringLiteral("2026-03-02T10:00:00Z"), {}};
    for (size_t i = 7; i < 12; ++i) walks.items.push_back({hashes[i], std::nullopt});
    // A long name, to see it cut on its one line.
    AssistantCollection birthday{
        1, QStringLiteral("Grandmother\u2019s birthday in the garden, with the whole family and the neighbours"),
        std::nullopt, {{hashes[12], std::nullopt}}};
    organization.collections = {walks, birthday};
    store.replaceAssistantOrganization(organization);
  }

  // The cards of the assistant's favourites and collections, and a collection opened on Home.
  bool _assistantOrganization() {
    if (!waitFor("the favourites card", [this] { return shown(QStringLiteral("assistantFavoritesCard")) != nullptr; })) {
      return false;
    }
    if (auto* list = find<QScrollArea>(QStringLiteral("assistantList")); list != nullptr) {
      list->ensureWidgetVisible(shown(QStringLiteral("assistantFavoritesCard")), 0, 80);
    }
    settle(600);
    shoot(QStringLiteral("assistant-favorites-collections"), QStringLiteral("Favorites and collections"));
    click(shown(QStringLiteral("assistantCollectionCard")));
    if (!waitFor("the collection's photos", [this] { return shown(QStringLiteral("homeBackToAssistantButton")) != nullptr; })) {
      return false;
    }
    settle(1500);
    shoot(QStringLiteral("home-from-collection"), QStringLiteral("Harbour walks"));
    click(shown(QStringLiteral("homeBackToAssistantButton")));
    return waitFor("the assistant again", [this] { return shown(QStringLiteral("assistantSearchCard")) != nullptr; });
  }

  // All the assistant's searches in their own dialog, and the MCP reference further down the page.
  bool _assistantPage() {
    click(shown(QStringLiteral("assistantShowAll")));
    if (!waitFor("all the searches", [this] { return shown(QStringLiteral("assistantAllSearches")) != nullptr; })) {
      return false;
    }
    settle(600);
    shoot(QStringLiteral("assistant-all-searches"), QStringLiteral("Assistant searches"));
    shown(QStringLiteral("assistantAllSearches"))->close();
    settle();
    auto* list = find<QScrollArea>(QStringLiteral("assistantList"));
    QWidget* reference = shown(QStringLiteral("assistantReference"));
    if (list == nullptr || reference == nullptr) return waitFor("the MCP reference", [] { return false; }, 0);
    list->verticalScrollBar()->setValue(reference->mapTo(list->widget(), QPoint(0, 0)).y() - 16);
    settle(600);
    shoot(QStringLiteral("assistant-mcp-reference"), QStringLiteral("What Zentu exposes"));
    list->verticalScrollBar()->setValue(0);
    return true;
  }

  // The paste row: Open on nothing, which keeps the quiet hint, and a code that cannot be read,
  // which says what to do.
  bool _assistantPasteErrors() {
    auto* list = find<QScrollArea>(QStringLiteral("assistantList"));
    auto* field = shown<QLineEdit>(QStringLiteral("assistantPasteField"));
    if (list == nullptr || field == nullptr) return waitFor("the paste row", [] { return false; }, 0);
    struct Paste {
      QString text;
      const char* name;
      const char* line;  // the line under the field that this paste shows
    };
    const Paste pastes[] = {{QString(), "assistant-paste-empty", "assistantPasteHint"},
                            {QStringLiteral("ZNTU1:not-a-code"), "assistant-paste-unreadable", "assistantPasteError"}};
    for (const Paste& paste : pastes) {
      field->setText(paste.text);
      click(shown(QStringLiteral("assistantPasteOpen")));
      if (!waitFor("the line under the paste field",
                   [&] { return shown<QLabel>(QString::fromLatin1(paste.line)) != nullptr; })) {
        return false;
      }
      // Once the page has laid out its new line: the row at the foot of the list.
      settle(400);
      list->ensureWidgetVisible(field, 0, 160);
      settle(400);
      shoot(QString::fromLatin1(paste.name), QStringLiteral("Paste a handoff code"), {QStringLiteral("assistantPasteError")});
    }
    field->clear();
    settle(200);
    return true;
  }

  bool _assistantAndBrowse() {
    _seedPeople();  // the browse's People menu lists them too
    _seedAssistantAndPlaces();
    _seedOrganization();
    click(find(QStringLiteral("railAssistant")));
    if (!waitFor("the assistant's searches", [this] { return shown(QStringLiteral("assistantSearchCard")) != nullptr; })) {
      return false;
    }
    settle(800);
    shoot(QStringLiteral("assistant"), QStringLiteral("From your assistant"));
    if (!_assistantPage()) return false;
    if (!_assistantOrganization()) return false;
    if (!_assistantPasteErrors()) return false;
    if (auto* list = find<QScrollArea>(QStringLiteral("assistantList")); list != nullptr) {
      list->verticalScrollBar()->setValue(0);
    }

    click(shown(QStringLiteral("assistantSearchCard")));
    if (!waitFor("the handed-over photos", [this] { return shown(QStringLiteral("homeBackToAssistantButton")) != nullptr; })) {
      return false;
    }
    settle(1500);
    shoot(QStringLiteral("home-from-assistant"), QStringLiteral("From your assistant"));

    // A search run through the cloud can name photos that only the user's phone holds.
    auto* home = window().findChild<HomeController*>();
    if (home == nullptr) return waitFor("the Home controller", [] { return false; }, 0);
    HandoffBrowseFilter remote = *home->browse().handoff();
    remote.label = QStringLiteral("the harbour at dusk");
    remote.requestedCount += 2;
    remote.remoteEntries = {
        RemoteResultEntry{QStringLiteral("p-1"), {AvailabilityDevice{QStringLiteral("d-1"), QStringLiteral("ios"), QStringLiteral("Ada's iPhone")}}},
        RemoteResultEntry{QStringLiteral("p-2"), {AvailabilityDevice{QStringLiteral("d-2"), QStringLiteral("macos"), std::nullopt}}}};
    home->selectBrowseFilter(remote);
    settle(1500);
    auto* scroll = find<QScrollArea>(QStringLiteral("homeScroll"));
    if (auto* section = shown(QStringLiteral("homeRemoteSection")); section != nullptr && scroll != nullptr) {
      scroll->ensureWidgetVisible(section, 0, 40);
    }
    shoot(QStringLiteral("home-other-devices"), QStringLiteral("On your other devices"));
    click(find(QStringLiteral("homeClearFiltersButton")));
    home->reload();
    settle(800);

    // Each category: its menu's title (a row of the menu) and the title of the page it opens.
    struct Category {
      InsightCategory category;
      const char* name;
      const char* menuTitle;
      const char* pageTitle;
    };
    const Category categories[] = {
        {InsightCategory::people, "people", "Ada Lovelace", "Filtered Results: People (Ada Lovelace)"},
        {InsightCategory::locations, "locations", "Cape Town", "Filtered Results: Location"},
        {InsightCategory::countries, "countries", "South Africa", "Filtered Results: Country"},
        {InsightCategory::trips, "trips", "Weekend in Porto", "Filtered Results: Trip"}};
    auto* card = find<LibraryInsightsCard>(QStringLiteral("homeInsightsCard"));
    if (card == nullptr || !card->isVisible()) return waitFor("the insights card", [] { return false; }, 0);
    if (scroll != nullptr) scroll->ensureWidgetVisible(card, 0, 0);
    for (const auto& [category, name, menuTitle, pageTitle] : categories) {
      card->tapTile(category);
      if (!waitFor("a category's menu", [&] { return card->popover(category).isVisible(); })) return false;
      settle(600);
      shoot(QStringLiteral("home-browse-%1-menu").arg(QLatin1String(name)), QString::fromUtf8(menuTitle));
      card->popover(category).choose(0);
      if (!waitFor("the category's photos", [this] { return shown(QStringLiteral("homeResultsGrid")) != nullptr; })) {
        return false;
      }
      settle(1500);
      shoot(QStringLiteral("home-browse-%1").arg(QLatin1String(name)), QString::fromUtf8(pageTitle));
      if (category == InsightCategory::trips) {
        click(shown(QStringLiteral("homeRenameTripButton")));
        if (!waitFor("the trip's rename dialog", [this] { return shown(QStringLiteral("tripRenameDialog")) != nullptr; })) {
          return false;
        }
        shoot(QStringLiteral("home-trip-rename"), QStringLiteral("Rename trip"));
        click(shown(QStringLiteral("tripRenameCancel")));
        settle();
        card->tapTile(category);  // the filter goes
        settle(400);
        if (!_tripWithoutPlacesOpened(*card)) return false;
      }
      card->tapTile(category);  // its own tile takes the filter away
      settle(400);
    }
    return true;
  }

  // The trip named after no place, chosen from the trips' menu: its page with all its photos.
  bool _tripWithoutPlacesOpened(LibraryInsightsCard& card) {
    const auto [id, count] = _tripWithoutPlaces;
    card.tapTile(InsightCategory::trips);
    CategoryPopover& menu = card.popover(InsightCategory::trips);
    auto row = [&menu, id]() -> std::optional<size_t> {
      const std::vector<CategoryItem> items = menu.filteredItems();
      for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].id == id) return i;
      }
      return std::nullopt;
    };
    if (!waitFor("the trip without places in the trips' menu", [&] { return menu.isVisible() && row().has_value(); })) {
      return false;
    }
    settle(400);
    const std::optional<size_t> chosen = row();
    if (!chosen) return waitFor("the trip without places still in the menu", [] { return false; }, 0);
    menu.choose(*chosen);
    if (!waitFor("the trip's photos", [&] {
          auto* grid = shown<QAbstractItemView>(QStringLiteral("homeResultsGrid"));
          return grid != nullptr && grid->model()->rowCount() == count;
        })) {
      return false;
    }
    settle(1500);  // thumbnails are decoded off the loop
    shoot(QStringLiteral("home-browse-trip-without-places"), QStringLiteral("Filtered Results: Trip"));
    return true;
  }

  BackgroundIndexer& _indexer() { return _root.services()->indexer; }

  TourHost& _host;
  AppRoot& _root;
  Settings _settings;
  int _stop = 0;
  int _shots = 0;
  QString _title;  // the one the current stop must show
  QString _stopName;  // the current stop's, without its number
  QStringList _notices;  // the ones the current stop is about
  std::map<QString, QStringList> _noticeTexts;  // every notice's texts seen so far, by its name
  std::vector<QJsonObject> _manifest;  // a line for each shot written
  std::pair<qint64, int> _tripWithoutPlaces{0, 0};  // its id and photo count
  QStringList _faults;
  std::map<QByteArray, QString> _digests;  // each shot's pixels, to its file
};

std::optional<Settings> parse(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Shoots every screen of Zentu in the light and the dark theme."));
  const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the PNGs."), QStringLiteral("folder"));
  const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Empty application folder."),
                                QStringLiteral("folder"));
  const QCommandLineOption cloud(QStringLiteral("cloud"), QStringLiteral("Cloud service base URL."),
                                 QStringLiteral("url"));
  const QCommandLineOption assets(QStringLiteral("assets"), QStringLiteral("The installed assets."),
                                  QStringLiteral("folder"));
  const QCommandLineOption library(QStringLiteral("library"), QStringLiteral("Folder the onboarding adds."),
                                   QStringLiteral("folder"));
  const QCommandLineOption darkFirstOpen(
      QStringLiteral("dark-first-open"),
      QStringLiteral("Shoot only the first open of the new library, on a desktop dark from the start."));
  parser.addOptions({out, data, cloud, assets, library, darkFirstOpen});
  parser.addHelpOption();
  parser.process(arguments);
  Settings settings{parser.value(out),    parser.value(data),    parser.value(cloud),
                    parser.value(assets), parser.value(library), parser.isSet(darkFirstOpen)};
  if (settings.out.isEmpty() || settings.data.isEmpty() || settings.cloud.isEmpty() || settings.library.isEmpty()) {
    std::fprintf(stderr, "screen tour: --out, --data, --cloud and --library are required\n");
    return std::nullopt;
  }
  return settings;
}

}  // namespace
}  // namespace zentu::tour

int main(int argc, char** argv) {
  using namespace zentu;
  // The folder dialog as widgets, so that the tour can answer it.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication application(argc, argv);
  std::optional<tour::Settings> settings = tour::parse(QApplication::arguments());
  if (!settings) return 2;
  QDir().mkpath(settings->out);
  QDir().mkpath(settings->data);

  tour::TourHost host(settings->assets);
  host.setDark(settings->darkFirstOpen);
  tour::FirstOpenHold firstOpen;
  AppRoot::Options options;
  options.folders = AppFolders(settings->data);
  options.clock = std::make_shared<SystemClock>();
  options.cloudBaseUrl = settings->cloud;
  // The stand-in on its free port is the object store too.
  options.modelStoreUrl = settings->cloud;
  options.rootWidget = &buildRootWidget;
  // The tour's desktop has no keyring, as some have: the program's own store keeps the session in
  // the owner-only file.
  options.openSecureStorage = [](AppFolders folders, DatabaseService&) -> QCoro::Task<std::unique_ptr<SecureStorage>> {
    folders.ensureAppFolder();
    auto noKeyring = [](KeyringAccess) -> QCoro::Task<SecretServiceProtector::Opened> {
      co_return SecretServiceProtector::Opened{nullptr, QStringLiteral("no keyring on this desktop")};
    };
    co_return std::make_unique<DesktopSecureStorage>(QDir(folders.appFolder()).absolutePath(), noKeyring);
  };
  options.whileLibraryUpdates = firstOpen.hook();
  // The build's own version, as the program shows it in About.
  options.versionText = QStringLiteral(ZENTU_VERSION_TEXT);
  AppRoot root(host, std::move(options));
  tour::Tour tour(host, root, *settings);

  int exitCode = 0;
  bool preparingShot = false;
  QObject::connect(&root, &AppRoot::startupFailed, &application, [&exitCode](const QString& reason) {
    std::fprintf(stderr, "screen tour: start-up failed: %s\n", qPrintable(reason));
    exitCode = 1;
    QApplication::exit(1);
  });
  QObject::connect(&root, &AppRoot::started, &application, [&] {
    // On the next turn, out of the start-up's own call.
    QTimer::singleShot(0, &application, [&] {
      const bool done = settings->darkFirstOpen ? tour.firstOpenOnly(preparingShot) : preparingShot && tour.run();
      exitCode = done ? 0 : 1;
      // The shutdown the host would ask for: the watcher and the workers stop before the end.
      [](AppRoot& shuttingDown) -> QCoro::Task<void> {
        try {
          co_await shuttingDown.prepareToTerminate();
        } catch (...) {
          std::fprintf(stderr, "screen tour: the shutdown failed\n");
        }
        QApplication::exit();
      }(root);
    });
  });
  QTimer::singleShot(0, &root, [&] {
    auto running = root.start();
    (void)running;
    // The start waits on the held open now.
    QTimer::singleShot(0, &application, [&] { preparingShot = tour.libraryPreparing(firstOpen); });
  });
  application.exec();
  // The screens hold the root's services: they go first.
  qDeleteAll(host.window().findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  return exitCode;
}
