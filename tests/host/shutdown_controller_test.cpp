// SPDX-License-Identifier: GPL-3.0-or-later
// The close handshake on virtual time: the answer ends the process, the limit ends it without
// one, and nothing happens twice.

#include "host/shutdown_controller.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zentu::host {
namespace {

using std::chrono::milliseconds;

struct Recorder {
  std::vector<std::string> events;
  std::vector<std::function<void()>> pendingAnswers;
  std::vector<std::pair<milliseconds, std::function<void()>>> timers;
  int exits = 0;

  std::vector<std::function<void()>> pendingExitAnswers;

  ShutdownController::Hooks hooks(bool withChannel = true, bool asksFirst = false) {
    ShutdownController::Hooks h;
    h.hideWindow = [this] { events.push_back("hide"); };
    h.beforeNotifying = [this] { events.push_back("stop watching"); };
    if (withChannel) {
      h.sendPrepareToTerminate = [this](std::function<void()> answered) {
        events.push_back("send");
        pendingAnswers.push_back(std::move(answered));
      };
    }
    if (asksFirst) {
      h.sendExitRequest = [this](std::function<void()> answered) {
        events.push_back("ask");
        pendingExitAnswers.push_back(std::move(answered));
      };
    }
    h.armTimer = [this](milliseconds limit, std::function<void()> fire) {
      events.push_back("arm " + std::to_string(limit.count()));
      timers.emplace_back(limit, std::move(fire));
    };
    h.exit = [this] {
      events.push_back("exit");
      ++exits;
    };
    return h;
  }
};

TEST(ShutdownControllerTest, TheAnswerEndsTheProcessAndTheLaterTimerDoesNothing) {
  Recorder r;
  ShutdownController shutdown(r.hooks());
  shutdown.startShutdown();
  EXPECT_TRUE(shutdown.isTerminating());
  EXPECT_EQ(r.events, (std::vector<std::string>{"hide", "stop watching", "arm 15000", "send"}));
  EXPECT_EQ(r.exits, 0);

  r.pendingAnswers.at(0)();  // success, error and "not implemented" all come here
  EXPECT_EQ(r.exits, 1);
  r.timers.at(0).second();
  r.pendingAnswers.at(0)();
  EXPECT_EQ(r.exits, 1);
}

TEST(ShutdownControllerTest, WithoutAnAnswerTheLimitEndsTheProcess) {
  Recorder r;
  ShutdownController shutdown(r.hooks(), milliseconds(250));
  shutdown.startShutdown();
  ASSERT_EQ(r.timers.size(), 1u);
  EXPECT_EQ(r.timers[0].first, milliseconds(250));
  EXPECT_EQ(r.exits, 0);
  r.timers[0].second();
  EXPECT_EQ(r.exits, 1);
  r.pendingAnswers.at(0)();  // an answer after the limit
  EXPECT_EQ(r.exits, 1);
}

TEST(ShutdownControllerTest, ASecondCloseNeitherSendsAgainNorRearmsTheTimer) {
  Recorder r;
  ShutdownController shutdown(r.hooks());
  shutdown.startShutdown();
  shutdown.startShutdown();
  EXPECT_EQ(r.events, (std::vector<std::string>{"hide", "stop watching", "arm 15000", "send"}));
}

TEST(ShutdownControllerTest, WithoutTheLifecycleChannelTheProcessEndsAtOnce) {
  Recorder r;
  ShutdownController shutdown(r.hooks(false));
  shutdown.startShutdown();
  EXPECT_EQ(r.events, (std::vector<std::string>{"hide", "stop watching", "exit"}));
  shutdown.startShutdown();
  EXPECT_EQ(r.exits, 1);
}

TEST(ShutdownControllerTest, AnAnswerArrivingAfterTheControllerIsGoneStillEndsOnce) {
  Recorder r;
  {
    ShutdownController shutdown(r.hooks());
    shutdown.startShutdown();
  }
  r.pendingAnswers.at(0)();
  r.timers.at(0).second();
  EXPECT_EQ(r.exits, 1);
}

// The application is asked whether it may exit before it is told to get ready: it leaves its
// breadcrumb while everything still runs. The one limit, armed at the close, covers both calls.
TEST(ShutdownControllerTest, TheExitRequestIsAnsweredBeforeTheApplicationIsToldToGetReady) {
  Recorder r;
  ShutdownController shutdown(r.hooks(true, true));
  shutdown.startShutdown();
  EXPECT_EQ(r.events, (std::vector<std::string>{"hide", "stop watching", "arm 15000", "ask"}));
  EXPECT_TRUE(r.pendingAnswers.empty());

  r.pendingExitAnswers.at(0)();  // "exit", an error and "not implemented" alike go on
  EXPECT_EQ(r.events, (std::vector<std::string>{"hide", "stop watching", "arm 15000", "ask", "send"}));
  EXPECT_EQ(r.exits, 0);
  r.pendingAnswers.at(0)();
  EXPECT_EQ(r.exits, 1);
  ASSERT_EQ(r.timers.size(), 1u);
  r.timers[0].second();
  EXPECT_EQ(r.exits, 1);
}

// An application that never answers the question (hung, or its handler lost) keeps the process
// no longer than the limit, and an answer after that starts nothing.
TEST(ShutdownControllerTest, AnUnansweredExitRequestEndsAtTheLimitAndALateAnswerStartsNothing) {
  Recorder r;
  ShutdownController shutdown(r.hooks(true, true), milliseconds(250));
  shutdown.startShutdown();
  ASSERT_EQ(r.timers.size(), 1u);
  EXPECT_EQ(r.timers[0].first, milliseconds(250));
  r.timers[0].second();
  EXPECT_EQ(r.exits, 1);
  r.pendingExitAnswers.at(0)();
  EXPECT_EQ(r.events, (std::vector<std::string>{"hide", "stop watching", "arm 250", "ask", "exit"}));
  EXPECT_EQ(r.exits, 1);
}

struct HungLoopCase {
  const char* name;
  bool holdsStdout;    // the hang comes in the middle of a write to standard output
  const char* output;  // what reaches the pipe
};

void PrintTo(const HungLoopCase& c, std::ostream* out) { *out << c.name; }

class HungLoopTest : public ::testing::TestWithParam<HungLoopCase> {};

// The loop's thread runs the application too: when it hangs after the close, nothing on it can
// end the process, and the instance lock would be held for good.
TEST_P(HungLoopTest, TheLimitStillEndsTheProcessWithCodeZero) {
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  std::fflush(stdout);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    ::alarm(20);  // a child still there by then has failed: it ends by the signal
    ShutdownController::Hooks hooks;
    hooks.sendPrepareToTerminate = [](std::function<void()>) {};  // never answered
    ShutdownController shutdown(std::move(hooks), milliseconds(50));
    std::fputs("last words", stdout);
    if (GetParam().holdsStdout) ::flockfile(stdout);
    shutdown.startShutdown();
    for (;;) ::pause();
  }
  ::close(output[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(output[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Hangs, HungLoopTest,
                         ::testing::Values(HungLoopCase{"idle", false, "last words"},
                                           HungLoopCase{"holding_standard_output", true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForceExitTest, EndsWithCodeZeroKeepingWhatWasWrittenButNotFlushed) {
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  std::fflush(stdout);  // nothing of the test's own output may be copied into the child's buffer
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    // No line break: buffered either way, so without the flush the text would be lost.
    std::fputs("last words", stdout);
    forceExit();
  }
  ::close(output[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(output[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, "last words");
}

}  // namespace
}  // namespace zentu::host
