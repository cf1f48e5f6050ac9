// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/engine_controller.h"

#include "engine/app_host.h"
#include "engine/channels/channel_pair.h"
#include "engine/qt_post.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLibrary>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

namespace zentu::engine {
namespace {

using AppEntry = int (*)(AppHost*, int, const char* const*);

const char* const kEntrySymbol = "zentu_app_main";

LifecycleState stateFor(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return LifecycleState::resumed;
    case Qt::ApplicationInactive:
      return LifecycleState::inactive;
    case Qt::ApplicationHidden:
      return LifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return LifecycleState::paused;
  }
  return LifecycleState::inactive;
}

// Tells the controller when the view may have come into sight or gone out of it: the view shown
// or hidden (its window's showing and hiding included, which a child hears as its own), and its
// window minimised or restored, which only the window itself hears. The window is followed as
// the view moves into another.
class VisibilityFilter final : public QObject {
 public:
  VisibilityFilter(QWidget* view, QObject* parent, std::function<void()> changed)
      : QObject(parent), _view(view), _changed(std::move(changed)) {
    view->installEventFilter(this);
    _followWindow();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ParentChange:
        if (watched == _view) _followWindow();
        [[fallthrough]];
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        _changed();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void _followWindow() {
    QWidget* window = _view ? _view->window() : nullptr;
    if (window == _window) return;
    if (_window && _window != _view) _window->removeEventFilter(this);
    _window = window;
    if (_window && _window != _view) _window->installEventFilter(this);
  }

  QPointer<QWidget> _view;
  QPointer<QWidget> _window;
  std::function<void()> _changed;
};

class Engine;

class Host final : public AppHost {
 public:
  explicit Host(Engine& engine) : _engine(engine) {}
  BinaryMessenger& messenger() override;
  QString assetsFolder() const override;
  void runApp(QWidget* root) override;
  void addFirstFrameCallback(std::function<void()> callback) override;
  int addLifecycleObserver(std::function<void(LifecycleState)> observer) override;
  void removeLifecycleObserver(int id) override;
  bool platformPrefersDark() const override;
  void setPlatformBrightnessObserver(std::function<void(bool)> observer) override;
  void adopt(QObject* object) override;

 private:
  Engine& _engine;
};

class Engine final : public EngineController {
 public:
  explicit Engine(const QString& dataFolder)
      : _assetsFolder(QDir(dataFolder).filePath(QStringLiteral("assets"))),
        _channels(queuedOn(&_context)),
        _host(*this) {
    _view = new QWidget();
    _view->setObjectName(QStringLiteral("engineView"));
    auto* layout = new QVBoxLayout(_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    new VisibilityFilter(_view, &_context, [this] { _updateLifecycle(); });
    if (qGuiApp != nullptr) {
      QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &_context,
                       [this](Qt::ApplicationState) { _updateLifecycle(); });
    }
    _lifecycle = _currentState();
  }

  ~Engine() override {
    // The application releases what it holds while its objects, the root widget among them,
    // still exist. The library stays loaded: code of it may still be referred to.
    _detached = true;
    _notify(LifecycleState::detached);
    _observers.clear();
    delete _view.data();
    // Then the application's own objects, newest first: the screens in the view used them, and
    // they still use the channels and the host, which go after this body.
    while (!_adopted.empty()) {
      delete _adopted.back().data();
      _adopted.pop_back();
    }
  }

  bool start(const QString& dataFolder, const QStringList& entryArguments, QString* error) {
    const QString path = QDir(dataFolder).filePath(QStringLiteral("app.so"));
    if (!QFileInfo(path).isFile()) return fail(error, QStringLiteral("no application library at %1").arg(path));
    _library.setFileName(path);
    // Every symbol resolved now: a library that cannot work fails here rather than mid-run.
    _library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!_library.load()) {
      return fail(error, QStringLiteral("cannot load the application library: %1").arg(_library.errorString()));
    }
    const auto entry = reinterpret_cast<AppEntry>(_library.resolve(kEntrySymbol));
    if (entry == nullptr) {
      return fail(error, QStringLiteral("the application library %1 has no entry %2")
                             .arg(path, QString::fromLatin1(kEntrySymbol)));
    }
    for (const QString& argument : entryArguments) _arguments.push_back(argument.toStdString());
    for (const std::string& argument : _arguments) _argv.push_back(argument.c_str());
    _argv.push_back(nullptr);
    const int answer = entry(&_host, static_cast<int>(_arguments.size()), _argv.data());
    if (answer != 0) return fail(error, QStringLiteral("the application's entry answered %1").arg(answer));
    return true;
  }

  QWidget* view() override { return _view.data(); }
  BinaryMessenger& messenger() override { return _channels.hostEnd(); }

  void setNextFrameCallback(std::function<void()> callback) override {
    _nextFrame = std::move(callback);
    // Set after the first frame: the host still hears of a frame, on the next turn.
    if (_firstFrameDone && _nextFrame) _queue([this] { _runCallbacks(); });
  }

  void forceRedraw() override {
    if (_view) _view->update();
  }

  void setPlatformPrefersDark(bool prefersDark) override {
    if (prefersDark == _prefersDark) return;
    _prefersDark = prefersDark;
    if (_brightnessObserver) _brightnessObserver(prefersDark);
  }

  bool platformPrefersDark() const { return _prefersDark; }
  void setPlatformBrightnessObserver(std::function<void(bool)> observer) { _brightnessObserver = std::move(observer); }

