// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The small key-value store for secrets at rest (the signed-in session). On disk the whole map
// lives in one file in the application folder. With a keyring it is the sealed file "auth.enc":
// a DataProtector seals the JSON text of the map, and the sealed bytes are the whole file. When
// no protector can be had (no keyring reachable on this desktop), the JSON text itself is kept
// in "session.json", readable by the owner only inside the owner-only application folder, as
// desktop programs without a keyring keep their sign-ins: an offline computer must still open
// its own library at the next start.
//
// An older plain-text session file, "auth.json", is taken over once and removed.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/platform/data_protector.h"

#include <map>
#include <memory>
#include <optional>

namespace zentu {

// Every operation is asynchronous; callers await one before starting the next. A missing key
// reads as none; deleting a missing key is no error.
class SecureStorage {
 public:
  virtual ~SecureStorage() = default;
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  virtual QCoro::Task<void> deleteKey(QString key) = 0;
  // Whether the secrets lie unsealed on disk, guarded only by the file's owner-only permissions.
  virtual bool keptInPlainFile() const { return false; }
  // Whether the next read must ask the desktop keyring for the key of a sealed session.
  virtual bool readAsksKeyring() const { return false; }
  // Moves a session kept in the plain file under the keyring's seal when the keyring gives a key
  // without asking the user; otherwise it stays where it is. Never fails.
  virtual QCoro::Task<void> moveIntoKeyring() { co_return; }
};

using SecureMap = std::map<QString, QString>;

// A map that is never written anywhere.
class MemorySecureStorage final : public SecureStorage {
 public:
  MemorySecureStorage() = default;

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> deleteKey(QString key) override;

 private:
  SecureMap _values;
};

// The session file, sealed by a protector or, without one, plain JSON text. The map is loaded on
// the first operation and from then on the cache is the truth for the run; every write and
// delete seals the whole cache and replaces the file atomically (readable by the owner only). A
// file that cannot be unsealed or holds anything but a JSON object of texts reads as empty and
// is replaced by the next write.
class ProtectedFileSecureStorage final : public SecureStorage {
 public:
  // Opens the store after a self-test of the protector (none when it fails), taking over the
  // legacy file: when no sealed file exists its map is sealed into one; the legacy file is then
  // deleted. A legacy file that is not a JSON object of texts is deleted without being taken
  // over; one that cannot be read, or whose map cannot be saved, stays for the next start.
  // `plainPath` is the file a run without a keyring kept the session in: whenever it exists it is
  // newer than the sealed file (the next opening with a keyring takes it over), so its map replaces
  // the sealed one and it is deleted the same way: the session lives in one place.
  static std::unique_ptr<ProtectedFileSecureStorage> openAt(const QString& protectedPath, const QString& legacyPath,
                                                            std::shared_ptr<DataProtector> protector,
                                                            const QString& plainPath = QString());
  // The same without a protector: the map is kept as plain JSON text at `plainPath`, with the
  // same take-over of the legacy file. The folder holding it must be the owner's alone.
  static std::unique_ptr<ProtectedFileSecureStorage> openPlainAt(const QString& plainPath, const QString& legacyPath);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  // Fails with the reason when the cache cannot be sealed or the file cannot be written; the
  // cache keeps the change either way, the file its old content. A map left empty (a sign-out)
  // leaves no file.
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> deleteKey(QString key) override;
  bool keptInPlainFile() const override { return _protector == nullptr; }

  const QString& path() const { return _path; }

 private:
  ProtectedFileSecureStorage(QString path, std::shared_ptr<DataProtector> protector);
  // `overStore`: the legacy file's map replaces the store's file when both exist.
  static std::unique_ptr<ProtectedFileSecureStorage> _takingOverLegacy(std::unique_ptr<ProtectedFileSecureStorage> store,
                                                                       const QString& legacyPath, bool overStore = false);
  SecureMap& _loaded();
  void _save();

  QString _path;
  std::shared_ptr<DataProtector> _protector;
  std::optional<SecureMap> _cache;
};

// The message of a failed sealing during a save.
inline const QString kSessionSealFailedMessage =
    QStringLiteral("Secret Service encryption failed; auth state not persisted");

// The map of a JSON object whose members are all texts; none for anything else (bad UTF-8,
// bad JSON, another kind of value, a member that is not a text).
std::optional<SecureMap> decodeSecureMap(const QByteArray& utf8Json);
QByteArray encodeSecureMap(const SecureMap& map);

}  // namespace zentu
