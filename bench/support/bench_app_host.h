// SPDX-License-Identifier: GPL-3.0-or-later
// The host the start benches hand the composition root: no view nor channels, the root widget
// kept, the first frame drawn when the bench says so.
#pragma once

#include "engine/app_host.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentu::bench {

class BenchHost final : public engine::AppHost {
 public:
  engine::BinaryMessenger& messenger() override { return _messenger; }
  QString assetsFolder() const override { return QString(); }
  void runApp(QWidget* root) override {
    _shown.reset(root);
    if (onRunApp) onRunApp();
  }
  void addFirstFrameCallback(std::function<void()> callback) override { _firstFrame.push_back(std::move(callback)); }
  int addLifecycleObserver(std::function<void(engine::LifecycleState)>) override { return ++_ids; }
  void removeLifecycleObserver(int) override {}

  void drawFirstFrame() {
    auto callbacks = std::exchange(_firstFrame, {});
    for (auto& callback : callbacks) callback();
  }

  std::function<void()> onRunApp;

 private:
  class NoChannels final : public engine::BinaryMessenger {
   public:
    void send(const std::string&, const engine::Bytes&, engine::BinaryReply reply) override {
      if (reply) reply({});
    }
    void setMessageHandler(const std::string&, engine::BinaryMessageHandler) override {}
  };
  NoChannels _messenger;
  std::unique_ptr<QWidget> _shown;
  std::vector<std::function<void()>> _firstFrame;
  int _ids = 0;
};

}  // namespace zentu::bench
