// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/secret_service_protector.h"

#include "app/utils/one_shot_worker.h"

#include <QFileInfo>
#include <QtGlobal>

// GLib's headers use "signals" as a member name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
// The calls by D-Bus path (read an alias, create an item in a given collection) are marked
// unstable by libsecret; they are the ones that reach a collection without ever making one.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zentu {
namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
const QByteArray kMagic("ZSS1");

// The keyring item: one per application folder.
const SecretSchema kKeySchema = {
    "org.zentu.app.SessionKey",
    SECRET_SCHEMA_NONE,
    {{"scope", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Cancels a GLib operation when it runs past its limit; joined when it goes out of scope.
class CancelAfter {
 public:
  CancelAfter(GCancellable* cancellable, std::chrono::milliseconds limit)
      : _thread([this, cancellable, limit] {
          std::unique_lock lock(_mutex);
          if (!_finishedChanged.wait_for(lock, limit, [this] { return _finished; })) g_cancellable_cancel(cancellable);
        }) {}
  ~CancelAfter() {
    {
      std::lock_guard lock(_mutex);
      _finished = true;
    }
    _finishedChanged.notify_all();
    _thread.join();
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

 private:
  std::mutex _mutex;
  std::condition_variable _finishedChanged;
  bool _finished = false;
  std::thread _thread;  // last: it starts once the members above exist
};

struct KeyOutcome {
  QByteArray key;  // empty when unavailable
  QString problem;
};

QString takeMessage(GError*& error, const char* fallback) {
  const QString message = error ? QString::fromUtf8(error->message) : QString::fromUtf8(fallback);
  g_clear_error(&error);
  return message;
}

// Owns a GLib object reference.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GOwned = std::unique_ptr<T, GObjectUnref>;

// Throws a GLib failure as text; `fallback` when the call set no error.
void throwOn(GError*& error, const char* fallback) {
  throw std::runtime_error(takeMessage(error, fallback).toStdString());
}

// The default collection, only when it exists: the program never makes one (the keyring would
// ask the user to choose a password for it). Locked, it is unlocked only when `access` allows
// it, which may show the keyring's own unlock prompt.
GOwned<SecretCollection> defaultCollection(SecretService* service, KeyringAccess access, GCancellable* cancellable) {
  GError* error = nullptr;
  gchar* path = secret_service_read_alias_dbus_path_sync(service, SECRET_COLLECTION_DEFAULT, cancellable, &error);
  if (error) throwOn(error, "");
  if (!path) throw std::runtime_error("the keyring has no default collection");
  const std::unique_ptr<gchar, decltype(&g_free)> ownedPath(path, &g_free);
  GOwned<SecretCollection> collection(
      secret_collection_new_for_dbus_path_sync(service, path, SECRET_COLLECTION_NONE, cancellable, &error));
  if (!collection) throwOn(error, "the keyring's default collection cannot be opened");
  if (!secret_collection_get_locked(collection.get())) return collection;
  if (access != KeyringAccess::mayUnlock) throw std::runtime_error("the keyring's default collection is locked");
  const gchar* paths[] = {path, nullptr};
  const gint unlocked = secret_service_unlock_dbus_paths_sync(service, paths, cancellable, nullptr, &error);
  if (error) throwOn(error, "");
  if (unlocked < 1) throw std::runtime_error("the keyring's default collection stayed locked");
  return collection;
}

// The stored key of `scope` in `collection`: absent when it holds none; empty text when it holds
// one that is not a key.
std::optional<QByteArray> lookUpKey(SecretService* service, SecretCollection* collection, const QByteArray& scope,
                                    GCancellable* cancellable) {
  GError* error = nullptr;
  GHashTable* attributes = secret_attributes_build(&kKeySchema, "scope", scope.constData(), nullptr);
  gchar** paths =
      secret_collection_search_for_dbus_paths_sync(collection, &kKeySchema, attributes, cancellable, &error);
  g_hash_table_unref(attributes);
  if (error) throwOn(error, "");
  const std::unique_ptr<gchar*, decltype(&g_strfreev)> ownedPaths(paths, &g_strfreev);
  if (!paths || !paths[0]) return std::nullopt;
  SecretValue* value = secret_service_get_secret_for_dbus_path_sync(service, paths[0], cancellable, &error);
  if (error) throwOn(error, "");
  if (!value) return QByteArray();
  gsize length = 0;
  const gchar* text = secret_value_get(value, &length);
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text, static_cast<qsizetype>(length)),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  secret_value_unref(value);  // wipes the text
  if (!decoded || decoded.decoded.size() != kKeyBytes) return QByteArray();
  return decoded.decoded;
}

void storeKey(SecretService* service, SecretCollection* collection, const QByteArray& scope, QByteArray text,
              GCancellable* cancellable) {
  GHashTable* attributes = secret_attributes_build(&kKeySchema, "scope", scope.constData(), nullptr);
  // Searches match the schema's name, which the path-level call does not add by itself.
  g_hash_table_replace(attributes, g_strdup("xdg:schema"), g_strdup(kKeySchema.name));
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  GHashTableIter iter;
  gpointer name = nullptr;
  gpointer attributeValue = nullptr;
  g_hash_table_iter_init(&iter, attributes);
  while (g_hash_table_iter_next(&iter, &name, &attributeValue)) {
    g_variant_builder_add(&builder, "{ss}", static_cast<const gchar*>(name), static_cast<const gchar*>(attributeValue));
  }
  g_hash_table_unref(attributes);
  GHashTable* properties =
      g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
  g_hash_table_insert(properties, const_cast<gchar*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string("Zentu session key")));
  g_hash_table_insert(properties, const_cast<gchar*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&builder)));
  SecretValue* value = secret_value_new(text.constData(), text.size(), "text/plain");
  text.fill('\0');
  GError* error = nullptr;
  gchar* item = secret_service_create_item_dbus_path_sync(
      service, g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), properties, value, SECRET_ITEM_CREATE_REPLACE,
      cancellable, &error);
  secret_value_unref(value);
  g_hash_table_unref(properties);
  g_free(item);
  if (error || !item) throwOn(error, "the keyring refused the key");
}

