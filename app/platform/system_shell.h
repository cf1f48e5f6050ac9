// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The desktop's own programs, as the screens use them: open a file with its default
// application, show a file in the file manager, and put text on the clipboard. Screens take
// them as inputs so that tests record the calls instead of starting programs.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zentu {

class SystemShell {
 public:
  virtual ~SystemShell() = default;
  // Opens the file with the application the desktop associates with it. Completes with false
  // when the desktop says that nothing could open it (no application is set up for its kind);
  // callers that need no answer may drop the task.
  virtual QCoro::Task<bool> openFile(QString path) = 0;
  // Shows the folder that holds the file, with the file selected where the file manager can.
  virtual void revealFile(const QString& path) = 0;
};

// Open runs xdg-open and reads its exit status, which says whether an application took the file
// (Qt's own opener starts xdg-open detached and never learns); without xdg-open it goes through
// QDesktopServices. Reveal asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems)
// and, when no file manager answers there, opens the containing folder instead.
class DesktopSystemShell final : public SystemShell {
 public:
  // The program that opens files in place of xdg-open; none looks xdg-open up on the PATH at
  // each open.
  explicit DesktopSystemShell(std::optional<QString> opener = std::nullopt) : _opener(std::move(opener)) {}
  QCoro::Task<bool> openFile(QString path) override;
  void revealFile(const QString& path) override;

 private:
  std::optional<QString> _opener;
};

// Shows several files in the file manager: one window per folder, with the first of its files
// selected, however many files there are.
void revealFiles(SystemShell& shell, const QStringList& paths);

// Opens a URL in the system's handler; fails (throws) when the system reports failure.
using LinkOpener = std::function<QCoro::Task<void>(const QUrl&)>;
LinkOpener defaultLinkOpener();

// Puts plain text on the clipboard.
using ClipboardWriter = std::function<void(const QString& text)>;
// The system clipboard of the running application.
ClipboardWriter defaultClipboardWriter();

}  // namespace zentu
