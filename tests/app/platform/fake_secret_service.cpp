// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_secret_service.h"

#include "private_bus_daemon.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <memory>

namespace zentu::testing {
namespace {

// Plays the keyring's side of the Secret Service protocol inside the test process, so client code
// can store and find secrets without a real keyring. instance() starts the private bus, takes the
// service name and then publishes the bus address, so it has to run before a client opens its
// session bus connection. From then on handleMessage records each call, sends what _answer builds
// and, after a Prompt call, adds the Completed signal. The answers depend on _collection and
// _items, which reset, lock, a prompt's outcome and CreateItem change.
const QString kServiceName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kCollectionPath = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString kSessionPath = QStringLiteral("/org/freedesktop/secrets/session/1");
const QString kPromptPath = QStringLiteral("/org/freedesktop/secrets/prompt/1");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace
}  // namespace zentu::testing

// A secret as the protocol sends it: (oayays).
struct FakeSecret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};
// The macro specializes a Qt template, so it has to stand at global scope; the test namespace is
// closed above for it and reopened below.
Q_DECLARE_METATYPE(FakeSecret)

QDBusArgument& operator<<(QDBusArgument& argument, const FakeSecret& secret) {
  // The structure brackets make the four fields one D-Bus struct instead of four separate values.
  // The order has to stay the same as in operator>>, since the fields carry no names on the wire.
  argument.beginStructure();
  argument << secret.session << secret.parameters << secret.value << secret.contentType;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FakeSecret& secret) {
  argument.beginStructure();
  argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
  argument.endStructure();
  return argument;
}

using FakeSecrets = QMap<QDBusObjectPath, FakeSecret>;
Q_DECLARE_METATYPE(FakeSecrets)

namespace zentu::testing {
namespace {

QDBusMessage notSupported(const QDBusMessage& message) {
  return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                  QStringLiteral("not supported"));
}

// Lists of object paths arrive still marshalled inside the QVariant, so they need qdbus_cast to be
// unpacked.
QList<QDBusObjectPath> pathsIn(const QVariant& argument) {
  return qdbus_cast<QList<QDBusObjectPath>>(argument);
}

}  // namespace

// Builds the service on the first call and returns that same object afterwards. A failure's reason
// is kept as well, so later calls repeat it without starting another daemon. `whyNot` is written
// only on failure and must point to a string.
FakeSecretService* FakeSecretService::instance(QString* whyNot) {
  static QString failure;
  static std::unique_ptr<BusDaemon> daemon;
  static FakeSecretService* service = nullptr;
  if (service) return service;
  if (!failure.isEmpty()) {
    *whyNot = failure;
    return nullptr;
  }
  daemon = std::make_unique<BusDaemon>();
  if (!daemon->start(&failure)) {
    *whyNot = failure;
    return nullptr;
  }
  // QtDBus can marshal these types only once they are registered; without this the GetSecrets
  // reply could not be sent.
  qDBusRegisterMetaType<FakeSecret>();
  qDBusRegisterMetaType<FakeSecrets>();
  // Connects by explicit address, because the environment variable is not set until the service is
  // ready.
  QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromUtf8(daemon->address), QStringLiteral("zentu-fake-secrets"));
  // Kept for the process's life: the clients' shared bus connection outlives every test.
  auto* made = new FakeSecretService(bus);
  // SubPath routes calls for the service path and everything below it to this one object, so the
  // collection and the prompt need no objects of their own; _answer tells them apart by interface
  // and path.
  if (!bus.isConnected() || !bus.registerService(kServiceName) ||
      !bus.registerVirtualObject(kServicePath, made, QDBusConnection::SubPath)) {
    failure = QStringLiteral("the fake Secret Service could not take its name: %1").arg(bus.lastError().message());
    *whyNot = failure;
    return nullptr;
  }
  // Set once the name is held, so a client that connects through this variable finds the service
  // already there.
  qputenv("DBUS_SESSION_BUS_ADDRESS", daemon->address);
  service = made;
  return service;
}

FakeSecretService::FakeSecretService(QDBusConnection bus) : _bus(std::move(bus)) {}

// _nextItem is left alone, so item paths are not reused across tests: if two items were made
// before, the first one after a reset ends in /3.
void FakeSecretService::reset(Collection collection, PromptAnswer answer) {
  _collection = collection;
  _answerToPrompt = answer;
  _calls.clear();
  _items.clear();
}

