#pragma once

#include "app/services/ingest/folder_picker.h"

class QWidget;

namespace zentu {

// The desktop's own folder dialog, over the given window.
class SystemFolderPicker final : public FolderPicker {
 public:
  explicit SystemFolderPicker(QWidget* window = nullptr) : _window(window) {}
  QCoro::Task<std::optional<QString>> pickDirectory(QString title, std::optional<QString> initialFolder) override;

 private:
  QWidget* _window;
};

}  // namespace zentu
