// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The four preference sections of the Settings page, in page order: "Indexing and uploads",
// "Search", "Appearance" and "Startup". Each shows the PreferencesController's value and hands
// the user's choice to it; they hold no state of their own.

#include <QString>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;

namespace zentu {

class PreferencesController;
class ToggleSwitch;

class UploadPolicySection : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kManualSubtitle = QStringLiteral(
      "Previews are sent only when you click the Upload button on Home.");
  explicit UploadPolicySection(PreferencesController& controller, QWidget* parent = nullptr);
  void render();

 private:
  PreferencesController& _controller;
  QButtonGroup* _group;
};

class SearchPreferencesSection : public QWidget {
  Q_OBJECT
 public:
  explicit SearchPreferencesSection(PreferencesController& controller, QWidget* parent = nullptr);
  void render();

 private:
  PreferencesController& _controller;
  QComboBox* _limit;
  QComboBox* _sensitivity;
  QLabel* _explanation;
};

class AppearancePreferencesSection : public QWidget {
  Q_OBJECT
 public:
  explicit AppearancePreferencesSection(PreferencesController& controller, QWidget* parent = nullptr);
  void render();

 private:
  PreferencesController& _controller;
  QButtonGroup* _group;
};

class StartupPreferencesSection : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kUnsupported = QStringLiteral("Not available on this device.");
  explicit StartupPreferencesSection(PreferencesController& controller, QWidget* parent = nullptr);
  void render();

 private:
  PreferencesController& _controller;
  ToggleSwitch* _switch;
  QLabel* _subtitle;
};

}  // namespace zentu
