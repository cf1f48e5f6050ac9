// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the navigation shell hands to its pages: the notifiers by which one page asks another to
// act, and the callbacks by which a page asks the shell to switch pages. Pages talk to one
// another only through these; they never hold each other.

#include "app/models/browse_filter.h"
#include "app/utils/counter_notifier.h"
#include "engine/app_host.h"

#include <QObject>

#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace zentu {

// The handed-over photos that the home screen applies next, or none. Home takes the filter out
// when it applies it and owns it from then on.
class PendingHandoffNotifier : public QObject {
  Q_OBJECT
 public:
  explicit PendingHandoffNotifier(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<HandoffBrowseFilter>& value() const { return _value; }
  void set(std::optional<HandoffBrowseFilter> value) {
    _value = std::move(value);
    emit changed();
  }
  std::optional<HandoffBrowseFilter> take() { return std::exchange(_value, std::nullopt); }

 signals:
  void changed();

 private:
  std::optional<HandoffBrowseFilter> _value;
};

// The library item the home screen opens in its detail view next, or none: a file the desktop
// asked Zentu to open. Home takes it out when it opens it.
class PendingItemNotifier : public QObject {
  Q_OBJECT
 public:
  explicit PendingItemNotifier(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<qint64>& value() const { return _value; }
  void set(qint64 mediaId) {
    _value = mediaId;
    emit changed();
  }
  std::optional<qint64> take() { return std::exchange(_value, std::nullopt); }

 signals:
  void changed();

 private:
  std::optional<qint64> _value;
};

// Lives exactly as long as the shell; pages must not keep it beyond their own life.
struct ShellContext {
  CounterNotifier* settingsCloud = nullptr;     // asks Settings to show its cloud section
  CounterNotifier* libraryChanged = nullptr;    // tells Home that the library changed
  CounterNotifier* homeReset = nullptr;         // asks Home to return to its idle view
  CounterNotifier* homeLeft = nullptr;          // tells Home the user went to another page
  CounterNotifier* settingsAi = nullptr;        // asks Settings to show its AI integration section
  PendingHandoffNotifier* pendingHandoff = nullptr;
  PendingItemNotifier* pendingItem = nullptr;     // an item for Home's detail view
  CounterNotifier* assistantRefresh = nullptr;  // asks the Assistant page to reload
  CounterNotifier* settingsAccount = nullptr;   // asks Settings to show its Account section

  std::function<void()> openSettingsCloud;
  std::function<void()> openSettingsAi;
  std::function<void()> openSettingsAccount;
  std::function<void()> openAssistant;
  std::function<void()> onLibraryChanged;
  std::function<void(const HandoffBrowseFilter&)> onOpenHandoff;
  // Shows Home with the item open in its detail view.
  std::function<void(qint64 mediaId)> onOpenItem;
  std::function<bool()> isCloudEnabled;
  std::function<bool()> aiIntegrationEnabled;
  std::function<void()> onSignOut;
};

// Builds one page of the shell; the shell takes ownership of the widget. A null factory gets a
// placeholder page.
using ShellPageFactory = std::function<QWidget*(ShellContext&)>;

struct ShellPageFactories {
  ShellPageFactory home;
  ShellPageFactory settings;
  ShellPageFactory assistant;
  ShellPageFactory help;
};

// How the shell hears of the window's lifecycle: add registers an observer and returns its id,
// remove unregisters it. The host's AppHost offers exactly this pair; tests feed states directly.
struct LifecycleRegistration {
  std::function<int(std::function<void(engine::LifecycleState)>)> add;
  std::function<void(int)> remove;
};

}  // namespace zentu
