// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the desktop's portal answers with its file chooser, asked of a private session bus: a
// portal with a file chooser says yes; no portal, or a portal without a file chooser, says no.

#include "app/platform/desktop_portal.h"

#include "private_bus_daemon.h"
#include "support/await_task.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

// Starts a private bus daemon for each case and opens two connections to it, one playing the
// portal and one the program that asks. The portal side claims the well-known name and path and
// answers property reads through a virtual object, and the probe's result on the program side is
// compared with the case. The desktop's real session bus is not involved, so the outcome does not
// depend on the machine's own portal.
const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The portal's object: its properties answer for the file chooser only when it has one, as a
// portal without a backend for it does not.
class FakePortal final : public QDBusVirtualObject {
 public:
  explicit FakePortal(bool hasFileChooser) : _hasFileChooser(hasFileChooser) {}
  QString introspect(const QString&) const override { return {}; }
  // Only a Get of the file chooser's version can succeed; any other call gets an error reply.
  // Returning true in both branches tells Qt that the message was dealt with, so it sends no error
  // of its own.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QList<QVariant> arguments = message.arguments();
    const bool versionAsked = message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") &&
                              message.member() == QStringLiteral("Get") && arguments.size() == 2 &&
                              arguments[0].toString() == QStringLiteral("org.freedesktop.portal.FileChooser") &&
                              arguments[1].toString() == QStringLiteral("version");
    if (versionAsked && _hasFileChooser) {
      // Properties.Get returns a variant, so the unsigned number is wrapped in a QDBusVariant
      // instead of being sent bare.
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(3u)))));
    } else {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                               QStringLiteral("no such interface")));
    }
    return true;
  }

 private:
  bool _hasFileChooser;
};

struct PortalCase {
  const char* name;
  bool portalRuns;
  bool hasFileChooser;
  bool answers;
};

class PortalProbeTest : public ::testing::TestWithParam<PortalCase> {};

TEST_P(PortalProbeTest, AnswersOnlyForAPortalWithAFileChooser) {
  const PortalCase& c = GetParam();
  BusDaemon daemon;
  QString whyNot;
  if (!daemon.start(&whyNot)) GTEST_SKIP() << whyNot.toStdString();
  const QString address = QString::fromUtf8(daemon.address);
  // Qt keeps connections by name for the whole process and hands back an existing one for a known
  // name, so each case uses its own pair.
  const QString portalSide = QStringLiteral("portal-%1").arg(QString::fromLatin1(c.name));
  const QString programSide = QStringLiteral("program-%1").arg(QString::fromLatin1(c.name));
  {
    // The inner block drops both connection objects before disconnectFromBus, because Qt keeps a
    // connection open while any object still refers to it.
    QDBusConnection portalBus = QDBusConnection::connectToBus(address, portalSide);
    ASSERT_TRUE(portalBus.isConnected());
    FakePortal portal(c.hasFileChooser);
    if (c.portalRuns) {
      ASSERT_TRUE(portalBus.registerService(kPortalName));
      ASSERT_TRUE(portalBus.registerVirtualObject(kPortalPath, &portal));
    }
    QDBusConnection programBus = QDBusConnection::connectToBus(address, programSide);
    ASSERT_TRUE(programBus.isConnected());
    EXPECT_EQ(awaitTask(portalFileChooserAnswers(programBus)), c.answers);
    // The portal object is a local that dies at the end of this block, so the bus must let go of
    // it first.
    portalBus.unregisterObject(kPortalPath);
  }
  QDBusConnection::disconnectFromBus(portalSide);
  QDBusConnection::disconnectFromBus(programSide);
}

INSTANTIATE_TEST_SUITE_P(Portals, PortalProbeTest,
                         ::testing::Values(PortalCase{"no_portal", false, false, false},
                                           PortalCase{"portal_without_file_chooser", true, false, false},
                                           PortalCase{"portal_with_file_chooser", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortalProbe, NoConnectionIsNoPortal) { EXPECT_FALSE(awaitTask(portalFileChooserAnswers(QDBusConnection(QString())))); }

}  // namespace
}  // namespace zentu::testing