QString FakeSecretService::introspect(const QString&) const { return {}; }

// The call is recorded before it is answered, so refused calls show in calls() too. Returning true
// tells QtDBus that the message is dealt with and needs no error reply from it.
bool FakeSecretService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  _calls.append(message.member());
  connection.send(_answer(message));
  // The prompt's outcome follows its call's reply, as the keyring's dialog closes later.
  if (message.interface() == kPromptInterface && message.member() == QStringLiteral("Prompt")) {
    const bool dismissed = _answerToPrompt == PromptAnswer::dismiss;
    // The state changes before Completed is sent, so a client that retries on the signal finds the
    // collection open.
    if (!dismissed) _collection = Collection::unlocked;
    QDBusMessage completed = QDBusMessage::createSignal(kPromptPath, kPromptInterface, QStringLiteral("Completed"));
    const QList<QDBusObjectPath> unlocked =
        dismissed ? QList<QDBusObjectPath>() : QList<QDBusObjectPath>{QDBusObjectPath(kCollectionPath)};
    // Completed carries a boolean and a variant; without the QDBusVariant wrapper the list would
    // travel as a bare array and the signature would differ.
    completed << dismissed << QVariant::fromValue(QDBusVariant(QVariant::fromValue(unlocked)));
    connection.send(completed);
  }
  return true;
}

