// TEMPORARY STAND-IN for the engine, used only while the engine library is not part of the
// build (host/CMakeLists.txt picks the real one when it is). It lets the host program build and
// run end to end: its view is an empty widget, it draws a "first frame" on the turn after the
// redraw, and every message gets the empty answer ("not implemented"), so a close ends the
// program at once. The application runs as before the engine existed, headless, in the
// zentu-app-standin program beside this one; when that ends, so does this program.

#include "engine/engine_controller.h"
#include "host/lifecycle_call.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <sys/prctl.h>

#include <csignal>

namespace zentu::engine {

namespace {

class StandinMessenger final : public BinaryMessenger {
 public:
  void send(const std::string& /*channel*/, const Bytes& /*message*/, BinaryReply reply) override {
    if (!reply) return;
    QTimer::singleShot(0, qApp, [reply = std::move(reply)] { reply(Bytes()); });
  }
  void setMessageHandler(const std::string& /*channel*/, BinaryMessageHandler /*handler*/) override {}
};

class StandinController final : public EngineController {
 public:
  explicit StandinController(QProcess* application) : _view(new QWidget), _application(application) {}
  ~StandinController() override {
    delete _view.data();
    delete _application;
  }
  QWidget* view() override { return _view; }
  BinaryMessenger& messenger() override { return _messenger; }
  void setNextFrameCallback(std::function<void()> callback) override { _nextFrame = std::move(callback); }
  void forceRedraw() override {
    QTimer::singleShot(0, qApp, [this] {
      if (auto callback = std::exchange(_nextFrame, nullptr)) callback();
    });
  }

 private:
  QPointer<QWidget> _view;
  QProcess* _application;
  StandinMessenger _messenger;
  std::function<void()> _nextFrame;
};

}  // namespace

std::unique_ptr<EngineController> EngineController::create(const QString& dataFolder, const QStringList& entryArguments,
                                                           QString* error) {
  const QString program = QDir(QFileInfo(dataFolder).path()).filePath(QStringLiteral("zentu-app-standin"));
  auto* application = new QProcess;
  application->setProcessChannelMode(QProcess::ForwardedChannels);
  application->setInputChannelMode(QProcess::ForwardedInputChannel);
  // The host ends by a forced exit, which runs no destructor: the child must end with it.
  application->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  QObject::connect(application, &QProcess::finished, qApp,
                   [](int exitCode, QProcess::ExitStatus status) {
                     QCoreApplication::exit(status == QProcess::NormalExit ? exitCode : 1);
                   });
  application->start(program, entryArguments);
  if (!application->waitForStarted()) {
    if (error != nullptr) *error = QStringLiteral("cannot start %1: %2").arg(program, application->errorString());
    delete application;
    return nullptr;
  }
  return std::make_unique<StandinController>(application);
}

}  // namespace zentu::engine

namespace zentu::host {

engine::Bytes prepareToTerminateCall() { return {}; }

}  // namespace zentu::host
