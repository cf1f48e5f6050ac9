#include "app/widgets/system_folder_picker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace zentu {

QString folderPickerStart(const QString& picturesFolder, const QString& homeFolder) {
  if (!picturesFolder.isEmpty() && QFileInfo(picturesFolder).isDir()) return picturesFolder;
  return homeFolder;
}

QString userFolderPickerStart() {
  // Without an XDG entry Qt still names ~/Pictures, which may not exist: hence the check.
  return folderPickerStart(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath());
}

SystemFolderPicker::SystemFolderPicker(QWidget* window, std::function<QString()> startFolder, FolderDialog dialog)
    : _window(window), _startFolder(std::move(startFolder)), _dialog(std::move(dialog)) {}

QString SystemFolderPicker::systemFolderDialog(QWidget* window, const QString& title, const QString& startFolder) {
  return QFileDialog::getExistingDirectory(window, title, startFolder, QFileDialog::ShowDirsOnly);
}

QCoro::Task<std::optional<QString>> SystemFolderPicker::pickDirectory(QString title,
                                                                      std::optional<QString> initialFolder) {
  const QString start = initialFolder ? *initialFolder : _startFolder();
  const QString chosen = _dialog(_window, title, start);
  if (chosen.isEmpty()) co_return std::nullopt;
  co_return chosen;
}

}  // namespace zentu
