// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the engine offers the composition root, for tests that start it: a host that keeps the
// root widget and what the root asked of it, no channels, and a watcher transport that records
// what it was asked to watch.

#include "app/services/ingest/watcher_service.h"
#include "engine/app_host.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace zentu::testing {

class NoChannels final : public engine::BinaryMessenger {
 public:
  void send(const std::string&, const engine::Bytes&, engine::BinaryReply reply) override {
    if (reply) reply({});
  }
  void setMessageHandler(const std::string&, engine::BinaryMessageHandler) override {}
};

// What the engine offers, with what the root did to it kept for the test.
class FakeAppHost final : public engine::AppHost {
 public:
  engine::BinaryMessenger& messenger() override { return _messenger; }
  QString assetsFolder() const override { return assets; }
  void runApp(QWidget* root) override {
    runAppWidgets.push_back(root);
    _shown.emplace_back(root);
  }
  // The screens hold the root's services: they must go before the root does.
  void dropShown() {
    _shown.clear();
    runAppWidgets.clear();
  }
  void addFirstFrameCallback(std::function<void()> callback) override { _firstFrame.push_back(std::move(callback)); }
  int addLifecycleObserver(std::function<void(engine::LifecycleState)> observer) override {
    _observers.emplace(++_nextId, std::move(observer));
    return _nextId;
  }
  void removeLifecycleObserver(int id) override { _observers.erase(id); }

  void drawFirstFrame() {
    auto callbacks = std::exchange(_firstFrame, {});
    for (auto& callback : callbacks) callback();
  }
  void report(engine::LifecycleState state) {
    for (auto& [id, observer] : _observers) observer(state);
  }
  size_t observerCount() const { return _observers.size(); }

  std::vector<QWidget*> runAppWidgets;
  QString assets;

 private:
  NoChannels _messenger;
  std::vector<std::unique_ptr<QWidget>> _shown;
  std::vector<std::function<void()>> _firstFrame;
  std::map<int, std::function<void(engine::LifecycleState)>> _observers;
  int _nextId = 0;
};

// Records what the watcher was asked to watch.
class RecordingTransport final : public FsEventTransport {
 public:
  explicit RecordingTransport(std::vector<QStringList>& starts, int& stops) : _starts(starts), _stops(stops) {}
  QCoro::Task<void> start(QStringList paths) override {
    _starts.push_back(paths);
    co_return;
  }
  QCoro::Task<void> stop() override {
    ++_stops;
    co_return;
  }

 private:
  std::vector<QStringList>& _starts;
  int& _stops;
};

}  // namespace zentu::testing
