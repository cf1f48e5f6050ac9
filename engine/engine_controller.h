// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/binary_messenger.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace zentu::engine {

// The host's handle on the engine: loads the application library from the data folder, gives
// it the view to draw in and carries the channels between the two.
class EngineController {
 public:
  virtual ~EngineController() = default;  // the application hears "detached"

  // Loads <dataFolder>/app.so and calls its entry with the arguments. Null, with the reason in
  // *error, when the library, its entry or the entry's answer fails.
  static std::unique_ptr<EngineController> create(const QString& dataFolder, const QStringList& entryArguments,
                                                  QString* error);

  // The view the host embeds in its window.
  virtual QWidget* view() = 0;
  // The host's end of the channels.
  virtual BinaryMessenger& messenger() = 0;
  // Called once, when the first frame after the application's runApp has been drawn.
  virtual void setNextFrameCallback(std::function<void()> callback) = 0;
  virtual void forceRedraw() = 0;
  // The desktop's light or dark preference, as the host reads it; passed on to the application.
  virtual void setPlatformPrefersDark(bool prefersDark) = 0;
};

}  // namespace zentu::engine
