// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The "AI Integration" section of the Settings page. When the local MCP program is beside this
// one it offers a switch for the stored AI integration flag and, while the flag is on, a button
// that copies the snippet that starts the program, the snippet itself shown only under
// "Advanced" (closed at first); without the program only a
// note says that this edition cannot connect a desktop assistant directly. Whether the program
// is there is asked again at each render, so a program put into place shows at the next one.

#include "app/platform/system_shell.h"
#include "app/services/library/choice_writes.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace zentu {

class CodeSnippetView;
class DatabaseService;
class ToggleSwitch;

class AiIntegrationSection : public QWidget {
  Q_OBJECT

 public:
  static inline const QString kCopiedNotice = QStringLiteral("Copied to clipboard");
  static constexpr int kCopiedNoticeMs = 2000;

  struct Inputs {
    DatabaseService& database;
    // Where the MCP program is, and whether it is there.
    std::function<QString()> mcpBinaryPath;
    std::function<bool(const QString&)> mcpBinaryExists;
    ClipboardWriter clipboard;
    // Starts or stops the captioning job after the flag changed; none: nothing.
    std::function<void()> refreshCaptions;
    std::function<void(const QString&, int)> showNotice;
  };

  explicit AiIntegrationSection(Inputs inputs, QWidget* parent = nullptr);

  bool integrationEnabled() const { return _enabled; }
  // Stores the flag (nothing when unchanged), shows it and refreshes the captioning job.
  void setIntegrationEnabled(bool enabled);
  // Puts the snippet for the program's path on the clipboard and says so.
  void copyConfig();
  void render();

 protected:
  // The program may have been put into place since the last render.
  void showEvent(QShowEvent* event) override;

 private:
  Inputs _inputs;
  ChoiceWrites _choices;
  bool _enabled;
  QWidget* _privacyBox;
  QLabel* _privacyText;
  QWidget* _switchRow;
  ToggleSwitch* _switch;
  QWidget* _snippetPart;
  QToolButton* _advancedHeader;
  QWidget* _advancedBody;
  CodeSnippetView* _snippet;
};

}  // namespace zentu
