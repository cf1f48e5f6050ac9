// SPDX-License-Identifier: GPL-3.0-or-later
// zentu: the desktop host. One process per user session: it keeps the instance lock, registers
// the "zentu://" handler, shows the splash, loads the application through the engine, and opens
// the window that the application draws in. Closing the window ends the process through the
// shutdown handshake.

#include "engine/engine_controller.h"
#include "engine/host_side/fs_watcher_channel_server.h"
#include "host/activation_listener.h"
#include "host/activation_server.h"
#include "host/color_scheme.h"
#include "host/deep_link_forwarder.h"
#include "host/entry_arguments.h"
#include "host/host_window.h"
#include "host/lifecycle_call.h"
#include "host/program_command_line.h"
#include "host/shutdown_controller.h"
#include "host/single_instance.h"
#include "host/splash_process.h"
#include "host/termination_signals.h"
#include "host/url_scheme.h"
#include "host/window_placement.h"
#include "shared/log_text.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace host = zentu::host;
namespace engine = zentu::engine;

namespace {

constexpr std::chrono::seconds kSplashReapDelay(2);

// The path is absolute (read from /proc/self/exe).
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Why a second start could not hand its arguments over.
std::string handOverFailure(host::HandOver handOver, const std::string& socketPath) {
  if (handOver == host::HandOver::notListening) return "nothing listens on " + socketPath;
  if (handOver == host::HandOver::noAnswer) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(host::kHandOverWait).count();
    return "it did not answer within " + std::to_string(seconds) + " s";
  }
  return "it ended the connection without taking the arguments";
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is made: asking for the usage or the version touches nothing.
  host::ProgramCommandLine commandLine(QStringLiteral("zentu"),
                                       QStringLiteral("Zentu: your photos and videos, searchable on this computer."),
                                       QStringLiteral(ZENTU_VERSION_TEXT));
  commandLine.acceptToolkitOptions();
  commandLine.addArguments(
      QStringLiteral("file"),
      QStringLiteral("Photos and videos to open in the detail view, as paths or file:// addresses (a file outside "
                     "the library asks first whether to add its folder); a folder (a camera card's DCIM folder) "
                     "to add to the library; zentu:// links. In order; a running Zentu opens them."),
      QStringLiteral("[file|folder|link...]"));
  if (const std::optional<int> exitCode = commandLine.settle(argc, argv)) return *exitCode;
  // Made absolute here, in the folder they were typed in: a running instance may have started
  // from another one.
  std::vector<std::string> positional;
  for (const QString& argument : commandLine.positionalArguments()) positional.push_back(argument.toStdString());
  const std::vector<std::string> opened = host::openedArguments(positional, host::currentWorkingFolder());

  // Before any thread starts, and so for every program started from here: ONNX Runtime, which
  // the application loads, reports usage over the network unless this is set when it loads.
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
  // First, so that a signal to end waits for the orderly end instead of killing the process.
  host::TerminationSignals endSignals;
  // Before the widget application exists: it takes its own options out of argv.
  const std::vector<std::string> arguments = host::entryArgumentsFrom(argc, argv);