KeyOutcome loadOrCreateKey(const QString& scope, KeyringAccess access, std::chrono::milliseconds limit) {
  GCancellable* cancellable = g_cancellable_new();
  CancelAfter watchdog(cancellable, limit);
  GError* error = nullptr;
  KeyOutcome outcome;

  // The shared session connection must not end the process when the bus goes away (GLib's
  // default for it): losing the keyring only ends its use.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
  if (!bus) {
    outcome.problem = takeMessage(error, "no session bus");
    g_object_unref(cancellable);
    return outcome;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);

  const QByteArray scopeUtf8 = scope.toUtf8();
  try {
    // A service object of its own, not libsecret's shared one: it holds no state between calls.
    GOwned<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable, &error));
    if (!service) throwOn(error, "the keyring does not answer");
    const GOwned<SecretCollection> collection = defaultCollection(service.get(), access, cancellable);
    auto key = lookUpKey(service.get(), collection.get(), scopeUtf8, cancellable);
    if (!key || key->isEmpty()) {
      // No key yet (or one that cannot be a key, which can open nothing): make one.
      QByteArray fresh(kKeyBytes, Qt::Uninitialized);
      if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kKeyBytes) != 1) {
        throw std::runtime_error("no random bytes");
      }
      storeKey(service.get(), collection.get(), scopeUtf8, fresh.toBase64(), cancellable);
      OPENSSL_cleanse(fresh.data(), static_cast<size_t>(fresh.size()));
      // The key that counts is the one the keyring gives back.
      key = lookUpKey(service.get(), collection.get(), scopeUtf8, cancellable);
      if (!key || key->isEmpty()) throw std::runtime_error("the keyring did not keep the key");
    }
    outcome.key = std::move(*key);
  } catch (const std::exception& failure) {
    outcome.problem = QString::fromUtf8(failure.what());
  }
  g_object_unref(bus);
  g_object_unref(cancellable);
  return outcome;
}

struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytesOf(const QByteArray& bytes) { return reinterpret_cast<const unsigned char*>(bytes.constData()); }
unsigned char* bytesOf(QByteArray& bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }

}  // namespace

