// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Lasting access to a folder the user picked. Platforms that sandbox file access keep a
// bookmark per scan folder; on this platform every folder the user can read stays readable,
// so there is nothing to create or restore.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zentu {

// Access to a folder restored from a bookmark, held while the folder is in use.
struct BookmarkAccess {
  QString path;
};

class BookmarkService {
 public:
  virtual ~BookmarkService() = default;
  virtual QCoro::Task<std::optional<QByteArray>> create(QString folderPath) = 0;
  virtual QCoro::Task<std::optional<BookmarkAccess>> resolveAndStart(QByteArray bookmark) = 0;
};

// Answers nothing to both, at once and without touching anything.
class PlatformBookmarkService final : public BookmarkService {
 public:
  QCoro::Task<std::optional<QByteArray>> create(QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<BookmarkAccess>> resolveAndStart(QByteArray) override { co_return std::nullopt; }
};

}  // namespace zentu
