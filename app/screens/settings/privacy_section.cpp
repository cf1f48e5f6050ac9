// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/privacy_section.h"

#include "app/screens/settings/settings_section_parts.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"
#include "app/utils/style_roles.h"
#include "app/widgets/toggle_switch.h"

#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

namespace zentu {

// Shows three privacy switches, each with its own way of taking effect. The analytics choice goes
// straight to its service, the cloud search choice is shown and then written through _choices, and
// the marketing consent belongs to a remote service, so it is fetched after construction and
// changed only on that service's answer. The handlers set members and call render(), which alone
// brings the widgets in line with them. The other members are initialised from _inputs, not from
// the moved-from parameter, so _inputs must be declared before them.
PrivacySection::PrivacySection(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      _inputs(std::move(inputs)),
      _choices(_inputs.database, {}),
      _analytics(_inputs.analytics.isEnabled()),
      _cloudPath(_inputs.database.getIntelligenceCloudPathEnabled()) {
  QVBoxLayout* column = settings::sectionColumn(this, QStringLiteral("privacySection"), QStringLiteral("Privacy"));
  _analyticsSwitch =
      settings::addSwitchRow(column, this, QStringLiteral("analyticsSwitch"), QStringLiteral("Share anonymous usage data"),
                             QStringLiteral("Anonymous events, such as how long a search took, sent only if this copy "
                                            "of Zentu was built with a statistics service. Never what you searched "
                                            "for, file names or paths, names of people or places, descriptions or "
                                            "your email address."))
          .toggle;
  _cloudSwitch =
      settings::addSwitchRow(
          column, this, QStringLiteral("cloudQuerySwitch"),
          QStringLiteral("Use a secure cloud service to improve search results"),
          QStringLiteral("Most searches run entirely on this computer. With an account, when a search needs more "
                         "context to make sense of it, the words you typed are sent to your cloud service over a "
                         "secure connection with a summary of your library: how many photos and of which file "
                         "types, the dates they span, whether they carry locations, the people you have named, "
                         "places, trips, cameras and lenses, and common topics \u2014 never your photos, file "
                         "paths, or exact locations."))
          .toggle;
  const settings::SwitchRow consent = settings::addSwitchRow(
      column, this, QStringLiteral("marketingSwitch"), QStringLiteral("Product announcements and upgrades"),
      kConsentSubtitle);
  // The whole row is kept, not just its switch, so that render() can hide title and subtitle along
  // with it.
  _consentRow = consent.row;
  _consentSwitch = consent.toggle;
  _consentSubtitle = consent.subtitle;
  if (_inputs.signInInPlainFile) {
    auto* where = new QLabel(kSignInInPlainFile, this);
    where->setObjectName(QStringLiteral("signInStorageNote"));
    where->setTextFormat(Qt::PlainText);
    where->setWordWrap(true);
    where->setProperty(style::kTone, style::kToneMuted);
    column->addWidget(where);
  }
  connect(_analyticsSwitch, &ToggleSwitch::clicked, this, &PrivacySection::setAnalyticsEnabled);
  connect(_cloudSwitch, &ToggleSwitch::clicked, this, &PrivacySection::setCloudQueryPathEnabled);
  connect(_consentSwitch, &ToggleSwitch::clicked, this, [this](bool checked) {
    // The switch keeps its value until the service confirms the change.
    _consentSwitch->setChecked(!checked);
    // Passed as parameters so that they live in the coroutine's frame; captures would vanish with
    // the temporary lambda at the first wait.
    [](PrivacySection* self, bool value) -> QCoro::Task<void> { co_await self->changeMarketingConsent(value); }(this,
                                                                                                               checked);
  });
  render();
  // Comes last because a QCoro task starts running at once and may call render(), which needs the
  // widgets above. Until it succeeds, the consent row stays hidden.
  _fetchConsent();
}

void PrivacySection::setAnalyticsEnabled(bool enabled) {
  _inputs.analytics.setEnabled(enabled);
  _analytics = enabled;
  render();
}

void PrivacySection::setCloudQueryPathEnabled(bool enabled) {
  _cloudPath = enabled;
  // The write captures only the value, so it does not depend on this section still being there.
  _choices.save([enabled](DatabaseService& library) { library.setIntelligenceCloudPathEnabled(enabled); });
  render();
}

QCoro::Task<void> PrivacySection::_fetchConsent() {
  QPointer<PrivacySection> guard(this);
  // Without a fetch function the consent stays unknown and its row is never shown.
  if (!_inputs.fetchConsent) co_return;
  try {
    const MarketingConsentState state = co_await _inputs.fetchConsent();
    // The section may have been closed during the wait; its members are gone then.
    if (!guard) co_return;
    _consent = state.marketingConsent;
    _error.reset();
    render();
  } catch (const std::exception& error) {
    // The switch simply stays absent.
    if (guard) logInfo(QStringLiteral("settings"), QStringLiteral("marketing consent not fetched: ") +
                                                       QString::fromUtf8(error.what()));
  }
}

QCoro::Task<void> PrivacySection::changeMarketingConsent(bool consent) {
  // One change at a time: a second call while the first is waiting is dropped, not queued.
  if (_saving || !_inputs.updateConsent) co_return;
  QPointer<PrivacySection> guard(this);
  // Set before the wait so that the render() below disables the switch for its duration. An error
  // from an earlier attempt is cleared at the same time.
  _saving = true;
  _error.reset();
  render();
  // Stays empty when the call throws, which is how the code after the try block tells failure from
  // success.
  std::optional<MarketingConsentState> answer;
  try {
    MarketingConsentState state = co_await _inputs.updateConsent(consent);
    answer = state;
  } catch (...) {
    // Any kind of failure (network, server, session) is treated the same.
  }
  if (!guard) co_return;
  // Cleared on success and failure alike, or the switch would stay disabled and later calls would
  // be dropped.
  _saving = false;
  if (answer) {
    // The service's answer counts, not the requested value: if true was asked for and false comes
    // back, the switch shows off.
    _consent = answer->marketingConsent;
  } else {
    // _consent is left alone, so the switch keeps showing the last confirmed value while the
    // subtitle tells of the failure.
    _error = kConsentFailure;
  }
  render();
}

void PrivacySection::render() {
  _analyticsSwitch->setChecked(_analytics);
  _cloudSwitch->setChecked(_cloudPath);
  // An unknown consent hides the row instead of showing it as off; the false used below only gives
  // the hidden switch a value.
  _consentRow->setVisible(_consent.has_value());
  _consentSwitch->setChecked(_consent.value_or(false));
  _consentSwitch->setEnabled(!_saving);
  // The error takes the place of the usual subtitle until the next attempt or a successful fetch
  // resets it.
  _consentSubtitle->setText(_error.value_or(kConsentSubtitle));
  _consentSubtitle->setProperty(style::kTone, _error ? style::kToneError : style::kToneMuted);
  // Qt does not apply style sheet rules that select on a property again when the property changes,
  // so the label is unpolished and polished to get its new tone.
  _consentSubtitle->style()->unpolish(_consentSubtitle);
  _consentSubtitle->style()->polish(_consentSubtitle);
}

}  // namespace zentu
