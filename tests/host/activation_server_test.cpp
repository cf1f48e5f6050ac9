// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over socket under a crowd of local connections: it holds only a few at a time, gives
// way to newcomers, drops those that never finish, and keeps listening when the process runs out
// of descriptors.

#include "host/activation_server.h"

#include "hand_over_while_serving.h"
#include "support/manual_timer_source.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace zentu::host {
namespace {

using std::chrono::milliseconds;

// One-shot timers that fire when the test says so.
struct ManualTimers {
  std::vector<std::pair<milliseconds, std::function<void()>>> armed;

  ActivationServer::ArmTimer arm() {
    return [this](milliseconds delay, std::function<void()> fire) { armed.emplace_back(delay, std::move(fire)); };
  }
  void fireAll() {
    auto due = std::exchange(armed, {});
    for (auto& [delay, fire] : due) fire();
  }
};

// A local peer that connects and then says nothing, as a stuck or hostile program would.
int connectSilently(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int openDescriptors() {
  int count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  while (const dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.' ? 1 : 0;
  ::closedir(folder);
  return count - 1;  // the listing's own
}

struct Server {
  QTemporaryDir folder;
  std::string path = folder.filePath(QStringLiteral("zentu-app.single-instance.sock")).toStdString();
  ManualTimers timers;
  std::vector<ActivationRequest> received;
  ActivationServer server{ActivationListener(path),
                          [this](const ActivationRequest& request) { received.push_back(request); }, timers.arm()};
};

// Room for `count` more descriptors than the process has open, for as long as it lives.
class DescriptorRoom {
 public:
  explicit DescriptorRoom(int count) {
    ::getrlimit(RLIMIT_NOFILE, &_saved);
    rlimit wider = _saved;
    wider.rlim_cur = std::max(_saved.rlim_cur, static_cast<rlim_t>(openDescriptors() + count));
    _enough = wider.rlim_cur <= _saved.rlim_max && ::setrlimit(RLIMIT_NOFILE, &wider) == 0;
  }
  ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &_saved); }
  DescriptorRoom(const DescriptorRoom&) = delete;
  DescriptorRoom& operator=(const DescriptorRoom&) = delete;
  bool enough() const { return _enough; }

 private:
  rlimit _saved{};
  bool _enough = false;
};

// Silent peers used to hold every place the server had, and the socket's queue behind them, until
// their time ran out: a second start's request was lost meanwhile.
TEST(ActivationServerTest, AThousandSilentPeersNeitherKeepOutASecondStartNorOutstayTheirTime) {
  constexpr std::size_t kSilentPeers = 1000;
  Server s;
  ASSERT_TRUE(s.server.isListening());
  const DescriptorRoom room(static_cast<int>(kSilentPeers) + 512);
  ASSERT_TRUE(room.enough());

  // A thousand of them, and the socket's queue full of more besides.
  std::vector<int> silent;
  bool queueFull = false;
  for (int turn = 0; (silent.size() < kSilentPeers || !queueFull) && turn < 1000;) {
    const int fd = connectSilently(s.path);
    queueFull = fd < 0;
    if (!queueFull) {
      silent.push_back(fd);
    } else if (silent.size() < kSilentPeers) {
      QCoreApplication::processEvents();  // the server takes them from the queue on its loop
      ++turn;
    }
  }
  ASSERT_GE(silent.size(), kSilentPeers);
  ASSERT_TRUE(queueFull);

  // No silent peer's time runs out meanwhile.
  EXPECT_EQ(handOverWhileServing(s.path, {"", {"zentu://through-the-crowd"}}), HandOver::taken);
  ASSERT_EQ(s.received.size(), 1u);
  EXPECT_EQ(s.received[0].arguments, (std::vector<std::string>{"zentu://through-the-crowd"}));
  EXPECT_LE(s.server.openConnections(), ActivationServer::kMaxConnections);

  EXPECT_TRUE(std::all_of(s.timers.armed.begin(), s.timers.armed.end(),
                          [](const auto& timer) { return timer.first == ActivationServer::kTimeLimit; }));
  s.timers.fireAll();
  EXPECT_EQ(s.server.openConnections(), 0u);
  for (const int fd : silent) ::close(fd);
}

TEST(ActivationServerTest, RunningOutOfDescriptorsPausesAcceptingButTheServerKeepsListening) {
  Server s;
  ASSERT_TRUE(s.server.isListening());
  std::vector<int> crowd;
  for (int i = 0; i < 12; ++i) crowd.push_back(connectSilently(s.path));
  ASSERT_EQ(std::count(crowd.begin(), crowd.end(), -1), 0);

  // The process has room for about two more descriptors when the crowd is accepted.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(openDescriptors() + 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
  const std::size_t heldWhileShort = s.server.openConnections();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(heldWhileShort, crowd.size());
  EXPECT_TRUE(s.server.isListening());
  EXPECT_TRUE(std::any_of(s.timers.armed.begin(), s.timers.armed.end(),
                          [](const auto& timer) { return timer.first == ActivationServer::kAcceptPause; }));

  for (const int fd : crowd) ::close(fd);
  s.timers.fireAll();  // the pause ends, and the time of those held
  EXPECT_EQ(handOverWhileServing(s.path, {"", {"still served"}}), HandOver::taken);
  ASSERT_EQ(s.received.size(), 1u);
  EXPECT_EQ(s.received[0].arguments, (std::vector<std::string>{"still served"}));
}

}  // namespace
}  // namespace zentu::host