SecretServiceProtector::SecretServiceProtector(QByteArray key, QByteArray entropy)
    : _key(std::move(key)), _entropy(std::move(entropy)) {}

SecretServiceProtector::~SecretServiceProtector() {
  if (!_key.isEmpty()) OPENSSL_cleanse(_key.data(), static_cast<size_t>(_key.size()));
}

std::shared_ptr<SecretServiceProtector> SecretServiceProtector::_withKey(QByteArray key, QByteArray entropy) {
  if (key.size() != kKeyBytes) return nullptr;
  return std::shared_ptr<SecretServiceProtector>(new SecretServiceProtector(std::move(key), std::move(entropy)));
}

bool SecretServiceProtector::sessionBusConfigured() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

QCoro::Task<SecretServiceProtector::Opened> SecretServiceProtector::open(QString scope, QByteArray entropy,
                                                                         KeyringAccess access,
                                                                         std::chrono::milliseconds limit) {
  // Without a named bus GLib would try to start one through X11; that is never wanted here.
  if (!sessionBusConfigured()) co_return Opened{nullptr, QStringLiteral("no session bus")};
  KeyOutcome outcome = co_await runOnWorker([scope, access, limit] { return loadOrCreateKey(scope, access, limit); });
  if (outcome.key.isEmpty()) co_return Opened{nullptr, outcome.problem};
  co_return Opened{_withKey(std::move(outcome.key), std::move(entropy)), QString()};
}

bool SecretServiceProtector::forgetKey(const QString& scope) {
  if (!sessionBusConfigured()) return false;
  GError* error = nullptr;
  secret_password_clear_sync(&kKeySchema, nullptr, &error, "scope", scope.toUtf8().constData(), nullptr);
  const bool answered = error == nullptr;
  g_clear_error(&error);
  return answered;
}

std::optional<QByteArray> SecretServiceProtector::protect(const QByteArray& plain) {
  QByteArray nonce(kNonceBytes, Qt::Uninitialized);
  if (RAND_bytes(bytesOf(nonce), kNonceBytes) != 1) return std::nullopt;
  CipherContext cipher;
  int length = 0;
  QByteArray body(plain.size(), Qt::Uninitialized);
  QByteArray tag(kTagBytes, Qt::Uninitialized);
  if (!cipher.ctx || EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(cipher.ctx, nullptr, nullptr, bytesOf(_key), bytesOf(nonce)) != 1 ||
      EVP_EncryptUpdate(cipher.ctx, nullptr, &length, bytesOf(_entropy), static_cast<int>(_entropy.size())) != 1 ||
      EVP_EncryptUpdate(cipher.ctx, bytesOf(body), &length, bytesOf(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(cipher.ctx, bytesOf(body) + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) != 1) {
    return std::nullopt;
  }
  return kMagic + nonce + body + tag;
}

std::optional<QByteArray> SecretServiceProtector::unprotect(const QByteArray& sealed) {
  const qsizetype overhead = kMagic.size() + kNonceBytes + kTagBytes;
  if (sealed.size() < overhead || !sealed.startsWith(kMagic)) return std::nullopt;
  const QByteArray nonce = sealed.mid(kMagic.size(), kNonceBytes);
  const QByteArray body = sealed.mid(kMagic.size() + kNonceBytes, sealed.size() - overhead);
  QByteArray tag = sealed.right(kTagBytes);
  CipherContext cipher;
  int length = 0;
  QByteArray plain(body.size(), Qt::Uninitialized);
  if (!cipher.ctx || EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, bytesOf(_key), bytesOf(nonce)) != 1 ||
      EVP_DecryptUpdate(cipher.ctx, nullptr, &length, bytesOf(_entropy), static_cast<int>(_entropy.size())) != 1 ||
      EVP_DecryptUpdate(cipher.ctx, bytesOf(plain), &length, bytesOf(body), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(cipher.ctx, bytesOf(plain) + length, &length) != 1) {
    OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
    return std::nullopt;
  }
  return plain;
}

}  // namespace zentu
