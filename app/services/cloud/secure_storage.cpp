// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/secure_storage.h"

#include "app/utils/checked_file_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <stdexcept>

namespace zentu {
namespace {

// What reading the legacy file gave.
enum class LegacyRead { unreadable, malformed, map };

// The default outcome is unreadable, so an early return of {} reports a failed read. The map has
// meaning only when the outcome is map.
struct LegacyContent {
  LegacyRead outcome = LegacyRead::unreadable;
  SecureMap map;
};

// Keeps a failed read apart from bad content, because _takingOverLegacy deletes a malformed file
// but leaves an unreadable one in place.
LegacyContent readLegacy(const QString& legacyPath) {
  QFile file(legacyPath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  // readAll hands back whatever it got before an error. Without this check a half-read file would
  // look malformed and be deleted.
  if (file.error() != QFileDevice::NoError) return {};
  auto map = decodeSecureMap(bytes);
  if (!map) return {LegacyRead::malformed, {}};
  return {LegacyRead::map, std::move(*map)};
}

void wipe(QByteArray& bytes) {
  bytes.fill('\0');
  bytes.clear();
}

}  // namespace

// ---- the map's JSON form

std::optional<SecureMap> decodeSecureMap(const QByteArray& utf8Json) {
  // Stateless makes a sequence cut off at the end of the input an error instead of a wait for more
  // bytes. Decoding runs on conversion to QString, so the result must be stored as one before
  // hasError is asked.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(utf8Json);
  if (decoder.hasError()) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  SecureMap map;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // One member of another type rejects the whole map: {"a":"x","b":1} gives none, while {} gives
    // an empty map.
    if (!it.value().isString()) return std::nullopt;
    map.emplace(it.key(), it.value().toString());
  }
  return map;
}

QByteArray encodeSecureMap(const SecureMap& map) {
  QJsonObject object;
  for (const auto& [key, value] : map) object.insert(key, value);
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// ---- MemorySecureStorage

QCoro::Task<std::optional<QString>> MemorySecureStorage::read(QString key) {
  const auto found = _values.find(key);
  if (found == _values.end()) co_return std::nullopt;
  co_return std::optional<QString>(found->second);
}

QCoro::Task<void> MemorySecureStorage::write(QString key, QString value) {
  _values[key] = std::move(value);
  co_return;
}

QCoro::Task<void> MemorySecureStorage::deleteKey(QString key) {
  _values.erase(key);
  co_return;
}

// ---- ProtectedFileSecureStorage

ProtectedFileSecureStorage::ProtectedFileSecureStorage(QString path, std::shared_ptr<DataProtector> protector)
    : _path(std::move(path)), _protector(std::move(protector)) {}

std::unique_ptr<ProtectedFileSecureStorage> ProtectedFileSecureStorage::openAt(
    const QString& protectedPath, const QString& legacyPath, std::shared_ptr<DataProtector> protector,
    const QString& plainPath) {
  if (!protector) return nullptr;
  const QByteArray probe("\x01\x02\x03", 3);
  // A round trip shows that the protector can both seal and unseal before any existing session
  // file is touched.
  const auto sealed = protector->protect(probe);
  const auto opened = sealed ? protector->unprotect(*sealed) : std::nullopt;
  if (!opened || opened->size() != 3) return nullptr;

  // The order decides which session wins. The legacy map is sealed only if no sealed file exists,
  // then the plain file's map overwrites whatever is there.
  std::unique_ptr<ProtectedFileSecureStorage> store = _takingOverLegacy(
      std::unique_ptr<ProtectedFileSecureStorage>(new ProtectedFileSecureStorage(protectedPath, std::move(protector))),
      legacyPath);
  if (plainPath.isEmpty()) return store;
  return _takingOverLegacy(std::move(store), plainPath, true);
}

std::unique_ptr<ProtectedFileSecureStorage> ProtectedFileSecureStorage::openPlainAt(const QString& plainPath,
                                                                                  const QString& legacyPath) {
  // With a null protector, _loaded and _save pass the JSON bytes through unsealed.
  return _takingOverLegacy(std::unique_ptr<ProtectedFileSecureStorage>(new ProtectedFileSecureStorage(plainPath, nullptr)),
                           legacyPath);
}

std::unique_ptr<ProtectedFileSecureStorage> ProtectedFileSecureStorage::_takingOverLegacy(
    std::unique_ptr<ProtectedFileSecureStorage> store, const QString& legacyPath, bool overStore) {
  if (!QFileInfo::exists(legacyPath)) return store;

  // The legacy file holds the session in plain text, wherever its folder lies: it goes as soon as
  // its content is safe in the store's file, or is known to be useless. It stays only when it could not be read or its
  // map could not be saved, so that the next start tries again.
  bool removeLegacy = true;
  // When the store already has its file and overStore is false, the legacy file is deleted without
  // being read.
  if (overStore || !QFileInfo::exists(store->_path)) {
    LegacyContent legacy = readLegacy(legacyPath);
    if (legacy.outcome == LegacyRead::unreadable) removeLegacy = false;
    if (legacy.outcome == LegacyRead::map) {
      // Set before the save, so the session is usable in this run even if saving fails. An empty
      // map taken over this way makes _save remove the store's file.
      store->_cache = std::move(legacy.map);
      try {
        store->_save();
      } catch (const std::exception&) {
        removeLegacy = false;
      }
    }
  }
  if (removeLegacy) QFile::remove(legacyPath);
  return store;
}

SecureMap& ProtectedFileSecureStorage::_loaded() {
  if (_cache) return *_cache;
  // The cache is set to an empty map before the file is touched, so every early return below
  // yields that map and the file is not read again in this run.
  _cache.emplace();
  QFile file(_path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return *_cache;
  QByteArray sealed = file.readAll();
  if (file.error() != QFileDevice::NoError) return *_cache;
  // Moved, not copied, when unsealed: a shared copy would survive the wipe below.
  auto plain = _protector ? _protector->unprotect(sealed) : std::optional<QByteArray>(std::move(sealed));
  if (!plain) return *_cache;
  if (auto map = decodeSecureMap(*plain)) _cache = std::move(*map);
  wipe(*plain);
  return *_cache;
}

void ProtectedFileSecureStorage::_save() {
  // The cache must be loaded or assigned before this call: an unset one counts as empty, and the
  // session file would be removed.
  if (_cache.value_or(SecureMap{}).empty()) {
    if (QFile::exists(_path) && !QFile::remove(_path)) {
      throw std::runtime_error("cannot remove the emptied session file " + _path.toStdString());
    }
    return;
  }
  QByteArray plain = encodeSecureMap(_cache.value_or(SecureMap{}));
  std::optional<QByteArray> sealed =
      _protector ? _protector->protect(plain) : std::optional<QByteArray>(std::move(plain));
  // With a protector this clears the JSON text. Without one the bytes have moved into sealed,
  // plain is already empty, and the wipe after the write clears them.
  wipe(plain);
  if (!sealed) throw std::runtime_error(kSessionSealFailedMessage.toStdString());

  // Written beside the old file, checked onto the disk and renamed over it: a crash or a full
  // disk leaves either the old or the new session, never a torn file.
  const std::optional<QString> failure = writeFileWhole(_path, *sealed);
  // Wiped before the failure is thrown, so the buffer is cleared on both outcomes.
  wipe(*sealed);
  if (failure) throw std::runtime_error(failure->toStdString());
}

QCoro::Task<std::optional<QString>> ProtectedFileSecureStorage::read(QString key) {
  const SecureMap& map = _loaded();
  const auto found = map.find(key);
  if (found == map.end()) co_return std::nullopt;
  co_return std::optional<QString>(found->second);
}

QCoro::Task<void> ProtectedFileSecureStorage::write(QString key, QString value) {
  // Loading first keeps the other keys, since the save replaces the whole file: writing b to a
  // file holding a stores both.
  _loaded()[key] = std::move(value);
  _save();
  co_return;
}

// The file is saved even when the key was missing. Deleting a from {a, b} rewrites the file with
// b, and deleting b then removes it.
QCoro::Task<void> ProtectedFileSecureStorage::deleteKey(QString key) {
  _loaded().erase(key);
  _save();
  co_return;
}

}  // namespace zentu
