#pragma once

// The desktop's own programs, as the screens use them: open a file with its default
// application, show a file in the file manager, and put text on the clipboard. Screens take
// them as inputs so that tests record the calls instead of starting programs.

#include <QString>

#include <functional>

namespace zentu {

class SystemShell {
 public:
  virtual ~SystemShell() = default;
  // Opens the file with the application the desktop associates with it. Failures are not
  // reported: the user sees that nothing opened.
  virtual void openFile(const QString& path) = 0;
  // Shows the folder that holds the file, with the file selected where the file manager can.
  virtual void revealFile(const QString& path) = 0;
};

// Open through QDesktopServices (xdg-open on a Linux desktop). Reveal asks the file manager over
// D-Bus (org.freedesktop.FileManager1.ShowItems) and, when no file manager answers there, opens
// the containing folder instead.
class DesktopSystemShell final : public SystemShell {
 public:
  void openFile(const QString& path) override;
  void revealFile(const QString& path) override;
};

// Puts plain text on the clipboard.
using ClipboardWriter = std::function<void(const QString& text)>;
// The system clipboard of the running application.
ClipboardWriter defaultClipboardWriter();

}  // namespace zentu
