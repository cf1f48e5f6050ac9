// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/system_folder_picker.h"

#include "app/platform/desktop_portal.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace zentu {

// Asks the user for a folder, with the start folder, the portal probe and the dialog itself passed
// in as functions. A pick settles its start folder first, then awaits the probe, whose answer
// decides who draws the dialog. Without a folder from the caller, the default start is Pictures if
// that is an existing directory, else home.
QString folderPickerStart(const QString& picturesFolder, const QString& homeFolder) {
  if (!picturesFolder.isEmpty() && QFileInfo(picturesFolder).isDir()) return picturesFolder;
  return homeFolder;
}

QString userFolderPickerStart() {
  // Without an XDG entry Qt still names ~/Pictures, which may not exist: hence the check.
  return folderPickerStart(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath());
}

SystemFolderPicker::SystemFolderPicker(QWidget* window, std::function<QString()> startFolder, FolderDialog dialog,
                                       PortalProbe portalAnswers)
    : _window(window),
      _startFolder(std::move(startFolder)),
      _dialog(std::move(dialog)),
      _portalAnswers(std::move(portalAnswers)) {}

QString SystemFolderPicker::systemFolderDialog(QWidget* window, const QString& title, const QString& startFolder,
                                               FolderDialogKind kind) {
  QFileDialog::Options options = QFileDialog::ShowDirsOnly;
  if (kind == FolderDialogKind::drawnByProgram) options |= QFileDialog::DontUseNativeDialog;
  return QFileDialog::getExistingDirectory(window, title, startFolder, options);
}

QCoro::Task<bool> SystemFolderPicker::desktopPortalAnswers() { return sessionPortalFileChooserAnswers(); }

QCoro::Task<std::optional<QString>> SystemFolderPicker::pickDirectory(QString title,
                                                                      std::optional<QString> initialFolder) {
  // Only nullopt falls back to _startFolder; an initial folder that is present but empty is passed
  // on as it is.
  const QString start = initialFolder ? *initialFolder : _startFolder();
  const bool portal = co_await _portalAnswers();
  const QString chosen =
      _dialog(_window, title, start, portal ? FolderDialogKind::desktop : FolderDialogKind::drawnByProgram);
  // QFileDialog reports a cancel as an empty string, which becomes nullopt here, so a returned
  // folder is never empty.
  if (chosen.isEmpty()) co_return std::nullopt;
  co_return chosen;
}

}  // namespace zentu
