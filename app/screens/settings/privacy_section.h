// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The "Privacy" section of the Settings page: the user's three consents. Anonymous usage data
// and the cloud query path are local settings written at once; marketing communications are a
// preference of the account, shown only once the cloud service has answered it, and changed
// only when the service confirms the change. Where no keyring keeps the sign-in sealed, one
// line says where it is kept instead.

#include "app/models/api_models.h"
#include "app/services/library/choice_writes.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;

namespace zentu {

class AnalyticsService;
class DatabaseService;
class ToggleSwitch;

class PrivacySection : public QWidget {
  Q_OBJECT

 public:
  static inline const QString kConsentSubtitle =
      QStringLiteral("Receive product announcements and upgrades from your cloud service, which keeps this choice.");
  static inline const QString kConsentFailure = QStringLiteral("Could not update. Try again in a moment.");
  static inline const QString kSignInInPlainFile =
      QStringLiteral("No keyring is available on this computer, so your sign-in is kept in a file only you can read.");

  struct Inputs {
    AnalyticsService& analytics;
    DatabaseService& database;
    // ApiService::getMarketingConsent and updateMarketingConsent; a failure of either throws.
    std::function<QCoro::Task<MarketingConsentState>()> fetchConsent;
    std::function<QCoro::Task<MarketingConsentState>(bool)> updateConsent;
    // The session lies in an owner-only plain file because no keyring could be had.
    bool signInInPlainFile = false;
  };

  // Reads the two local values and starts fetching the consent.
  explicit PrivacySection(Inputs inputs, QWidget* parent = nullptr);

  std::optional<bool> marketingConsent() const { return _consent; }
  bool saving() const { return _saving; }
  const std::optional<QString>& errorText() const { return _error; }

  void setAnalyticsEnabled(bool enabled);
  void setCloudQueryPathEnabled(bool enabled);
  // Ignored while a change is being saved.
  QCoro::Task<void> changeMarketingConsent(bool consent);
  void render();

 private:
  QCoro::Task<void> _fetchConsent();

  Inputs _inputs;
  ChoiceWrites _choices;
  bool _analytics;
  bool _cloudPath;
  std::optional<bool> _consent;
  bool _saving = false;
  std::optional<QString> _error;
  ToggleSwitch* _analyticsSwitch;
  ToggleSwitch* _cloudSwitch;
  QWidget* _consentRow;
  ToggleSwitch* _consentSwitch;
  QLabel* _consentSubtitle;
};

}  // namespace zentu
