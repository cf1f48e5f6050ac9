// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the application library, loaded by the engine controller in its tests. What it
// does is chosen by its entry arguments:
//   "answer=N"  the entry answers N and does nothing else;
//   "run-app"   on a later turn of the loop, puts a root widget into the view;
//   "echo"      answers every message on "fake/echo" with the message itself;
//   "adopt"     hands the engine an object that, as it goes, still uses the host.
// It always registers two first-frame callbacks and two lifecycle observers. It tells the test
// what happens through the recorder the test hands it, in the order it happens.

#include "engine/app_host.h"

#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include <string>

namespace {

using Recorder = void (*)(const char*);
Recorder recorder = nullptr;

void record(const std::string& line) {
  if (recorder != nullptr) recorder(line.c_str());
}

const char* stateName(zentu::engine::LifecycleState state) {
  using zentu::engine::LifecycleState;
  switch (state) {
    case LifecycleState::resumed:
      return "resumed";
    case LifecycleState::inactive:
      return "inactive";
    case LifecycleState::hidden:
      return "hidden";
    case LifecycleState::paused:
      return "paused";
    case LifecycleState::detached:
      return "detached";
  }
  return "?";
}

class Root final : public QWidget {
 public:
  Root() {
    setObjectName(QStringLiteral("fakeRoot"));
    setMinimumSize(40, 30);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!_painted) record("root painted");
    _painted = true;
  }

 private:
  bool _painted = false;
};

// What the real application's entry makes: it holds a channel and an observer, and lets both go
// through the host when it is deleted.
class Held final : public QObject {
 public:
  explicit Held(zentu::engine::AppHost& host) : _host(host) {
    _host.messenger().setMessageHandler("fake/held", [](const zentu::engine::Bytes&, zentu::engine::BinaryReply) {});
    _observer = _host.addLifecycleObserver([](zentu::engine::LifecycleState) {});
  }
  ~Held() override {
    _host.removeLifecycleObserver(_observer);
    _host.messenger().setMessageHandler("fake/held", nullptr);
    record("held object released");
  }

 private:
  zentu::engine::AppHost& _host;
  int _observer = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void zentu_fake_app_set_recorder(Recorder next) { recorder = next; }

extern "C" __attribute__((visibility("default"))) int zentu_app_main(zentu::engine::AppHost* host, int argc,
                                                                     const char* const* argv) {
  std::string arguments;
  bool runApp = false;
  bool echo = false;
  bool adopt = false;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("answer=", 0) == 0) return std::stoi(argument.substr(7));
    runApp = runApp || argument == "run-app";
    echo = echo || argument == "echo";
    adopt = adopt || argument == "adopt";
    arguments += (i > 0 ? " " : "") + argument;
  }
  record("entry " + arguments);
  record("assets " + host->assetsFolder().toStdString());

  host->addFirstFrameCallback([] { record("app first frame 1"); });
  host->addFirstFrameCallback([] { record("app first frame 2"); });
  host->addLifecycleObserver([](zentu::engine::LifecycleState s) { record(std::string("observer 1 ") + stateName(s)); });
  host->addLifecycleObserver([](zentu::engine::LifecycleState s) { record(std::string("observer 2 ") + stateName(s)); });

  if (echo) {
    host->messenger().setMessageHandler(
        "fake/echo", [](const zentu::engine::Bytes& message, zentu::engine::BinaryReply reply) { reply(message); });
  }
  if (adopt) host->adopt(new Held(*host));
  if (runApp) {
    // As the real application does: the entry returns at once, the root comes later.
    QTimer::singleShot(0, [host] {
      record("run app");
      host->runApp(new Root());
    });
  }
  return 0;
}