  const std::optional<host::XdgFolders> folders =
      host::xdgFolders(std::getenv("XDG_DATA_HOME"), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  // Decided here, before the toolkit starts and makes a missing runtime folder, by the rule every
  // start follows. Without a lock two instances would open one library: the program does not start.
  const std::string fallbackFolder = folders ? host::fallbackInstanceFolder(folders->dataHome) : std::string();
  const std::optional<std::string> instanceFolder =
      host::instanceFolder(std::getenv("XDG_RUNTIME_DIR"), ::getuid(), fallbackFolder);
  if (!instanceFolder) {
    std::fprintf(stderr,
                 "[zentu] cannot start: there is no folder of this user's alone for the single-instance lock "
                 "(XDG_RUNTIME_DIR is unset or not usable, and '%s' cannot be made one)\n",
                 zentu::escapeForLog(fallbackFolder.empty() ? std::string("(no home folder)") : fallbackFolder).c_str());
    return 1;
  }
  // Never released or destroyed: the kernel drops the lock when the process ends.
  auto* lock = new host::InstanceLock(host::instanceLockPath(*instanceFolder));
  if (lock->state() == host::InstanceLock::State::unavailable) {
    std::fprintf(stderr, "[zentu] cannot start: the single-instance lock '%s' cannot be taken\n",
                 zentu::escapeForLog(host::instanceLockPath(*instanceFolder)).c_str());
    return 1;
  }
  if (lock->state() == host::InstanceLock::State::heldElsewhere) {
    // A second start: the running instance gets the arguments and brings its window forward. It
    // says when it has them; a start that hears nothing says so rather than lose them quietly.
    host::logDeepLinks(opened);
    host::logOpenedFiles(opened);
    const std::string socketPath = host::activationSocketPath(*instanceFolder);
    const host::HandOver handOver =
        host::sendActivation(socketPath, {host::activationTokenFromEnvironment(), opened});
    if (handOver == host::HandOver::taken) return 0;
    std::fprintf(stderr, "[zentu] cannot hand over to the running instance: %s\n",
                 zentu::escapeForLog(handOverFailure(handOver, socketPath)).c_str());
    return 1;
  }
  // Listening at once: a second start from now on waits in the socket's queue for its answer.
  std::optional<host::ActivationListener> listener;
  listener.emplace(host::activationSocketPath(*instanceFolder));

  const std::optional<std::string> programPath = host::runningProgramPath();
  if (!programPath) {
    // The application library and the splash are found beside the program: without its own path
    // the program would load whatever lies in the current folder under those names.
    std::fprintf(stderr, "[zentu] cannot start: the program cannot read its own path (/proc/self/exe)\n");
    return 1;
  }
  // The installed program's links are handled by the menu's entry its package installed.
  if (folders &&
      !host::installedEntryHandlesScheme(*programPath, host::xdgDataDirs(std::getenv("XDG_DATA_DIRS")))) {
    host::registerUrlScheme(*programPath, *folders);
  }
  host::logDeepLinks(opened);
  host::logOpenedFiles(opened);

  const std::string programFolder = folderOf(*programPath);
  host::SplashProcess splash;
  splash.start(programFolder + "/zentu-splash");

  QApplication application(argc, argv);
  // The splash is another program, but the window stays hidden until the first frame and is
  // only hidden, never closed, at the end: nothing here may end the loop by closing windows.
  QApplication::setQuitOnLastWindowClosed(false);
  // The installed menu entry's name: on Wayland the window is matched to its entry (icon, name) by it.
  QGuiApplication::setDesktopFileName(QString::fromUtf8(host::kMenuEntryId));

  // The desktop's light or dark preference, asked for before the (slow) application load and
  // passed on to the application through the engine: its theme follows it.
  host::PortalColorSchemeSource portal;
  bool prefersDark = false;
  engine::EngineController* engineForScheme = nullptr;
  portal.watch([&prefersDark, &engineForScheme](host::ColorScheme scheme) {
    prefersDark = scheme == host::ColorScheme::dark;
    if (engineForScheme != nullptr) engineForScheme->setPlatformPrefersDark(prefersDark);
  });

  // Served before the (slow) application load, which holds up what waits in the queue.
  host::HostWindow* window = nullptr;
  // Links and files to open reach the application over its channel; those that come while it
  // loads wait.
  host::DeepLinkForwarder deepLinks;
  deepLinks.forwardOpened(opened);
  std::unique_ptr<host::ActivationServer> activation;
  if (listener) {
    activation = std::make_unique<host::ActivationServer>(
        std::move(*listener), [&window, &deepLinks](const host::ActivationRequest& request) {
          // A second start sends what it was asked to open, made absolute where it was typed.
          host::logDeepLinks(request.arguments);
          host::logOpenedFiles(request.arguments);
          deepLinks.forwardOpened(request.arguments);
          if (window != nullptr) window->activateFromSecondInstance();
        });
  }

  QStringList entryArguments;
  for (const std::string& argument : arguments) entryArguments.append(QString::fromStdString(argument));
  QString error;
  std::unique_ptr<engine::EngineController> controller = engine::EngineController::create(
      QString::fromStdString(programFolder + "/data"), entryArguments, &error);
  if (!controller || controller->view() == nullptr) {
    std::fprintf(stderr, "[zentu] cannot start: %s\n", zentu::escapeForLog(error.toStdString()).c_str());
    return 1;
  }

  controller->setPlatformPrefersDark(prefersDark);
  engineForScheme = controller.get();
  deepLinks.attach(controller->messenger());

  // The folder watcher the application asks for over its channels.
  engine::FsWatcherChannelServer folderWatcher(controller->messenger());

  std::unique_ptr<host::ShutdownController> shutdown;
  // The splash is asked to close without waiting for its end (it takes a loaded machine a tenth of
  // a second, all of it on the UI thread, at the first frame); it is reaped a moment later.
  const auto closeSplash = [&splash] {
    if (splash.close(std::chrono::milliseconds(0))) return;
    QTimer::singleShot(kSplashReapDelay, [&splash] { splash.close(std::chrono::milliseconds(0)); });
  };
  host::HostWindow hostWindow(closeSplash, [&shutdown] { shutdown->startShutdown(); });
  window = &hostWindow;
  // Without a home there is nowhere to keep it: every start then opens at the default place.
  std::optional<host::WindowPlacementFiles> placementFiles;
  if (folders) {
    placementFiles = host::WindowPlacementFiles::standard(QString::fromStdString(folders->configHome),
                                                          QString::fromStdString(folders->dataHome));
    if (const std::optional<host::WindowPlacement> stored = placementFiles->load()) {
      QList<QRect> screens;
      for (const QScreen* screen : QGuiApplication::screens()) screens.append(screen->availableGeometry());
      if (const auto fitted = host::placementOnScreens(*stored, screens)) hostWindow.restorePlacement(*fitted);
    }
  }
  host::ShutdownController::Hooks hooks;
  hooks.hideWindow = [&hostWindow, &placementFiles] {
    // Taken while the window is still where the user left it.
    if (placementFiles) placementFiles->save(hostWindow.placement());
    hostWindow.hide();
  };
  hooks.beforeNotifying = [&folderWatcher] { folderWatcher.stopWatching(); };
  hooks.sendPrepareToTerminate = [&controller](std::function<void()> answered) {
    controller->messenger().send(host::kLifecycleChannel, host::prepareToTerminateCall(),
                                 [answered = std::move(answered)](const engine::Bytes&) { answered(); });
  };
  hooks.sendExitRequest = [&controller](std::function<void()> answered) {
    controller->messenger().send(host::kLifecycleChannel, host::requestAppExitCall(),
                                 [answered = std::move(answered)](const engine::Bytes&) { answered(); });
  };
  shutdown = std::make_unique<host::ShutdownController>(std::move(hooks));
  endSignals.listen([&shutdown](const char* name) { shutdown->startShutdown(name); });

  hostWindow.setContent(controller->view());
  controller->setNextFrameCallback([&hostWindow] { hostWindow.firstFrameDrawn(); });
  controller->forceRedraw();

  const int exitCode = QApplication::exec();
  window = nullptr;
  engineForScheme = nullptr;
  return exitCode;
}
