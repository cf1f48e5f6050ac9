// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's light or dark preference: what the portal answers, and what the application's
// palette becomes.

#include "host/color_scheme.h"

#include <QApplication>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace zentu::host {
namespace {

TEST(PortalColorSchemeTest, ReadsTheNumberThroughItsVariantWrappers) {
  const QVariant dark = QVariant::fromValue(1u);
  EXPECT_EQ(colorSchemeFromPortalValue(dark), ColorScheme::dark);
  EXPECT_EQ(colorSchemeFromPortalValue(QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u)))), ColorScheme::light);
  // Read answers with the setting's own variant inside its answer variant.
  EXPECT_EQ(colorSchemeFromPortalValue(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(dark))))),
            ColorScheme::dark);
  EXPECT_EQ(colorSchemeFromPortalValue(QVariant::fromValue(0u)), ColorScheme::noPreference);
  EXPECT_EQ(colorSchemeFromPortalValue(QVariant::fromValue(7u)), ColorScheme::noPreference);
  EXPECT_EQ(colorSchemeFromPortalValue(QVariant(QStringLiteral("dark"))), ColorScheme::noPreference);
  EXPECT_EQ(colorSchemeFromPortalValue(QVariant()), ColorScheme::noPreference);
}

class FakeColorSchemeSource final : public ColorSchemeSource {
 public:
  void watch(std::function<void(ColorScheme)> changed) override { _changed = std::move(changed); }
  void report(ColorScheme scheme) { _changed(scheme); }

 private:
  std::function<void(ColorScheme)> _changed;
};

}  // namespace
}  // namespace zentu::host