// Chooses by interface first, then by member. Collection calls made while the collection is
// missing match no branch and end in UnknownMethod.
QDBusMessage FakeSecretService::_answer(const QDBusMessage& message) {
  const QString member = message.member();
  const QVariantList arguments = message.arguments();
  const bool hasCollection = _collection != Collection::missing;
  if (message.interface() == kPropertiesInterface) return _properties(message);
  if (message.interface() == kServiceInterface) {
    if (member == QStringLiteral("OpenSession")) {
      if (arguments.value(0).toString() != QStringLiteral("plain")) return notSupported(message);
      return message.createReply({QVariant::fromValue(QDBusVariant(QString())),
                                  QVariant::fromValue(QDBusObjectPath(kSessionPath))});
    }
    if (member == QStringLiteral("ReadAlias")) {
      // The path "/" stands for "no object", so an unknown alias or a missing collection gets a
      // normal reply, not an error.
      const bool found = hasCollection && arguments.value(0).toString() == QStringLiteral("default");
      return message.createReply(QVariant::fromValue(QDBusObjectPath(found ? kCollectionPath : QStringLiteral("/"))));
    }
    if (member == QStringLiteral("SearchItems")) {
      const QList<QDBusObjectPath> found = _matching(qdbus_cast<QMap<QString, QString>>(arguments.value(0)));
      // The reply holds two lists, unlocked items first and locked ones second. With two matches,
      // an unlocked collection gives 2 and 0, a locked one 0 and 2.
      return message.createReply({QVariant::fromValue(locked() ? QList<QDBusObjectPath>() : found),
                                  QVariant::fromValue(locked() ? found : QList<QDBusObjectPath>())});
    }
    if (member == QStringLiteral("Unlock")) {
      const QList<QDBusObjectPath> asked = pathsIn(arguments.value(0));
      // With nothing to unlock, the asked paths come straight back and "/" says that no prompt is
      // needed. Otherwise the list is empty and the collection stays locked until the client calls
      // Prompt on the returned path.
      if (!locked()) {
        return message.createReply({QVariant::fromValue(asked), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
      }
      return message.createReply(
          {QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(QDBusObjectPath(kPromptPath))});
    }
    if (member == QStringLiteral("GetSecrets")) {
      FakeSecrets secrets;
      for (const QDBusObjectPath& path : pathsIn(arguments.value(0))) {
        // Locked or unknown items are left out without failing the call, so the map may hold fewer
        // entries than were asked for.
        if (locked() || !_items.contains(path.path())) continue;
        secrets.insert(path, FakeSecret{QDBusObjectPath(kSessionPath), {}, _items[path.path()].secret,
                                        QStringLiteral("text/plain")});
      }
      return message.createReply(QVariant::fromValue(secrets));
    }
    // CreateCollection among them: a collection is never made here.
    return notSupported(message);
  }
  if (message.interface() == kCollectionInterface && hasCollection && message.path() == kCollectionPath) {
    if (member == QStringLiteral("SearchItems")) {
      return message.createReply(
          QVariant::fromValue(_matching(qdbus_cast<QMap<QString, QString>>(arguments.value(0)))));
    }
    if (member == QStringLiteral("CreateItem")) {
      if (locked()) {
        return message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"),
                                        QStringLiteral("locked"));
      }
      const QVariantMap properties = qdbus_cast<QVariantMap>(arguments.value(0));
      // The attributes are a map nested inside the property map and need a cast of their own. Only
      // they and the secret's bytes are kept.
      Item item{qdbus_cast<QMap<QString, QString>>(
                    properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes"))),
                qdbus_cast<FakeSecret>(arguments.value(1)).value};
      QString path;
      const QList<QDBusObjectPath> same = _matching(item.attributes);
      // With the replace flag set and a match found, the first match's path is reused and the
      // insert below overwrites it, leaving itemCount() unchanged. Otherwise a new path is made:
      // the process's first item ends in /1, the next in /2.
      if (arguments.value(2).toBool() && !same.isEmpty()) {
        path = same.first().path();
      } else {
        path = kCollectionPath + QStringLiteral("/%1").arg(_nextItem++);
      }
      _items.insert(path, item);
      return message.createReply(
          {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
    }
  }
  // Any member on the prompt gets an empty reply, but only Prompt makes handleMessage send
  // Completed.
  if (message.interface() == kPromptInterface && message.path() == kPromptPath) return message.createReply();
  return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
}

// For an unknown path or interface GetAll returns an empty map, while Get reports an error. Set is
// refused the same way, so properties are read-only.
QDBusMessage FakeSecretService::_properties(const QDBusMessage& message) const {
  const QVariantList arguments = message.arguments();
  const QVariantMap properties = _propertiesOf(message.path(), arguments.value(0).toString());
  if (message.member() == QStringLiteral("GetAll")) return message.createReply(properties);
  if (message.member() == QStringLiteral("Get") && properties.contains(arguments.value(1).toString())) {
    return message.createReply(QVariant::fromValue(QDBusVariant(properties.value(arguments.value(1).toString()))));
  }
  return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                  QStringLiteral("no such property"));
}

QVariantMap FakeSecretService::_propertiesOf(const QString& path, const QString& interface) const {
  const bool hasCollection = _collection != Collection::missing;
  if (path == kServicePath && interface == kServiceInterface) {
    const QList<QDBusObjectPath> collections =
        hasCollection ? QList<QDBusObjectPath>{QDBusObjectPath(kCollectionPath)} : QList<QDBusObjectPath>();
    return {{QStringLiteral("Collections"), QVariant::fromValue(collections)}};
  }
  if (path == kCollectionPath && interface == kCollectionInterface && hasCollection) {
    QList<QDBusObjectPath> items;
    // Keys come in string order, not creation order: an item ending in /10 is listed before one
    // ending in /2.
    for (const QString& item : _items.keys()) items.append(QDBusObjectPath(item));
    // The times are given as quint64 so that they travel as unsigned 64-bit values; a plain 0
    // would be sent as a 32-bit int.
    return {{QStringLiteral("Items"), QVariant::fromValue(items)},
            {QStringLiteral("Label"), QStringLiteral("Login")},
            {QStringLiteral("Locked"), locked()},
            {QStringLiteral("Created"), QVariant::fromValue(quint64(0))},
            {QStringLiteral("Modified"), QVariant::fromValue(quint64(0))}};
  }
  return {};
}

// An item matches when it has every wanted pair; its further attributes don't matter. An item with
// app=a and user=b is found by app=a, but not by app=a with user=c. An empty search finds every
// item.
QList<QDBusObjectPath> FakeSecretService::_matching(const QMap<QString, QString>& attributes) const {
  QList<QDBusObjectPath> found;
  for (auto item = _items.begin(); item != _items.end(); ++item) {
    bool all = true;
    for (auto wanted = attributes.begin(); wanted != attributes.end(); ++wanted) {
      all = all && item->attributes.value(wanted.key()) == wanted.value();
    }
    if (all) found.append(QDBusObjectPath(item.key()));
  }
  return found;
}

}  // namespace zentu::testing
