#include "app/platform/secret_service_protector.h"

#include "app/utils/one_shot_worker.h"

#include <QFileInfo>
#include <QtGlobal>

// GLib's headers use "signals" as a member name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <condition_variable>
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

// The stored key of `scope`: absent when the keyring holds none; empty text when it holds one
// that is not a key. Throws the keyring's failure as text.
std::optional<QByteArray> lookUpKey(const QByteArray& scope, GCancellable* cancellable) {
  GError* error = nullptr;
  gchar* stored = secret_password_lookup_sync(&kKeySchema, cancellable, &error, "scope", scope.constData(), nullptr);
  if (error) throw std::runtime_error(takeMessage(error, "").toStdString());
  if (!stored) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray(stored), QByteArray::AbortOnBase64DecodingErrors);
  secret_password_free(stored);  // wipes the text
  if (!decoded || decoded.decoded.size() != kKeyBytes) return QByteArray();
  return decoded.decoded;
}

KeyOutcome loadOrCreateKey(const QString& scope, std::chrono::milliseconds limit) {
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
    auto key = lookUpKey(scopeUtf8, cancellable);
    if (!key || key->isEmpty()) {
      // No key yet (or one that cannot be a key, which can open nothing): make one.
      QByteArray fresh(kKeyBytes, Qt::Uninitialized);
      if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kKeyBytes) != 1) {
        throw std::runtime_error("no random bytes");
      }
      QByteArray text = fresh.toBase64();
      const gboolean stored = secret_password_store_sync(&kKeySchema, SECRET_COLLECTION_DEFAULT, "Zentu session key",
                                                         text.constData(), cancellable, &error, "scope",
                                                         scopeUtf8.constData(), nullptr);
      text.fill('\0');
      OPENSSL_cleanse(fresh.data(), static_cast<size_t>(fresh.size()));
      if (!stored) throw std::runtime_error(takeMessage(error, "the keyring refused the key").toStdString());
      // The key that counts is the one the keyring gives back.
      key = lookUpKey(scopeUtf8, cancellable);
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
                                                                         std::chrono::milliseconds limit) {
  // Without a named bus GLib would try to start one through X11; that is never wanted here.
  if (!sessionBusConfigured()) co_return Opened{nullptr, QStringLiteral("no session bus")};
  KeyOutcome outcome = co_await runOnWorker([scope, limit] { return loadOrCreateKey(scope, limit); });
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
