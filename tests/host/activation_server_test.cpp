// The hand-over socket under a crowd of local connections: it holds only a few at a time, drops
// those that never finish, and keeps listening when the process runs out of descriptors.

#include "host/activation_server.h"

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
using testing::pumpUntil;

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
  ActivationServer server{path, [this](const ActivationRequest& request) { received.push_back(request); },
                          timers.arm()};
};

TEST(ActivationServerTest, HoldsAFewConnectionsAndDropsThoseThatNeverFinishAtTheTimeLimit) {
  Server s;
  ASSERT_TRUE(s.server.isListening());
  std::vector<int> silent;
  for (std::size_t i = 0; i < ActivationServer::kMaxConnections + 4; ++i) silent.push_back(connectSilently(s.path));
  ASSERT_TRUE(sendActivation(s.path, {"", {"zentu://after-the-crowd"}}));  // queued behind them
  ASSERT_TRUE(pumpUntil([&] { return s.server.openConnections() == ActivationServer::kMaxConnections; }));
  for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(s.server.openConnections(), ActivationServer::kMaxConnections);
  EXPECT_TRUE(s.received.empty());
  for (const auto& [delay, fire] : s.timers.armed) EXPECT_EQ(delay, ActivationServer::kTimeLimit);

  // The silent ones run out of time, one crowd after the other, and the request behind them is served.
  ASSERT_TRUE(pumpUntil([&] {
    s.timers.fireAll();
    QCoreApplication::processEvents();
    return !s.received.empty();
  }));
  ASSERT_EQ(s.received.size(), 1u);
  EXPECT_EQ(s.received[0].arguments, (std::vector<std::string>{"zentu://after-the-crowd"}));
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
  ASSERT_TRUE(sendActivation(s.path, {"", {"still served"}}));
  ASSERT_TRUE(pumpUntil([&] {
    s.timers.fireAll();
    QCoreApplication::processEvents();
    return !s.received.empty();
  }));
  EXPECT_EQ(s.received[0].arguments, (std::vector<std::string>{"still served"}));
}

}  // namespace
}  // namespace zentu::host
