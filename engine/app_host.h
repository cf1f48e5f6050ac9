// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/binary_messenger.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace zentu::engine {

enum class LifecycleState { resumed, inactive, hidden, paused, detached };

// What the engine offers the application library it loaded.
class AppHost {
 public:
  virtual ~AppHost() = default;

  // The application's end of the channels: what it sends reaches the host's handlers.
  virtual BinaryMessenger& messenger() = 0;
  // The "assets" folder installed beside the application library.
  virtual QString assetsFolder() const = 0;
  // Puts the application's root widget into the view; the first frame follows on a later turn
  // of the loop. Called when the application has finished its awaited start-up steps, and
  // before that with a page of its own when one of them takes long: a later call replaces the
  // earlier widget, which the view deletes.
  virtual void runApp(QWidget* root) = 0;
  // Called once each, in registration order, right after the host saw the first frame.
  virtual void addFirstFrameCallback(std::function<void()> callback) = 0;
  // Observers are told of lifecycle changes in registration order; the id removes one.
  virtual int addLifecycleObserver(std::function<void(LifecycleState)> observer) = 0;
  virtual void removeLifecycleObserver(int id) = 0;
  // Whether the desktop prefers a dark appearance, and a callback for its later changes (one
  // observer; a new one replaces it). The application's theme follows it.
  virtual bool platformPrefersDark() const { return false; }
  virtual void setPlatformBrightnessObserver(std::function<void(bool prefersDark)> observer) { (void)observer; }
  // Takes the application's own object, the one its entry makes, for as long as the host serves
  // the application. The engine deletes it when it shuts down, after "detached" and after the
  // view, while its channels and this host still work: whatever the object holds may use them
  // as it goes. A host that outlives the application object may leave it to that object, as
  // this default does.
  virtual void adopt(QObject* object) { object->setParent(QCoreApplication::instance()); }
};

}  // namespace zentu::engine

// The application library's entry. It returns at once (start-up goes on asynchronously on the
// loop); anything but 0 means the application could not start.
extern "C" int zentu_app_main(zentu::engine::AppHost* host, int argc, const char* const* argv);
