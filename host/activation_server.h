#pragma once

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

// The first instance's end of the hand-over: listens on the socket (user-only access) and calls
// `activate` on the loop's thread for every whole request (encodeActivation). Any local program
// of the user may connect, so the server holds at most kMaxConnections at a time (the rest wait
// in the socket's queue), gives each kTimeLimit to deliver its request, and reads no request
// beyond kMaxMessageBytes. Running out of descriptors only pauses the accepting for a moment:
// the server listens for the whole session. Listening fails silently: the program then only
// misses the hand-over.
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
  ActivationServer(const std::string& socketPath, std::function<void(const ActivationRequest&)> activate,
                   ArmTimer armTimer = {});
  ~ActivationServer();
  ActivationServer(const ActivationServer&) = delete;
  ActivationServer& operator=(const ActivationServer&) = delete;

  bool isListening() const { return _listener >= 0; }
  std::size_t openConnections() const { return _connections.size(); }

 private:
  struct Connection;

  void _acceptWaiting();
  void _pauseAccepting();
  void _resumeAccepting();
  void _read(std::uint64_t id);
  void _close(std::uint64_t id);

  std::string _path;
  std::function<void(const ActivationRequest&)> _activate;
  ArmTimer _armTimer;
  // Owns the notifiers and the loop's timers: whatever is queued for them goes with it.
  std::unique_ptr<QObject> _context;
  // Told by the timers whether the server still exists.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  int _listener = -1;
  QSocketNotifier* _listenerNotifier = nullptr;
  bool _acceptPaused = false;
  std::map<std::uint64_t, std::unique_ptr<Connection>> _connections;
  std::uint64_t _nextId = 0;
};

}  // namespace zentu::host
