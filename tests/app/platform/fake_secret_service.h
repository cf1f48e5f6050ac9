// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A Secret Service of the test's own on a private D-Bus session bus (a dbus-daemon started for
// the test process, named by its DBUS_SESSION_BUS_ADDRESS from then on): it records every call
// that reaches it and holds one collection, the default, which is missing, locked or unlocked as
// the test says. Secrets travel unencrypted (the "plain" algorithm), which clients fall back to
// when the encrypted one is refused.
//
// Tests skip when dbus-daemon is missing.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace zentu::testing {

class FakeSecretService final : public QDBusVirtualObject {
 public:
  enum class Collection { missing, locked, unlocked };
  // What the user does with the keyring's unlock prompt.
  enum class PromptAnswer { unlock, dismiss };

  // The service of the process, with a missing collection and nothing recorded; null with the
  // reason in `whyNot`.
  static FakeSecretService* instance(QString* whyNot);

  // Forgets the calls and the items, and sets the collection and the prompt's answer.
  void reset(Collection collection, PromptAnswer answer = PromptAnswer::unlock);
  // Locks the collection, keeping its items (as at a later start).
  void lock() { _collection = Collection::locked; }
  // The members called so far, in order ("ReadAlias", "Unlock", "CreateCollection", ...).
  const QStringList& calls() const { return _calls; }
  int itemCount() const { return static_cast<int>(_items.size()); }
  bool locked() const { return _collection == Collection::locked; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  struct Item {
    QMap<QString, QString> attributes;
    QByteArray secret;
  };

  explicit FakeSecretService(QDBusConnection bus);
  QDBusMessage _answer(const QDBusMessage& message);
  QDBusMessage _properties(const QDBusMessage& message) const;
  QVariantMap _propertiesOf(const QString& path, const QString& interface) const;
  QList<QDBusObjectPath> _matching(const QMap<QString, QString>& attributes) const;

  QDBusConnection _bus;
  Collection _collection = Collection::missing;
  PromptAnswer _answerToPrompt = PromptAnswer::unlock;
  QStringList _calls;
  QMap<QString, Item> _items;
  int _nextItem = 1;
};

}  // namespace zentu::testing
