#include "app/widgets/system_folder_picker.h"

#include <QFileDialog>

namespace zentu {

QCoro::Task<std::optional<QString>> SystemFolderPicker::pickDirectory(QString title,
                                                                      std::optional<QString> initialFolder) {
  const QString chosen = QFileDialog::getExistingDirectory(_window, title, initialFolder.value_or(QString()),
                                                           QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) co_return std::nullopt;
  co_return chosen;
}

}  // namespace zentu
