// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The "Cloud AI Access" section: turns the cloud mode on and off (keeping the cloud data for the
// grace period or deleting it), shows how much of the library is synced and how far the cloud's
// captioning has come, shows the connector URL, and makes, shows once, lists and revokes the MCP
// access tokens. What it shows comes from the CloudSettingsController; the questions before each
// action are asked here.

#include "app/screens/settings/cloud_settings_controller.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QVBoxLayout;

namespace zentu {

class Clock;

class CloudAiAccessSection final : public QWidget {
  Q_OBJECT

 public:
  static inline const QString kTitle = QStringLiteral("Cloud AI Access");

  // connectorUrl: the cloud MCP endpoint; clipboard: puts plain text on the clipboard.
  CloudAiAccessSection(CloudSettingsController& controller, const Clock& clock, QString connectorUrl,
                       std::function<void(const QString&)> clipboard, QWidget* parent = nullptr);

  void render();

  // The handlers of the section's buttons, each with its questions.
  QCoro::Task<void> enableCloud();
  QCoro::Task<void> disableCloud();
  QCoro::Task<void> deleteNowDuringGrace();
  QCoro::Task<void> generateToken();
  QCoro::Task<void> revokeToken(McpTokenSummary token);
  void copyConnectorUrl();

 private:
  void _addFreshBody();
  void _addGraceBody(const CloudStatus& status);
  void _addActiveBody();
  void _addTokenList();
  QCoro::Task<bool> _confirmDeleteNow();

  CloudSettingsController& _controller;
  const Clock& _clock;
  QString _connectorUrl;
  std::function<void(const QString&)> _clipboard;
  QVBoxLayout* _body;
};

}  // namespace zentu
