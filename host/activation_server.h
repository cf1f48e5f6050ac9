// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/activation_listener.h"
#include "host/single_instance.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QObject;
class QSocketNotifier;

namespace zentu::host {

// The first instance's end of the hand-over: serves the listener on the loop's thread, calls
// `activate` for every whole request (encodeActivation) and then answers the sender that it was
// taken (kActivationTaken). Any local program of the user may connect, so the server takes every
// connection from the queue at once but keeps at most kMaxConnections: one more drops the oldest,
// which had the longest to deliver, so a crowd of silent peers cannot keep a second start out. A
// connection that has not delivered within kTimeLimit is dropped, and no request is read beyond
// kMaxMessageBytes. Running out of descriptors only pauses the accepting for a moment: the server
// listens for the whole session.
class ActivationServer {
 public:
  // Arms a one-shot timer; `fire` runs on the loop's thread unless the server is gone by then.
  using ArmTimer = std::function<void(std::chrono::milliseconds, std::function<void()> fire)>;

  static constexpr std::size_t kMaxConnections = 8;
  static constexpr std::chrono::milliseconds kTimeLimit{2000};
  // After the process ran out of descriptors (or the kernel of buffers), accepting waits this
  // long, or until one of the server's own connections ends.
  static constexpr std::chrono::milliseconds kAcceptPause{500};
  static constexpr std::size_t kMaxMessageBytes = 256 * 1024;

  // Without `armTimer`, the loop's own timers.
  ActivationServer(ActivationListener listener, std::function<void(const ActivationRequest&)> activate,
                   ArmTimer armTimer = {});
  ~ActivationServer();
  ActivationServer(const ActivationServer&) = delete;
  ActivationServer& operator=(const ActivationServer&) = delete;

  bool isListening() const { return _listener.isListening(); }
  std::size_t openConnections() const { return _connections.size(); }

 private:
  struct Connection;

  void _acceptWaiting();
  void _pauseAccepting();
  void _resumeAccepting();
  void _read(std::uint64_t id);
  void _take(std::uint64_t id);
  void _expire(std::uint64_t id);
  void _close(std::uint64_t id);
  std::unique_ptr<Connection> _release(std::uint64_t id);
  void _dispose(std::unique_ptr<Connection> connection);

  ActivationListener _listener;
  std::function<void(const ActivationRequest&)> _activate;
  ArmTimer _armTimer;
  // Owns the notifiers and the loop's timers: whatever is queued for them goes with it.
  std::unique_ptr<QObject> _context;
  // Told by the timers whether the server still exists.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  QSocketNotifier* _listenerNotifier = nullptr;
  bool _acceptPaused = false;
  // In the order they came: ids only grow.
  std::map<std::uint64_t, std::unique_ptr<Connection>> _connections;
  std::uint64_t _nextId = 0;
};

}  // namespace zentu::host
