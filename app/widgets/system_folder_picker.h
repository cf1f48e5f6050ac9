// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/services/ingest/folder_picker.h"

#include <functional>

class QWidget;

namespace zentu {

// Where the folder dialog opens when its caller names no folder: the Pictures folder when it is
// a folder, else the home folder (never the program's working folder, which means nothing to
// the user).
QString folderPickerStart(const QString& picturesFolder, const QString& homeFolder);
// folderPickerStart with the user's Pictures folder as the desktop names it (XDG user folders)
// and home folder.
QString userFolderPickerStart();

// Who draws the folder dialog: the desktop (through the platform's own dialog), or the program
// with its own widgets, which draw wherever the program's window does.
enum class FolderDialogKind { desktop, drawnByProgram };

// The folder dialog over the given window: the desktop's own where its portal answers, else the
// program's own, since a desktop dialog with nothing behind it showed as a black window.
class SystemFolderPicker final : public FolderPicker {
 public:
  // Shows the dialog over the window with the title, opened at the start folder, and gives the
  // chosen folder, or an empty text when the user cancels.
  using FolderDialog =
      std::function<QString(QWidget* window, const QString& title, const QString& startFolder, FolderDialogKind kind)>;
  // Whether the desktop's portal answers with its file chooser; asked at each pick, so a portal
  // started meanwhile counts.
  using PortalProbe = std::function<QCoro::Task<bool>()>;

  // The start folder is asked for at each pick, so a Pictures folder made meanwhile counts.
  explicit SystemFolderPicker(QWidget* window = nullptr, std::function<QString()> startFolder = userFolderPickerStart,
                              FolderDialog dialog = systemFolderDialog, PortalProbe portalAnswers = desktopPortalAnswers);
  QCoro::Task<std::optional<QString>> pickDirectory(QString title, std::optional<QString> initialFolder) override;

  static QString systemFolderDialog(QWidget* window, const QString& title, const QString& startFolder,
                                    FolderDialogKind kind);
  static QCoro::Task<bool> desktopPortalAnswers();

 private:
  QWidget* _window;
  std::function<QString()> _startFolder;
  FolderDialog _dialog;
  PortalProbe _portalAnswers;
};

}  // namespace zentu
