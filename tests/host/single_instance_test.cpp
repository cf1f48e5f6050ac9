// SPDX-License-Identifier: GPL-3.0-or-later
// One instance per user session: the folder, the lock within and between processes, and the
// hand-over from a second start of the real program, which waits for the first to take it.

#include "host/single_instance.h"

#include "host/activation_listener.h"
#include "host/activation_server.h"

#include "hand_over_while_serving.h"
#include "support/manual_timer_source.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

extern char** environ;

namespace zentu::host {
namespace {

using testing::pumpUntil;

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(InstanceFolderTest, TheSessionsRuntimeFolderIsUsedAsItIs) {
  QTemporaryDir run;
  ASSERT_EQ(::chmod(run.path().toUtf8().constData(), 0700), 0);
  const std::string folder = run.path().toStdString();
  EXPECT_EQ(instanceFolder(folder.c_str(), ::getuid(), "/nonexistent"), std::optional<std::string>(folder));
}

// A runtime folder that cannot be made, is not a folder, or is open to others would leave the
// program without its single instance (two instances on one library), or let others take the lock.
TEST(InstanceFolderTest, ARuntimeFolderThatCannotHoldTheLockGivesWayToTheFallback) {
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString();
  const std::string fallback = root + "/zentu-app-" + std::to_string(::getuid());
  const std::string file = root + "/a-file";
  QFile(QString::fromStdString(file)).open(QIODevice::WriteOnly);
  const std::string shared = root + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  for (const std::string& runtime : {root + "/run/user/4242", file, shared}) {
    EXPECT_EQ(instanceFolder(runtime.c_str(), ::getuid(), fallback), std::optional<std::string>(fallback)) << runtime;
  }
  // Someone else's (seen from another user) is not used either.
  const std::string theirs = root + "/theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  EXPECT_NE(instanceFolder(theirs.c_str(), ::getuid() + 1, fallback), std::optional<std::string>(theirs));
}

// The toolkit makes a missing runtime folder during its start-up. Had the first start fallen back
// for want of it, the next one would find it made and take a lock of its own there: two instances
// on one library.
TEST(InstanceFolderTest, AMissingRuntimeFolderIsMadeSoTheNextStartFindsTheFirstThere) {
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString();
  const std::string runtime = root + "/run";
  const std::optional<std::string> first = instanceFolder(runtime.c_str(), ::getuid(), root + "/fallback");
  ASSERT_TRUE(first.has_value());
  const InstanceLock firstLock(instanceLockPath(*first));
  ASSERT_EQ(firstLock.state(), InstanceLock::State::acquired);

  // What the first start's toolkit does with the same environment.
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
  const QString toolkitRuntime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (hadRuntime) {
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
  } else {
    qunsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_EQ(toolkitRuntime.toStdString(), runtime);

  const std::optional<std::string> second = instanceFolder(runtime.c_str(), ::getuid(), root + "/fallback");
  EXPECT_EQ(second, first);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(InstanceLock(instanceLockPath(*second)).state(), InstanceLock::State::heldElsewhere);
  EXPECT_EQ(modeOf(runtime), 0700u);
}

// Without a runtime folder the lock lives in the application's own folder, made with its
// missing parents on a first start (a fresh home has no data folder yet), never in a folder
// others share.
TEST(InstanceFolderTest, WithoutARuntimeFolderAPrivateOneIsMadeInTheApplicationsFolder) {
  QTemporaryDir tmp;
  const std::string dataHome = tmp.path().toStdString() + "/home/.local/share";
  const std::string fallback = fallbackInstanceFolder(dataHome);
  for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run"}) {
    const std::optional<std::string> folder = instanceFolder(runtime, ::getuid(), fallback);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, dataHome + "/zentu-app/instance");
    EXPECT_EQ(modeOf(*folder), 0700u);
    EXPECT_EQ(modeOf(dataHome + "/zentu-app"), 0700u);
    EXPECT_EQ(modeOf(dataHome), 0700u);
  }
  EXPECT_FALSE(instanceFolder(nullptr, ::getuid(), "relative/instance").has_value());
  EXPECT_FALSE(instanceFolder(nullptr, ::getuid(), "").has_value());
}

TEST(InstanceFolderTest, AFallbackOpenToOthersIsClosedFirst) {
  QTemporaryDir tmp;
  const std::string folder = tmp.path().toStdString() + "/zentu-app-" + std::to_string(::getuid());
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(instanceFolder(nullptr, ::getuid(), folder), std::optional<std::string>(folder));
  EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(InstanceFolderTest, AFallbackThatIsALinkOrSomeoneElsesIsRefused) {
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString();
  const std::string folder = root + "/zentu-app-" + std::to_string(::getuid());
  // Another user made it first and points it at a folder of theirs.
  ASSERT_EQ(::mkdir((root + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((root + "/elsewhere").c_str(), folder.c_str()), 0);
  EXPECT_FALSE(instanceFolder(nullptr, ::getuid(), folder).has_value());

  ASSERT_EQ(::unlink(folder.c_str()), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(instanceFolder(nullptr, ::getuid(), folder).has_value());
  }
  // The same folder seen from another user is not theirs either.
  EXPECT_FALSE(instanceFolder(nullptr, ::getuid() + 1, folder).has_value());
}

TEST(InstanceLockTest, TwoLocksInOneProcessConflictAndTheLockFreesWithItsHolder) {
  QTemporaryDir dir;
  const std::string path = instanceLockPath(dir.path().toStdString());
  {
    InstanceLock first(path);
    EXPECT_EQ(first.state(), InstanceLock::State::acquired);
    InstanceLock second(path);
    EXPECT_EQ(second.state(), InstanceLock::State::heldElsewhere);
  }
  InstanceLock third(path);
  EXPECT_EQ(third.state(), InstanceLock::State::acquired);
}

TEST(InstanceLockTest, AnotherProcessFindsTheLockHeld) {
  QTemporaryDir dir;
  const std::string path = instanceLockPath(dir.path().toStdString());
  auto stateInChild = [&path] {
    const pid_t child = ::fork();
    if (child == 0) {
      InstanceLock lock(path);
      ::_exit(static_cast<int>(lock.state()));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? static_cast<InstanceLock::State>(WEXITSTATUS(status)) : InstanceLock::State::unavailable;
  };
  std::optional<InstanceLock> held(std::in_place, path);
  ASSERT_EQ(held->state(), InstanceLock::State::acquired);
  EXPECT_EQ(stateInChild(), InstanceLock::State::heldElsewhere);
  held.reset();
  EXPECT_EQ(stateInChild(), InstanceLock::State::acquired);
}

TEST(InstanceLockTest, AProgramStartedByTheHolderDoesNotKeepTheLock) {
  QTemporaryDir dir;
  const std::string path = instanceLockPath(dir.path().toStdString());
  std::optional<InstanceLock> held(std::in_place, path);
  ASSERT_EQ(held->state(), InstanceLock::State::acquired);
  // A long-lived child, such as a helper the application starts.
  char sleepProgram[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {sleepProgram, seconds, nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  held.reset();  // the holder ends; the child lives on
  // The kernel lets the spawner go on slightly before it closes the child's close-on-exec
  // files, so allow a moment; a child that inherited the lock would hold it for 30 s.
  InstanceLock::State state = InstanceLock::State::unavailable;
  for (int attempt = 0; attempt < 500 && state != InstanceLock::State::acquired; ++attempt) {
    if (attempt > 0) ::usleep(10'000);
    state = InstanceLock(path).state();
  }
  EXPECT_EQ(state, InstanceLock::State::acquired);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(ActivationMessageTest, RoundTripsAndRejectsWhatIsNotWhole) {
  const ActivationRequest request{"token-1", {"zentu://open?x=1", "", "Zo\xC3\xAB"}};
  const std::string wire = encodeActivation(request);
  const std::optional<ActivationRequest> decoded = decodeActivation(wire);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->activationToken, "token-1");
  EXPECT_EQ(decoded->arguments, request.arguments);

  const std::optional<ActivationRequest> noArguments = decodeActivation(encodeActivation({}));
  ASSERT_TRUE(noArguments.has_value());
  EXPECT_TRUE(noArguments->arguments.empty());

  EXPECT_FALSE(decodeActivation(wire.substr(0, wire.size() - 1)).has_value());  // cut short
  EXPECT_FALSE(decodeActivation(std::string("hello\0\0", 7)).has_value());
  EXPECT_FALSE(decodeActivation("").has_value());
  const std::optional<ActivationRequest> badBytes = decodeActivation(std::string("activate\0\0ok\0\xC0\xAF\0", 16));
  ASSERT_TRUE(badBytes.has_value());
  EXPECT_EQ(badBytes->arguments, (std::vector<std::string>{"ok", ""}));
}

// A session folder with the first instance's lock held by this test.
struct Session {
  QTemporaryDir home;
  std::string folder;
  std::optional<InstanceLock> lock;

  Session() {
    folder = QDir(home.path()).filePath(QStringLiteral("run")).toStdString();
    ::mkdir(folder.c_str(), 0700);
    lock.emplace(instanceLockPath(folder));
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("HOME"), home.path());
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(folder));
    e.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home.path()).filePath(QStringLiteral("data")));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home.path()).filePath(QStringLiteral("config")));
    e.remove(QStringLiteral("DISPLAY"));  // the second instance needs no display
    e.remove(QStringLiteral("WAYLAND_DISPLAY"));
    e.remove(QStringLiteral("QT_QPA_PLATFORM"));
    e.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("focus-token"));
    return e;
  }
};

struct SecondStart {
  int exitCode = -1;
  QString errors;
};

SecondStart startSecond(const Session& session, const QStringList& arguments) {
  QProcess program;
  program.setProcessEnvironment(session.environment());
  program.start(QStringLiteral(ZENTU_HOST_PATH), arguments);
  SecondStart result;
  if (!program.waitForFinished(20'000)) {
    program.kill();
    program.waitForFinished();
    return result;
  }
  result.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
  result.errors = QString::fromUtf8(program.readAllStandardError());
  return result;
}

TEST(ActivationTest, ASecondStartHandsItsArgumentsToTheFirstAndEndsWithZero) {
  Session session;
  ASSERT_EQ(session.lock->state(), InstanceLock::State::acquired);
  std::vector<ActivationRequest> received;
  ActivationServer server(ActivationListener(activationSocketPath(session.folder)),
                          [&received](const ActivationRequest& request) { received.push_back(request); });
  ASSERT_TRUE(server.isListening());
  EXPECT_EQ(modeOf(activationSocketPath(session.folder)) & 077, 0u);  // user-only

  QProcess program;
  program.setProcessEnvironment(session.environment());
  // Started in a folder of its own: the running instance gets the file's absolute path, and the
  // toolkit's options (with their values) stay with the start that was given them.
  const QString typedIn = QDir(session.home.path()).filePath(QStringLiteral("typed in"));
  ASSERT_TRUE(QDir().mkpath(typedIn));
  program.setWorkingDirectory(typedIn);
  program.start(QStringLiteral(ZENTU_HOST_PATH),
                {QStringLiteral("zentu://open?item=7"), QStringLiteral("-reverse"), QStringLiteral("-platform"),
                 QStringLiteral("offscreen"), QStringLiteral("beach.jpg"),
                 QStringLiteral("file:///media/ana/CARD%201/DCIM/")});
  // The hand-over needs this loop to accept it, so wait while serving it.
  ASSERT_TRUE(pumpUntil([&] { return program.state() == QProcess::NotRunning && !received.empty(); }, 20'000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  const QString errors = QString::fromUtf8(program.readAllStandardError());
  EXPECT_TRUE(errors.contains(QStringLiteral("[zentu] deep link: zentu://open?item=7\n")));
  EXPECT_TRUE(errors.contains(QStringLiteral("[zentu] to open: %1/beach.jpg\n").arg(typedIn))) << errors.toStdString();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments,
            (std::vector<std::string>{"zentu://open?item=7", (typedIn + QStringLiteral("/beach.jpg")).toStdString(),
                                      "/media/ana/CARD 1/DCIM"}));
  EXPECT_EQ(received[0].activationToken, "focus-token");
  // A second start registers nothing: that is the first instance's work.
  EXPECT_FALSE(QFile::exists(QDir(session.home.path()).filePath(QStringLiteral("data/applications/zentu.desktop"))));
}

// Without a runtime folder a second start still meets the first one's lock, in the application's
// folder; when no folder of the user's alone can be had, the program says so and does not start,
// rather than run without a lock beside another instance on the same library.
TEST(ActivationTest, WithoutARuntimeFolderTheLockIsInTheApplicationsFolderOrTheProgramDoesNotStart) {
  Session session;
  QProcessEnvironment environment = session.environment();
  environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  const std::string dataHome = QDir(session.home.path()).filePath(QStringLiteral("data")).toStdString();
  const std::optional<std::string> folder = instanceFolder(nullptr, ::getuid(), fallbackInstanceFolder(dataHome));
  ASSERT_TRUE(folder.has_value());
  const InstanceLock first(instanceLockPath(*folder));
  ASSERT_EQ(first.state(), InstanceLock::State::acquired);
  std::vector<ActivationRequest> received;
  ActivationServer server(ActivationListener(activationSocketPath(*folder)),
                          [&received](const ActivationRequest& request) { received.push_back(request); });
  QProcess second;
  second.setProcessEnvironment(environment);
  second.start(QStringLiteral(ZENTU_HOST_PATH), {QStringLiteral("zentu://open?item=3")});
  ASSERT_TRUE(pumpUntil([&] { return second.state() == QProcess::NotRunning && !received.empty(); }, 20'000));
  EXPECT_EQ(second.exitCode(), 0);
  ASSERT_EQ(received.size(), 1u);

  // The application's folder taken by a file: no private folder anywhere.
  QTemporaryDir other;
  const QString blockedData = QDir(other.path()).filePath(QStringLiteral("data"));
  ASSERT_EQ(::mkdir(blockedData.toUtf8().constData(), 0700), 0);
  QFile(QDir(blockedData).filePath(QStringLiteral("zentu-app"))).open(QIODevice::WriteOnly);
  environment.insert(QStringLiteral("HOME"), other.path());
  environment.insert(QStringLiteral("XDG_DATA_HOME"), blockedData);
  QProcess refused;
  refused.setProcessEnvironment(environment);
  refused.start(QStringLiteral(ZENTU_HOST_PATH), {});
  ASSERT_TRUE(refused.waitForFinished(20'000));
  EXPECT_EQ(refused.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(refused.exitCode(), 1);
  EXPECT_TRUE(QString::fromUtf8(refused.readAllStandardError()).contains(QStringLiteral("[zentu] cannot start")));
}

// Its link would otherwise be lost without a word: it says so and fails, and opens no library of
// its own.
TEST(ActivationTest, ASecondStartThatNobodyAnswersSaysSoAndEndsWithOne) {
  Session session;
  ASSERT_EQ(session.lock->state(), InstanceLock::State::acquired);
  const SecondStart result = startSecond(session, {QStringLiteral("zentu://x")});
  EXPECT_EQ(result.exitCode, 1) << result.errors.toStdString();
  EXPECT_TRUE(result.errors.contains(
      QStringLiteral("[zentu] cannot hand over to the running instance: nothing listens on %1\n")
          .arg(QString::fromStdString(activationSocketPath(session.folder)))))
      << result.errors.toStdString();
  EXPECT_FALSE(QFile::exists(QDir(session.home.path()).filePath(QStringLiteral("config/mimeapps.list"))));
}

TEST(ActivationTest, ASocketLeftByADeadInstanceIsReplaced) {
  Session session;
  const std::string socketPath = activationSocketPath(session.folder);
  QFile stale(QString::fromStdString(socketPath));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  int activations = 0;
  ActivationServer server(ActivationListener(socketPath), [&activations](const ActivationRequest&) { ++activations; });
  ASSERT_TRUE(server.isListening());
  EXPECT_EQ(handOverWhileServing(socketPath, {}), HandOver::taken);
  EXPECT_EQ(activations, 1);
}

TEST(ActivationTest, AnOversizedRequestIsDroppedAndTheServerKeepsServing) {
  Session session;
  const std::string socketPath = activationSocketPath(session.folder);
  std::vector<ActivationRequest> received;
  ActivationServer server(ActivationListener(socketPath),
                          [&received](const ActivationRequest& request) { received.push_back(request); });
  ASSERT_TRUE(server.isListening());
  // Written from a child, since the server reads on this thread's loop only.
  const pid_t child = ::fork();
  if (child == 0) {
    const HandOver handOver = sendActivation(
        socketPath, {"", {std::string(ActivationServer::kMaxMessageBytes + 1, 'a')}}, std::chrono::milliseconds(5000));
    ::_exit(static_cast<int>(handOver));
  }
  int status = -1;
  bool childEnded = false;
  ASSERT_TRUE(pumpUntil([&] { return childEnded || (childEnded = ::waitpid(child, &status, WNOHANG) == child); }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(static_cast<HandOver>(WEXITSTATUS(status)), HandOver::notTaken);  // told, not left waiting
  EXPECT_EQ(handOverWhileServing(socketPath, {"", {"small"}}), HandOver::taken);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"small"}));
}

TEST(ActivationTest, SendingToNobodyReportsIt) {
  QTemporaryDir dir;
  EXPECT_EQ(sendActivation(activationSocketPath(dir.path().toStdString()), {}), HandOver::notListening);
  // Longer than a socket path may be.
  EXPECT_EQ(sendActivation("/" + std::string(200, 'x'), {}), HandOver::notListening);
}

// A first instance that does not take the request (its loop is stuck): the second start stops
// waiting at its bound, which the caller sets.
TEST(ActivationTest, ASecondStartWaitsForTheAnswerNoLongerThanItsBound) {
  QTemporaryDir dir;
  const std::string socketPath = activationSocketPath(dir.path().toStdString());
  const ActivationListener neverServed(socketPath);
  ASSERT_TRUE(neverServed.isListening());
  EXPECT_EQ(sendActivation(socketPath, {"", {"zentu://x"}}, std::chrono::milliseconds(20)), HandOver::noAnswer);
}

}  // namespace
}  // namespace zentu::host