  // ---- what the application is offered

  BinaryMessenger& appMessenger() { return _channels.appEnd(); }
  const QString& assetsFolder() const { return _assetsFolder; }

  void runApp(QWidget* root) {
    if (!_view || root == nullptr) return;
    if (_root && _root != root) delete _root.data();
    _root = root;
    _view->layout()->addWidget(root);
    root->show();
    if (_firstFrameRequested) return;
    _firstFrameRequested = true;
    _queue([this] { _firstFrame(); });
  }

  void addFirstFrameCallback(std::function<void()> callback) {
    if (!callback) return;
    _firstFrameCallbacks.push_back(std::move(callback));
    if (_firstFrameDone) _queue([this] { _runCallbacks(); });
  }

  int addLifecycleObserver(std::function<void(LifecycleState)> observer) {
    const int id = ++_lastObserverId;
    if (observer) _observers.emplace(id, std::move(observer));
    return id;
  }

  void removeLifecycleObserver(int id) { _observers.erase(id); }

  void adopt(QObject* object) {
    if (object == nullptr) return;
    object->setParent(nullptr);
    _adopted.emplace_back(object);
  }

 private:
  static bool fail(QString* error, const QString& reason) {
    if (error != nullptr) *error = reason;
    return false;
  }

  void _queue(std::function<void()> task) { QMetaObject::invokeMethod(&_context, std::move(task), Qt::QueuedConnection); }

  // The root's first paint, made now rather than whenever the window is first exposed: the
  // host keeps its splash up until then and shows its window after it.
  void _firstFrame() {
    if (_view) {
      _view->ensurePolished();
      if (_view->layout() != nullptr) _view->layout()->activate();
      QSize size = _view->size();
      if (_root && size.width() <= 1 && size.height() <= 1) size = _root->sizeHint();
      QImage frame(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
      frame.fill(Qt::transparent);
      _view->render(&frame);
    }
    _firstFrameDone = true;
    _runCallbacks();
  }

  // The host's callback first (it shows the window), then the application's, each once.
  void _runCallbacks() {
    if (auto next = std::exchange(_nextFrame, nullptr)) next();
    std::vector<std::function<void()>> callbacks = std::exchange(_firstFrameCallbacks, {});
    for (const auto& callback : callbacks) callback();
  }

  LifecycleState _currentState() const {
    // A minimised window leaves its widgets visible as far as Qt is concerned; nobody sees them.
    const bool shown = _view && _view->isVisible() && !_view->window()->isMinimized();
    if (!shown) return LifecycleState::hidden;
    return qGuiApp != nullptr ? stateFor(QGuiApplication::applicationState()) : LifecycleState::resumed;
  }

  void _updateLifecycle() {
    if (_detached) return;  // the view's own hiding as it goes is no news after "detached"
    const LifecycleState state = _currentState();
    if (state == _lifecycle) return;
    _lifecycle = state;
    _notify(state);
  }

  void _notify(LifecycleState state) {
    // In registration order; an observer removed by an earlier one is not told.
    std::vector<int> ids;
    for (const auto& entry : _observers) ids.push_back(entry.first);
    for (int id : ids) {
      const auto it = _observers.find(id);
      if (it == _observers.end()) continue;
      const auto observer = it->second;
      observer(state);
    }
  }

  QObject _context;  // queued calls and connections: they go with the controller
  QString _assetsFolder;
  ChannelPair _channels;
  Host _host;
  QLibrary _library;
  std::vector<std::string> _arguments;
  std::vector<const char*> _argv;
  QPointer<QWidget> _view;
  QPointer<QWidget> _root;
  std::vector<QPointer<QObject>> _adopted;
  std::function<void()> _nextFrame;
  std::vector<std::function<void()>> _firstFrameCallbacks;
  bool _firstFrameRequested = false;
  bool _firstFrameDone = false;
  std::map<int, std::function<void(LifecycleState)>> _observers;
  int _lastObserverId = 0;
  LifecycleState _lifecycle = LifecycleState::hidden;
  bool _detached = false;
  bool _prefersDark = false;
  std::function<void(bool)> _brightnessObserver;
};

BinaryMessenger& Host::messenger() { return _engine.appMessenger(); }
QString Host::assetsFolder() const { return _engine.assetsFolder(); }
void Host::runApp(QWidget* root) { _engine.runApp(root); }
void Host::addFirstFrameCallback(std::function<void()> callback) { _engine.addFirstFrameCallback(std::move(callback)); }
int Host::addLifecycleObserver(std::function<void(LifecycleState)> observer) {
  return _engine.addLifecycleObserver(std::move(observer));
}
void Host::removeLifecycleObserver(int id) { _engine.removeLifecycleObserver(id); }
bool Host::platformPrefersDark() const { return _engine.platformPrefersDark(); }
void Host::setPlatformBrightnessObserver(std::function<void(bool)> observer) {
  _engine.setPlatformBrightnessObserver(std::move(observer));
}
void Host::adopt(QObject* object) { _engine.adopt(object); }

}  // namespace

std::unique_ptr<EngineController> EngineController::create(const QString& dataFolder,
                                                           const QStringList& entryArguments, QString* error) {
  auto engine = std::make_unique<Engine>(dataFolder);
  if (!engine->start(dataFolder, entryArguments, error)) return nullptr;
  return engine;
}

}  // namespace zentu::engine
