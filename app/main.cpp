// SPDX-License-Identifier: GPL-3.0-or-later
// The application library's entry, zentu_app_main, which the engine calls once it has started.

#include "app/main.h"

#include "app/app_root.h"
#include "app/root_widget.h"
#include "app/screens/shell/deep_link_router.h"
#include "app/services/ingest/platform_fs_event_transport.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "engine/app_side/deep_link_channel.h"
#include "engine/app_side/fs_watcher_channel_client.h"
#include "engine/app_side/lifecycle_channel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace zentu {
namespace {

AppRoot::Options standardOptions(AppRoot::RootWidgetFactory rootWidget) {
  AppRoot::Options options;
  options.folders = AppFolders::standard();
  options.clock = std::make_shared<SystemClock>();
  options.rootWidget = std::move(rootWidget);
  options.versionText = QStringLiteral(ZENTU_VERSION_TEXT);
  options.watchUiThread = true;
  return options;
}

void startRoot(AppRoot* root) {
  // On the loop's next turn: the entry returns at once and start-up goes on from there.
  QTimer::singleShot(0, root, [root] {
    auto running = root->start();
    (void)running;
  });
}

}  // namespace

QWidget* placeholderRootWidget(AppServices&) {
  auto* label = new QLabel(QStringLiteral("Zentu"));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

namespace {

// What the entry makes for as long as the engine serves the application: the watcher's channels
// to the host, the composition root, and the answers to the host's exit request and its
// "prepareToTerminate". The engine owns it and deletes it before its channels go. Members go in
// reverse order: the lifecycle channel first, the channels to the host last.
class EngineEntry final : public QObject {
 public:
  explicit EngineEntry(engine::AppHost& host)
      : _watcherChannels(host.messenger()),
        _deepLinkChannel(
            host.messenger(), [this](const std::string& link) { _deepLinks.receive(link); },
            [this](const std::string& path) { _deepLinks.receiveFile(path); }),
        _root(host, rootOptions()),
        _lifecycle(host.messenger(), [this] { return _root.prepareToTerminate(); },
                   [this] { return _root.answerExitRequest(); }) {
    QObject::connect(&_root, &AppRoot::startupFailed, QCoreApplication::instance(), [] { QCoreApplication::exit(1); });
    startRoot(&_root);
  }

 private:
  AppRoot::Options rootOptions() {
    AppRoot::Options options = standardOptions(&buildRootWidget);
    // The host watches the folders; the watcher reaches it over the engine's channels.
    options.watcherTransport = [this]() -> std::unique_ptr<FsEventTransport> {
      return std::make_unique<PlatformFsEventTransport>(_watcherChannels);
    };
    options.deepLinks = &_deepLinks;
    return options;
  }

  engine::FsWatcherChannelClient _watcherChannels;
  // Links and files to open from the host wait here while the window starts; the router
  // outlives the root.
  DeepLinkRouter _deepLinks;
  engine::DeepLinkChannel _deepLinkChannel;
  AppRoot _root;
  engine::LifecycleChannel _lifecycle;
};

}  // namespace
}  // namespace zentu

extern "C" __attribute__((visibility("default"))) int zentu_app_main(zentu::engine::AppHost* host, int argc,
                                                                     const char* const* argv) {
  (void)argc;
  (void)argv;  // the engine's entry arguments are not read
  if (host == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return 1;
  host->adopt(new zentu::EngineEntry(*host));
  return 0;
}
