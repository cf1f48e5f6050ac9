// SPDX-License-Identifier: GPL-3.0-or-later
// The services of hosts that suspend applications, on this host: every operation answers its
// empty result, and nothing is created in the application folder, whatever the lifecycle does.

#include "app/services/cloud/live_activity_service.h"
#include "app/services/cloud/overnight_ritual_service.h"
#include "app/services/cloud/upload_relay_service.h"
#include "support/await_task.h"
#include "support/fake_app_host.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

// Runs the relay, ritual and live activity services behind a gate that answers false and checks
// that they stay inert. One temporary folder, one gate and one fake host are shared by the three.
// Each service is attached, taken through three lifecycle states and then asked for its
// operations, and the folder is inspected last so that it covers everything before it.
TEST(LifecycleServicesTest, ClosedGatesAnswerEmptyResultsAndTouchNothing) {
  QTemporaryDir app;
  int gateAsked = 0;
  // Counts its calls, so the final check can tell services that asked and were refused from
  // services that did not consult the gate.
  const auto gate = [&gateAsked] {
    ++gateAsked;
    return false;
  };
  UploadRelayService relay(app.path(), gate);
  OvernightRitualService ritual(gate);
  LiveActivityService live(gate);
  FakeAppHost host;
  relay.attach(host);
  ritual.attach(host);
  live.attach(host);
  EXPECT_EQ(host.observerCount(), 0u);
  // No observer is registered with the host, so the states are handed to the services directly.
  for (const auto state : {engine::LifecycleState::inactive, engine::LifecycleState::paused,
                           engine::LifecycleState::resumed}) {
    relay.onLifecycle(state);
    ritual.onLifecycle(state);
    live.onLifecycle(state);
  }
  EXPECT_EQ(awaitTask(relay.spool()), 0);
  EXPECT_EQ(awaitTask(relay.ingestResponses()), RelayIngestResult{});
  EXPECT_EQ(awaitTask(relay.resumeSync()), RelayIngestResult{});
  awaitTask(relay.cancelAndClear());
  awaitTask(ritual.maybeRequestPermission());
  awaitTask(ritual.scheduleEveningIfBacklog());
  EXPECT_FALSE(awaitTask(live.startIfNeeded()));
  EXPECT_TRUE(live.samples().empty());
  EXPECT_GT(gateAsked, 0);
  EXPECT_EQ(relay.relayFolder(), QDir(app.path()).filePath(QStringLiteral("upload_relay")));
  // Hidden entries are listed too, since a dot-file would otherwise go unnoticed.
  EXPECT_TRUE(QDir(app.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

}  // namespace
}  // namespace zentu::testing
